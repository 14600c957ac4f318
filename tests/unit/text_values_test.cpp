// Number checks, date-time text and durations.
#include "text_values.h"
#include "watched.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Accepted and rejected texts sit side by side, so each pair of loops marks the edge of the
// grammar: blanks around a number pass, blanks inside it do not.
TEST(TextValues, NumberChecks)
{
    for (const char *t : {"0", "-1", "+12", " 42 ", "007"})
        EXPECT_TRUE(is_int(t)) << t;
    for (const char *t : {"", " ", "5.0", "1e3", "abc", "1 2", "--1", "0x10"})
        EXPECT_FALSE(is_int(t)) << t;
    // Digits on one side of the point are enough, so "2." and ".5" pass while a lone "." fails
    // below; an exponent needs digits both before and after its "e".
    for (const char *t : {"0", "-1.5", "2.", ".5", "1e-3", " 9.99 ", "inf", "-Infinity", "nan", "+1E+5"})
        EXPECT_TRUE(is_float(t)) << t;
    for (const char *t : {"", ".", "1,5", "e5", "1e", "abc", "1.2.3"})
        EXPECT_FALSE(is_float(t)) << t;
}

// The value of a number text is the double nearest to it; past the largest
// double an infinity, below the smallest denormal a zero of the text's sign.
TEST(TextValues, FloatTextValueAtTheEndsOfTheDoubleRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {" 2.5 ", 2.5},
        {"-0", -0.0},
        {"1e-320", 1e-320},  // a denormal double, still a number
        {"1e400", inf},
        {"-1e999", -inf},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {".5e-1411111111111111111111111111111111111111", 0.0},  // an exponent past any integer type
        {"+0.0000001e-99999", 0.0},
    };
    for (const auto &c : cases) {
        const std::optional<double> v = float_text_value(c.text);
        // The assertion ends the test on an empty result, before the dereferences below.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
        // -0.0 == 0.0 holds, so only the sign bit tells "-1e-400" from "1e-400".
        EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.text;
    }
}

TEST(TextValues, PatternCheck)
{
    for (const char *t : {"01/01/70 00:00:00", "29/02/24 10:00:00", "31/12/99 23:59:59", "19/01/38 03:14:07"})
        EXPECT_TRUE(pattern_check(t)) << t;
    // Unlike the number checks, a trailing blank fails here, and the day must exist in its month:
    // 29/02 passes for 24, a leap year, but not for 23.
    for (const char *t : {"1/01/70 00:00:00", "01/01/70 24:00:00", "01/13/70 00:00:00", "01/01/70 00:00:00 ",
                          "31/02/23 10:00:00", "29/02/23 10:00:00", "00/01/70 00:00:00", "01/01/70 00:60:00", ""})
        EXPECT_FALSE(pattern_check(t)) << t;
}

TEST(TextValues, DateTimeTextIsUtcBothWays)
{
    // The second before 1970 is -1, a valid result, so failure has to be an empty optional and not
    // a special number.
    struct Case {
        const char *text;
        int64_t seconds;
    } cases[] = {
        {"01/01/70 00:00:00", 0},          {"19/01/38 03:14:07", 2147483647}, {"25/10/24 03:00:00", 1729825200},
        {"31/03/24 02:00:00", 1711850400}, {"31/12/69 23:59:59", -1},         {"01/01/00 00:00:00", 946684800},
        {"31/12/68 00:00:00", 3124137600},  // 00-68 are 2000-2068
    };
    // Vladivostok is ten hours ahead of UTC, so reading 25/10/24 03:00:00 as local time would give
    // 1729789200 and fail.
    setenv("TZ", "Asia/Vladivostok", 1);  // the workstation's zone never applies
    tzset();
    for (const auto &c : cases) {
        EXPECT_EQ(datetime_text_to_unix(c.text), c.seconds) << c.text;
        EXPECT_EQ(unix_to_datetime_text(c.seconds), c.text) << c.text;
    }
    unsetenv("TZ");
    tzset();
    EXPECT_FALSE(datetime_text_to_unix("31/02/24 10:00:00").has_value());
}

TEST(TextValues, Durations)
{
    EXPECT_EQ(convert_to_hours(0), "00:00:00");
    EXPECT_EQ(convert_to_hours(59), "00:00:59");
    EXPECT_EQ(convert_to_hours(3661), "01:01:01");
    // 360000 / 3600 = 100: hours neither wrap into days nor stop at two digits.
    EXPECT_EQ(convert_to_hours(360000), "100:00:00");
}

// Two values that write to each other must settle after one round. a.set("x") calls a's
// subscriber, which sets b, whose subscriber sets a again; that nested write must not notify, or
// the counts would pass 1.
TEST(WatchedValue, NotifiesEveryWriteAndStopsEchoes)
{
    WatchedText a{"x"}, b{"x"};
    int a_calls = 0, b_calls = 0;
    a.subscribe([&](const QString &t) {
        ++a_calls;
        b.set(t);
    });
    b.subscribe([&](const QString &t) {
        ++b_calls;
        a.set(t);
    });
    a.set("x");  // same value still notifies
    EXPECT_EQ(a_calls, 1);
    EXPECT_EQ(b_calls, 1);
    b.set("y");
    EXPECT_EQ(a_calls, 2);
    EXPECT_EQ(b_calls, 2);
    // The "y" written to b reached a through b's subscriber.
    EXPECT_EQ(a.get(), "y");
}

}  // namespace
