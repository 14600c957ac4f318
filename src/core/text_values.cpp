/*
 * Converts between the texts a user sees or types and the numbers behind them: integers, floats,
 * dates and register words. Regular expressions decide first whether a text has the right form,
 * and the conversions then rely on their capture groups. Dates pass through a day count from
 * 1970-01-01, with no time zone applied in either direction.
 */
#include "text_values.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <charconv>

#include <locale.h>  // newlocale
#include <stdlib.h>  // strtod_l

namespace {

// Group 1 is the sign and group 2 the digits; int_text_low32 depends on that numbering.
const QRegularExpression &int_re()
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*([+-]?)([0-9]+)\s*$)"));
    return re;
}

// Accepts "5.", ".5" and "1e3", but neither a lone "." nor a decimal comma.
const QRegularExpression &float_re()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*[+-]?(([0-9]+\.?[0-9]*)|(\.[0-9]+))([eE][+-]?[0-9]+)?\s*$)"));
    return re;
}

const QRegularExpression &float_word_re()
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*([+-]?)(inf|infinity|nan)\s*$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Groups 1 to 4 are day, month, year and hour; 5 and 6 are the hour's alternatives, so minutes are
// 7 and seconds 8. The pattern has no end anchor: pattern_check's length limit is what refuses
// trailing text.
const QRegularExpression &datetime_re()
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(0[1-9]|[12][0-9]|3[01])/(0[1-9]|1[0-2])/([0-9][0-9]) (([01][0-9])|(2[0-3])):([0-5][0-9]):([0-5][0-9]))"));
    return re;
}

bool leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table.
int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

// Counts years from March, so a leap day falls at the year's end, in eras of 400 years or 146097
// days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
// 719468 gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // belongs to era -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based years and eras.
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 1460, a leap day, gives 1459 / 365 = 3
    // and stays in year 3; uncorrected it would land in year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year.
    y += m <= 2;
}

// Checks the form only, not the size: a text that passes may still be too long for an integer
// type.
bool is_int(const QString &text)
{
    return int_re().match(text).hasMatch();
}

bool is_float(const QString &text)
{
    return float_re().match(text).hasMatch() || float_word_re().match(text).hasMatch();
}

// Never fails on size: "4294967297" gives 1, and "-1" gives 4294967295.
std::optional<uint32_t> int_text_low32(const QString &text)
{
    const auto m = int_re().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    uint32_t value = 0;  // arithmetic modulo 2^32 keeps the low bits exact
    for (QChar c : m.capturedView(2))
        value = value * 10u + static_cast<uint32_t>(c.unicode() - '0');
    if (m.capturedView(1) == QLatin1String("-"))
        value = 0u - value;
    return value;
}

std::optional<double> float_text_value(const QString &text)
{
    if (const auto w = float_word_re().match(text); w.hasMatch()) {
        const bool negative = w.capturedView(1) == QLatin1String("-");
        const bool nan = w.capturedView(2).compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0;
        const double v = nan ? std::nan("") : HUGE_VAL;
        return negative ? -v : v;
    }
    if (!float_re().match(text).hasMatch())
        return std::nullopt;
    // The text holds only ASCII digits, sign, point and exponent: strtod in
    // the "C" sense. QString::toDouble is locale-independent.
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok)
        return v;
    // A text beyond the double range fails the conversion: the C library (in
    // the "C" locale, whatever the program's locale) tells an overflow, an
    // infinity ("1e999"), from an underflow, a signed zero ("-1e-999").
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.trimmed().toLatin1().constData(), nullptr, c_locale);
}

// The pattern alone would let 29/02/23 through; the month length refuses it.
bool pattern_check(const QString &text)
{
    if (text.size() > 17)
        return false;
    const auto m = datetime_re().match(text);
    if (!m.hasMatch())
        return false;
    const int day = m.capturedView(1).toInt();
    const int month = m.capturedView(2).toInt();
    const int yy = m.capturedView(3).toInt();
    // Years 69 to 99 mean 1969 to 1999, and 00 to 68 mean 2000 to 2068. datetime_text_to_unix must
    // use the same split.
    const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
    return day <= days_in_month(year, month);
}

std::optional<int64_t> datetime_text_to_unix(const QString &text)
{
    if (!pattern_check(text))
        return std::nullopt;
    const auto m = datetime_re().match(text);
    const int day = m.capturedView(1).toInt();
    const int month = m.capturedView(2).toInt();
    const int yy = m.capturedView(3).toInt();
    const int year = yy >= 69 ? 1900 + yy : 2000 + yy;
    const int hh = m.capturedView(4).toInt();
    const int mi = m.capturedView(7).toInt();
    const int ss = m.capturedView(8).toInt();
    return days_from_civil(year, month, day) * 86400 + hh * 3600 + mi * 60 + ss;
}

QString unix_to_datetime_text(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Times before 1970 leave a negative remainder. For -1 it becomes 86399 on day -1, shown as
    // 31/12/69 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    const int yy = static_cast<int>(((y % 100) + 100) % 100);
    return QString::asprintf("%02u/%02u/%02d %02d:%02d:%02d", d, m, yy, static_cast<int>(rest / 3600),
                             static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
}

// Hours are not wrapped at 24: 90061 seconds give 25:01:01.
QString convert_to_hours(int64_t seconds)
{
    const int64_t h = seconds / 3600;
    const int64_t r = seconds % 3600;
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(r / 60),
                             static_cast<long long>(r % 60));
}

QString format_fixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Correctly rounded like C's "%.Nf", and never a locale's decimal comma.
    char buf[400];
    // The largest double has 309 digits before the point, so the buffer also has room for a sign,
    // the point and 89 decimals.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

QString format_words(uint16_t high, uint16_t low, ValueFormat format)
{
    // The first register is the high half: 0xFFFF and 0xFFFF read as int4 give -1.
    const uint32_t combined = (static_cast<uint32_t>(high) << 16) | low;
    switch (format) {
    case ValueFormat::int4:
        return QString::number(static_cast<int32_t>(combined));
    case ValueFormat::int2:
        // A 16-bit integer in the register named: the high word, signed.
        return QString::number(static_cast<int16_t>(high));
    default: {
        float f;
        static_assert(sizeof f == sizeof combined);
        std::memcpy(&f, &combined, sizeof f);
        // The decimals follow from the distance to float1, which itself gives 1, so the order of
        // the float enumerators matters. Words 0x3F80 and 0x0000 with float1 give "1.0".
        const int decimals = static_cast<int>(format) - static_cast<int>(ValueFormat::float1) + 1;
        return format_fixed(static_cast<double>(f), decimals);
    }
    }
}
