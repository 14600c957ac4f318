#include "volume_text.h"

#include "text_values.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

// A volume either in ten-thousandths (exact) or, for a fraction that is not a
// number, as the double it stands for.
struct Volume {
    std::optional<int64_t> ten_thousandths;
    double special = 0;
};

// Magnitude of a fraction text in ten-thousandths: the four digits after its
// decimal point ("-0.1235" -> 1235, "5.5000" -> 5000), the fraction's sign and
// whole digits dropped. Only a fraction that rounds to one ("1.0000" or
// "-1.0000") carries into the whole part: 10000. nullopt when the text has no
// decimal point.
std::optional<int64_t> fraction_magnitude(const QString &text)
{
    const int point = text.indexOf(QLatin1Char('.'));
    if (point < 0)
        return std::nullopt;
    QString digits = text.mid(point + 1).left(4);
    while (digits.size() < 4)
        digits += QLatin1Char('0');
    bool ok = false;
    const int64_t frac = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    QString whole = text.left(point);
    if (whole.startsWith(QLatin1Char('-')) || whole.startsWith(QLatin1Char('+')))
        whole.remove(0, 1);
    const bool rounds_to_one = whole == QLatin1String("1") && frac == 0;
    return rounds_to_one ? 10000 : frac;
}

// The volume's sign follows the whole part; `negative_at_zero` for V-, which
// is shown as a negative number also when its whole part is 0 or positive.
Volume make_volume(int32_t whole, const QString &fraction_text, bool reverse)
{
    Volume v;
    const auto frac = fraction_magnitude(fraction_text);
    const bool negative = reverse || whole < 0;
    if (!frac) {
        const bool is_nan = fraction_text.contains(QLatin1String("nan"));
        const double inf = std::numeric_limits<double>::infinity();
        v.special = is_nan ? std::numeric_limits<double>::quiet_NaN() : (negative ? -inf : inf);
        return v;
    }
    const int64_t magnitude = std::llabs(static_cast<int64_t>(whole)) * 10000 + *frac;
    v.ten_thousandths = negative ? -magnitude : magnitude;
    return v;
}

QString text_of(const Volume &v)
{
    if (!v.ten_thousandths)
        return format_fixed(v.special, 4);
    const int64_t t = *v.ten_thousandths;
    const int64_t m = t < 0 ? -t : t;
    // Zero is shown without a sign ("-0.0000" never appears).
    return QStringLiteral("%1%2.%3")
        .arg(t < 0 ? QStringLiteral("-") : QString())
        .arg(m / 10000)
        .arg(m % 10000, 4, 10, QLatin1Char('0'));
}

}  // namespace

VolumeTexts volume_texts(int32_t whole_plus, const QString &fraction_plus_text, int32_t whole_minus,
                         const QString &fraction_minus_text)
{
    const Volume plus = make_volume(whole_plus, fraction_plus_text, false);
    const Volume minus = make_volume(whole_minus, fraction_minus_text, true);
    Volume sum;
    if (plus.ten_thousandths && minus.ten_thousandths)
        sum.ten_thousandths = *plus.ten_thousandths + *minus.ten_thousandths;
    else
        sum.special = (plus.ten_thousandths ? double(*plus.ten_thousandths) : plus.special) +
                      (minus.ten_thousandths ? double(*minus.ten_thousandths) : minus.special);
    return {text_of(plus), text_of(minus), text_of(sum)};
}
