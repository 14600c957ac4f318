/*
 * Converts between a setting's register words and its text, and judges which words are in range.
 * Both directions branch on item.via first and then, for plain registers, on the quantity's
 * options, encoder and access kind. words_of() passes its result through range_problem(), so typed
 * text cannot give words that check would reject. Two-word values hold the high word first.
 */
#include "meter_config/value_rules.h"

#include "config.h"
#include "maps/clock.h"
#include "maps/system_settings.h"
#include "text_values.h"

#include <bit>
#include <cmath>
#include <limits>

namespace meter_config {

namespace {

using regmap::Access;

// toLongLong() reports overflow through `ok`, so a digit string too long for 64 bits is refused,
// not wrapped. Use `value` only when true is returned.
bool whole_text(const QString &text, long long lo, long long hi, long long &value)
{
    if (!is_int(text))
        return false;
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok && value >= lo && value <= hi;
}

float float_of(const QVector<quint16> &w)
{
    // Words 0x3F80, 0x0000 join to 0x3F800000, which is 1.0.
    return std::bit_cast<float>(uint32_t(w.value(0)) << 16 | w.value(1));
}

QVector<quint16> words_of_u32(uint32_t v)
{
    return {quint16(v >> 16), quint16(v & 0xFFFF)};
}

}  // namespace

QString text_of(const Item &item, const QVector<quint16> &words)
{
    // The code below indexes words directly, so the count has to be right first.
    if (words.size() != item.width())
        return QString();
    switch (item.via) {
    case Via::time_mode: {
        const QStringList &modes = config::time_modes();
        // A code past the end of the list is shown as its number, so an unexpected register value
        // stays visible.
        return words[0] < modes.size() ? modes.at(words[0]) : QString::number(words[0]);
    }
    case Via::switch_time:
        return unix_to_datetime_text(int32_t(uint32_t(words[0]) << 16 | words[1]));
    case Via::registers:
        break;
    }
    const regmap::Quantity &q = *item.quantity;
    switch (q.access) {
    case Access::entry:
    case Access::entry_input:
        return format_words(words[0], words[1], q.format_at(item.index));
    case Access::holding32:
    case Access::input32:
        // Read as signed: 0xFFFF, 0xFFFE is shown as -2.
        return QString::number(int32_t(uint32_t(words[0]) << 16 | words[1]));
    default:
        break;
    }
    if (q.options) {
        const QStringList &options = q.options();
        if (words[0] < options.size())
            return options.at(words[0]);
    }
    return QString::number(words[0]);
}

std::optional<QVector<quint16>> words_of(const Item &item, const QString &text)
{
    std::optional<QVector<quint16>> w;
    switch (item.via) {
    case Via::time_mode: {
        const int code = config::time_modes().indexOf(text);
        if (code >= 0)
            w = QVector<quint16>{quint16(code)};
        break;
    }
    case Via::switch_time:
        if (pattern_check(text))
            if (const auto s = datetime_text_to_unix(text); s && *s >= 0 && *s <= device_clock::max_device_time)
                w = words_of_u32(uint32_t(*s));
        break;
    case Via::registers: {
        const regmap::Quantity &q = *item.quantity;
        long long v = 0;
        // An option list takes precedence over an encoder, and either over the access kind. A text
        // that fits no branch leaves `w` empty, which means it cannot be written.
        if (q.options) {
            const int code = q.options().indexOf(text);
            if (code >= 0)
                w = QVector<quint16>{quint16(code)};
        } else if (q.encode) {
            if (const auto code = q.encode(text))
                w = QVector<quint16>{quint16(*code)};
        } else if (q.access == Access::entry) {
            // The limits are checked while the value is still a double: 1e39 is above the largest
            // float, and 1e-50 would silently become 0, so both are refused. A typed 0 is let
            // through by its own test.
            const auto d = float_text_value(text);
            if (d && std::isfinite(*d) && std::fabs(*d) <= double(std::numeric_limits<float>::max()) &&
                (*d == 0 || std::fabs(*d) >= double(std::numeric_limits<float>::denorm_min()))) {
                float f = float(*d);
                // -0 compares equal to 0, so this replaces it with +0, the same form normalised()
                // gives.
                if (f == 0.0f)
                    f = 0.0f;
                w = words_of_u32(std::bit_cast<uint32_t>(f));
            }
        } else if (q.access == Access::holding32) {
            if (whole_text(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
                w = words_of_u32(uint32_t(int32_t(v)));
        } else if (q.access == Access::holding16) {
            if (whole_text(text, 0, 65535, v))
                w = QVector<quint16>{quint16(v)};
        } else if (q.access == Access::discrete) {
            if (whole_text(text, 0, 255, v))
                w = QVector<quint16>{quint16(v)};
        }
        break;
    }
    }
    // Catches limits the branches above do not check, such as 1-247 for the meter's address.
    if (w && range_problem(item, *w))
        return std::nullopt;
    return w;
}

std::optional<QString> range_problem(const Item &item, const QVector<quint16> &words)
{
    if (words.size() != item.width())
        return QStringLiteral("ожидается слов регистров: %1").arg(item.width());
    switch (item.via) {
    case Via::time_mode:
        if (words[0] >= config::time_modes().size())
            return QStringLiteral("код режима %1 вне списка").arg(words[0]);
        return std::nullopt;
    case Via::switch_time:
        // A set top bit makes the joined value negative: 0xFFFF, 0xFFFF is -1, one second before
        // 1970.
        if (int32_t(uint32_t(words[0]) << 16 | words[1]) < 0)
            return QStringLiteral("время до 01/01/70");
        return std::nullopt;
    case Via::registers:
        break;
    }
    const regmap::Quantity &q = *item.quantity;
    // Floats leave here, so the checks below, which look at words[0] alone, do not see them.
    // Infinity (0x7F80, 0) and NaN are the only floats refused.
    if (q.access == Access::entry) {
        if (!std::isfinite(float_of(words)))
            return QStringLiteral("не число");
        return std::nullopt;
    }
    if (q.options && words[0] >= q.options().size())
        return QStringLiteral("код %1 вне списка (0-%2)").arg(words[0]).arg(q.options().size() - 1);
    // The encoder takes text, so the word is given to it in decimal; no result means the value is
    // out of range.
    if (q.encode && !q.encode(QString::number(words[0])))
        return QStringLiteral("значение %1 вне диапазона").arg(words[0]);
    if (q.access == Access::discrete && words[0] > 255)
        return QStringLiteral("значение %1 вне диапазона 0-255").arg(words[0]);
    // Compared by object address: this limit belongs to that one quantity, not to its access kind.
    if (&q == &system_settings::adress_quantity && (words[0] < 1 || words[0] > 247))
        return QStringLiteral("адрес %1 вне диапазона 1-247").arg(words[0]);
    return std::nullopt;
}

QVector<quint16> normalised(const Item &item, const QVector<quint16> &words)
{
    // 0x8000, 0 is the bit pattern of float -0; as 0, 0 it compares equal word by word with a
    // plain zero. Integer settings are left alone, because there the same words are another
    // number.
    if (item.via == Via::registers && item.quantity && item.quantity->access == Access::entry && words.size() == 2 &&
        words[0] == 0x8000 && words[1] == 0)
        return {0, 0};
    return words;
}
}  // namespace meter_config
