// Register maps and the sequence runner against a recording fake link: tables
// that do not fit their access are refused and never sent, failure rules,
// choice codes, output series and write sequences that stop at a rejected text.
#include "config.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "register_map/runner.h"

#include <gtest/gtest.h>

namespace {

using regmap::Access;
using regmap::Quantity;

// A code is the position in this list: 0 is the first word and 2 the last. Quantities take the
// function's address and not the list, so the strings are built on first use.
const QStringList &colours()
{
    static const QStringList list{"красный", "зелёный", "синий"};
    return list;
}

// Decoder for codes that are not a plain run from zero. An empty result means the code has no
// text, and the field then keeps what it shows.
std::optional<QString> error_code_text(int code)
{
    if (code == 3 || code == 5)
        return QStringLiteral("Есть ошибки");
    if (code == 0)
        return QStringLiteral("Нет");
    return std::nullopt;
}

// The tests share one route: calls go through the globally installed link, which records them and
// answers from its register arrays.
class RegisterMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_device_link(&link);
        // One attempt per operation, so that each failed read counts as exactly one recorded call.
        config::number_of_retries = 1;
    }
    // The global pointer refers to a member of this fixture, so it is cleared before the fixture
    // is destroyed.
    void TearDown() override { set_device_link(nullptr); }
    FakeLink link;
};

// A deliberately wrong table: each entry's reference does not fit its access.
constexpr std::array<Quantity, 5> wrong_table = {{
    {"write_to_input", regmap::one(300010), Access::discrete},
    {"input_from_holding", regmap::one(400010), Access::input16},
    {"entry_from_input_digit", regmap::per_channel(449457, 449459, 349461, 449463), Access::entry},
    {"beyond_the_last_register", regmap::one(465536), Access::holding32},
    {"series_reaching_input", regmap::series(299990, 1, 0, 20), Access::input16},
}};

// A reference's leading digit names its table, 3 for input and 4 for holding, and must suit the
// access. One wrong channel out of four is enough to refuse a quantity. Reference 465536 is the
// last address, 65535, so a two-register value there would need address 65536, which does not
// exist.
TEST_F(RegisterMapTest, WrongTablesAreRefusedAndNeverSent)
{
    for (const Quantity &q : wrong_table) {
        SCOPED_TRACE(q.name);
        EXPECT_FALSE(regmap::valid(q));
        EXPECT_EQ(regmap::write(q, 3, QStringLiteral("1")), WriteOutcome::rejected);
        EXPECT_FALSE(regmap::read(q, 3).ok);
    }
    // The result is the index of the first bad entry, here the very first, and a negative number
    // when all fit.
    EXPECT_EQ(regmap::first_invalid(wrong_table), 0);
    EXPECT_TRUE(link.calls().empty());

    constexpr std::array<Quantity, 2> good = {{
        {"a", regmap::one(300010), Access::input8},
        {"b", regmap::series(449167, 2, 0, 8), Access::entry},
    }};
    // Checked during compilation: a table that does not fit stops the build instead of failing at
    // run time.
    static_assert(regmap::first_invalid(good) < 0);
}

TEST_F(RegisterMapTest, ReadsShowWhatEachFieldTakes)
{
    const Quantity choice{"choice", regmap::one(400005), Access::discrete, format_int4, &colours};
    const Quantity decoded{"decoded", regmap::one(300006), Access::input8, format_int4, nullptr, &error_code_text};
    const Quantity plain{"plain", regmap::one(400007), Access::discrete};
    // Same register and access as the plain quantity. Just the failure rule differs, so any
    // difference in the results below comes from that rule.
    const Quantity plain_shows_error{"plain_error",    regmap::one(400007),
                                     Access::discrete, format_int4,
                                     nullptr,          nullptr,
                                     nullptr,          regmap::OnFailure::error_marker};
    const Quantity entry{"entry", regmap::one(449457), Access::entry, format_float2};
    const Quantity whole{"whole", regmap::one(332811), Access::input32};

    // The arrays are indexed by protocol address, the reference's last five digits less one:
    // 400005 is holding[4] and 300006 is input[5].
    link.holding[4] = 2;
    link.input[5] = 5;
    // 300 does not fit in eight bits, so the text "300" below shows that the whole holding
    // register is used.
    link.holding[6] = 300;
    link.set_holding32(49456, 0x40490FDB);  // 3.14159274
    // All bits set but the lowest, which is -2 as a signed 32-bit number.
    link.set_input32(32810, 0xFFFFFFFE);

    EXPECT_EQ(regmap::read(choice, 0).text, QStringLiteral("синий"));
    EXPECT_EQ(regmap::read(decoded, 0).text, QStringLiteral("Есть ошибки"));
    EXPECT_EQ(regmap::read(plain, 0).text, QStringLiteral("300"));
    EXPECT_EQ(regmap::read(entry, 0).text, QStringLiteral("3.14"));
    EXPECT_EQ(regmap::read(whole, 0).text, QStringLiteral("-2"));

    // Codes without an entry keep the field's text.
    link.holding[4] = 3;
    link.input[5] = 9;
    EXPECT_EQ(regmap::read(choice, 0).text, std::nullopt);
    EXPECT_EQ(regmap::read(decoded, 0).text, std::nullopt);
    // The raw code is still returned when it has no text, so a caller can tell an unknown code
    // from a failed read.
    EXPECT_EQ(regmap::read(decoded, 0).code, 9);

    // Failed reads: choices and read_discrete fields keep their text unless
    // their rule says otherwise; two-register values show "error".
    link.silent = true;
    EXPECT_EQ(regmap::read(choice, 0).text, std::nullopt);
    EXPECT_EQ(regmap::read(decoded, 0).text, std::nullopt);
    EXPECT_EQ(regmap::read(plain, 0).text, std::nullopt);
    EXPECT_EQ(regmap::read(plain_shows_error, 0).text, QStringLiteral("error"));
    EXPECT_EQ(regmap::read(entry, 0).text, QStringLiteral("error"));
    EXPECT_EQ(regmap::read(whole, 0).text, QStringLiteral("error"));
}

// The index counts channels from 1 for a per-channel quantity, so 3 selects the third reference.
// For a series it is the output number, counted here from 0 and multiplied by the step: output 7
// lies at 449167 + 7 x 2 = 449181.
TEST_F(RegisterMapTest, ChannelsAndOutputNumbersPickTheirReferences)
{
    const Quantity per{"l_circle", regmap::per_channel(449457, 449557, 449657, 449757), Access::entry, format_float1};
    const Quantity series{"qvp", regmap::series(449167, 2, 0, 8), Access::entry, format_float3};
    regmap::read(per, 3);
    regmap::write(per, 2, QStringLiteral("12.5"));
    regmap::read(series, 0);
    regmap::write(series, 7, QStringLiteral("1"));
    // Floats go out high word first: 12.5 is 0x41480000 and 1 is 0x3F800000.
    EXPECT_TRUE(expect_sequence(link, {{"read_reg_entry", 449657},
                                       {"write_reg_entry", 449557, {{0x4148, 0x0000}}},
                                       {"read_reg_entry", 449167},
                                       {"write_reg_entry", 449181, {{0x3F80, 0x0000}}}}));
    // An index the quantity has no register for sends nothing.
    link.clear_calls();
    // The series ends before output 9, and there are four channels, so channel 5 has no reference
    // either.
    EXPECT_EQ(regmap::write(series, 9, QStringLiteral("1")), WriteOutcome::rejected);
    EXPECT_FALSE(regmap::read(per, 5).ok);
    EXPECT_TRUE(link.calls().empty());
}

// Stands in for a form's texts. The starting values are all acceptable, so a case has to replace
// just the text it wants to have rejected.
struct Values {
    WatchedText colour{QStringLiteral("зелёный")};
    WatchedText count{QStringLiteral("5")};
    WatchedText level{QStringLiteral("2.5")};
    WatchedText width{QStringLiteral("200")};
};

// Ties a quantity to the text it is read into or written from. The pointer to member names a place
// in Values and not an object, so one table of fields serves any number of Values.
struct Field {
    Quantity quantity;
    WatchedText Values::*value;
};

// The tests pass the addresses of these fields to build steps, and each step list binds them to
// one Values object.
const Field colour_field{{"colour", regmap::one(400010), Access::discrete, format_int4, &colours}, &Values::colour};
const Field count_field{{"count", regmap::one(400011), Access::holding32}, &Values::count};
const Field level_field{{"level", regmap::one(400012), Access::entry, format_float2}, &Values::level};
const Field width_field{{"width", regmap::one(400014), Access::discrete}, &Values::width};

// Steps run in order, and each text is checked when its turn comes. A bad text therefore does not
// hold back the earlier fields, which have already been sent, but nothing after it goes out.
TEST_F(RegisterMapTest, WriteSequenceStopsSilentlyAtTheFirstRejectedText)
{
    struct Case {
        const char *what;
        QString count, level;
        int done;
        std::vector<ExpectedCall> sent;
    };
    // The colour goes out as its position in the list, 1. The count takes two registers, {0, 5},
    // and 2.5 is the float 0x40200000.
    const std::vector<Case> cases = {
        {"all sent",
         "5",
         "2.5",
         4,
         {{"write_discrete_output_type", 400010, {{1}}},
          {"write_discrete_output_type32", 400011, {{0, 5}}},
          {"write_reg_entry", 400012, {{0x4020, 0}}},
          {"write_discrete_output_type", 400014, {{200}}}}},
        {"count not whole", "5.5", "2.5", 1, {{"write_discrete_output_type", 400010, {{1}}}}},
        {"level blank",
         "5",
         "",
         2,
         {{"write_discrete_output_type", 400010, {{1}}}, {"write_discrete_output_type32", 400011, {{0, 5}}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        link.clear_calls();
        Values v;
        v.count = c.count;
        v.level = c.level;
        const auto report = regmap::write_sequence(
            regmap::steps<Values, Field>(v, {&colour_field, &count_field, &level_field, &width_field}), 0);
        EXPECT_EQ(report.done, c.done);
        // The rejected step is not counted as done: a bad count leaves done at 1, the colour
        // alone.
        EXPECT_EQ(report.stopped, c.done < 4);
        EXPECT_TRUE(expect_sequence(link, c.sent));
    }
}

TEST_F(RegisterMapTest, ReadSequenceShowsEachValueAndMayStopAtAFailure)
{
    Values v;
    // Address 9 is reference 400010, the colour, and code 2 is the third word.
    link.holding[9] = 2;
    // Address 10 is reference 400011, so the colour and the level still succeed.
    link.result_of = [](const FakeLink::Call &c) { return c.address == 10 ? -1 : 0; };  // count fails
    const auto steps = regmap::steps<Values, Field>(v, {&colour_field, &count_field, &level_field});

    auto report = regmap::read_sequence(steps, 0);
    // Unlike a rejected write, a failed read counts as done: three steps ran and one of them
    // failed.
    EXPECT_EQ(report.done, 3);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(v.colour.get(), QStringLiteral("синий"));
    EXPECT_EQ(v.count.get(), QStringLiteral("error"));
    // Nothing was stored at the level's registers, so the zero words of the fake link are shown
    // with two decimals.
    EXPECT_EQ(v.level.get(), QStringLiteral("0.00"));

    link.clear_calls();
    Values w;
    // A fresh set of values is used because the first run has already overwritten the texts.
    report = regmap::read_sequence(regmap::steps<Values, Field>(w, {&colour_field, &count_field, &level_field}), 0,
                                   regmap::OnReadFailure::stop);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.done, 2);
    // The level was never read, so it keeps its starting text. The failing count is the second and
    // last call.
    EXPECT_EQ(w.level.get(), QStringLiteral("2.5"));
    EXPECT_EQ(link.calls().size(), 2u);
}

}  // namespace
