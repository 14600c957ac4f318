// libFuzzer target: the date-time text "dd/mm/yy HH:MM:SS". The first byte
// picks how the rest is read: 0 UTF-8 text, 1 UTF-16 text (any code units,
// lone surrogates too), 2 eight bytes of Unix seconds.
//
// A text is checked against a reading of the format written out here by
// character position, with the calendar of <chrono>: pattern_check accepts
// exactly the texts that name a real date and time, datetime_text_to_unix
// gives their seconds, and the seconds give the text back. Seconds in the
// window the two-digit years cover (1969-2068) give a text that reads back to
// the same seconds.
#include "fuzz_text.h"
#include "text_values.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr int64_t window_start = -31536000;   // 01/01/69 00:00:00
constexpr int64_t window_end = 3124224000;    // 01/01/2069 00:00:00

int64_t time_of_day(int64_t seconds)
{
    return (seconds % 86400 + 86400) % 86400;
}

int digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9' ? c.unicode() - u'0' : -1;
}

// Seconds of a text in the format, or nothing.
std::optional<int64_t> reference_seconds(const QString &text)
{
    if (text.size() != 17)
        return std::nullopt;
    const char separators[] = "// ::";  // after day, month, year, hours, minutes
    for (int i = 0; i < 5; ++i)
        if (text[3 * i + 2] != QLatin1Char(separators[i]))
            return std::nullopt;
    int field[6];
    for (int f = 0; f < 6; ++f) {
        const int hi = digit(text[3 * f]), lo = digit(text[3 * f + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        field[f] = hi * 10 + lo;
    }
    const int year = field[2] >= 69 ? 1900 + field[2] : 2000 + field[2];
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(field[1]),
                                           std::chrono::day(field[0])};
    if (!date.ok() || field[3] > 23 || field[4] > 59 || field[5] > 59)
        return std::nullopt;
    const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400 + field[3] * 3600 + field[4] * 60 + field[5];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 2) {
        if (size != 8)
            return 0;
        int64_t seconds;
        std::memcpy(&seconds, data, sizeof seconds);
        const QString text = unix_to_datetime_text(seconds);
        if (text.size() != 17)
            __builtin_trap();
        const std::optional<int64_t> back = datetime_text_to_unix(text);
        if (seconds >= window_start && seconds < window_end) {
            if (!pattern_check(text) || back != seconds || reference_seconds(text) != seconds)
                __builtin_trap();
        } else if (back && (*back < window_start || *back >= window_end || time_of_day(*back) != time_of_day(seconds))) {
            __builtin_trap();
        }
        return 0;
    }
    const QString text = mode == 0 ? fuzz::utf8_text(data, size) : fuzz::utf16_text(data, size);
    const bool accepted = pattern_check(text);
    const std::optional<int64_t> seconds = datetime_text_to_unix(text);
    const std::optional<int64_t> reference = reference_seconds(text);
    if (accepted != reference.has_value() || seconds != reference)
        __builtin_trap();
    if (seconds && (*seconds < window_start || *seconds >= window_end || unix_to_datetime_text(*seconds) != text))
        __builtin_trap();
    return 0;
}
