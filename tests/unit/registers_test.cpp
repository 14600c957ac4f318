// The register access layer against a recording fake link: addresses, widths,
// decoding, retries and the difference between "error" and no value.
#include "config.h"
#include "fake_link.h"
#include "registers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Each test starts with a fresh fake link whose arrays can be preset by address, whose calls can
// be listed, and which can be made to fail by its silent flag or a result function.
class RegistersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_device_link(&link);
        config::number_of_retries = 1;
    }
    void TearDown() override
    {
        set_device_link(nullptr);
        // The retry count is global and several tests raise it, so it is put back for whatever
        // runs next.
        config::number_of_retries = 1;
    }
    FakeLink link;
};

// The first digit selects the table, and the other five are a number counted from 1: 349577 gives
// 49577 - 1 = 49576. 432769 gives 32768, which shows that addresses past the signed 16-bit range
// must survive.
TEST_F(RegistersTest, ReferencesBecomeProtocolAddresses)
{
    EXPECT_EQ(reg::protocol_address(400001), 0);
    EXPECT_EQ(reg::protocol_address(349577), 49576);
    EXPECT_EQ(reg::protocol_address(300027), 26);
    EXPECT_EQ(reg::protocol_address(432769), 32768);

    link.input[49576] = 0x3FC0;
    reg::read_entry_input(349577, format_float2);
    reg::read_discrete(400001);
    const auto calls = link.calls();
    // A fatal check, because the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "read_reg_entry_input");
    EXPECT_EQ(calls[0].address, 49576);
    EXPECT_EQ(calls[1].op, "read_discrete_output_type");
    EXPECT_EQ(calls[1].address, 0);
}

TEST_F(RegistersTest, OneRegisterReads)
{
    link.input[10] = 300;
    // The largest register value must come back as 65535 and not as -1: one-register reads are
    // unsigned.
    link.holding[10] = 65535;
    // 300 is 0x12C, and its low byte 0x2C is 44. The next line reads the same register in full.
    EXPECT_EQ(*reg::read_discrete_input(300011), 44);  // low 8 bits only
    EXPECT_EQ(*reg::read_16_input(300011), 300);
    EXPECT_EQ(*reg::read_16(400011), 65535);
    EXPECT_EQ(*reg::read_discrete(400011), 65535);
    EXPECT_EQ(*reg::read_discrete_connect(400011), 65535);
}

// The value is w0 x 65536 + w1, taken as signed: {1, 4464} is 65536 + 4464 = 70000, and {65535,
// 65534} is 0xFFFFFFFE, or -2. The last two cases are the ends of the signed range, where the sign
// bit alone changes the result.
TEST_F(RegistersTest, TwoRegisterReadsJoinHighWordFirst)
{
    struct Case {
        uint16_t w0, w1;
        int as_int;
    } cases[] = {{65535, 65534, -2}, {1, 4464, 70000}, {0x8000, 0, INT32_MIN}, {0x7FFF, 0xFFFF, INT32_MAX}};
    for (const auto &c : cases) {
        // The same words go into both tables, so holding and input reads are held to the same
        // result.
        link.holding[0] = c.w0;
        link.holding[1] = c.w1;
        link.input[0] = c.w0;
        link.input[1] = c.w1;
        EXPECT_EQ(*reg::read_discrete32(400001), c.as_int);
        EXPECT_EQ(*reg::read_discrete32_input(300001), c.as_int);
        // With an integer format the entry read treats the two words as a whole number instead of
        // a float.
        EXPECT_EQ(*reg::read_entry(400001, format_int4), QString::number(c.as_int));
    }
}

// The text must match printf-style fixed formatting of the float's exact value. 1234.5678f is
// really 1234.56774902..., hence the ending 775 at five decimals. A small negative number that
// rounds to zero keeps its minus sign, while the sign of a not-a-number is dropped.
TEST_F(RegistersTest, FloatTextsMatchFixedPointFormatting)
{
    // Copies the float's bits unchanged and splits them high half first, as the registers hold
    // them: 1.5f is 0x3FC00000 and gives {0x3FC0, 0}.
    auto words_of = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return std::pair<uint16_t, uint16_t>(b >> 16, b & 0xFFFF);
    };
    struct Case {
        float value;
        ValueFormat format;
        const char *text;
    } cases[] = {
        {1.5f, format_float2, "1.50"},
        {1.5f, format_float7, "1.5000000"},
        {0.1f, format_float7, "0.1000000"},  // the float's exact value, rounded
        {0.1f, format_float1, "0.1"},
        {-0.00004f, format_float4, "-0.0000"},
        {0.99996f, format_float4, "1.0000"},
        {1234.5678f, format_float5, "1234.56775"},
        {3.4028235e38f, format_float2, "340282346638528859811704183484516925440.00"},
        {std::nanf(""), format_float5, "nan"},
        {-std::nanf(""), format_float5, "nan"},
        {INFINITY, format_float3, "inf"},
        {-INFINITY, format_float3, "-inf"},
    };
    for (const auto &c : cases) {
        const auto [hi, lo] = words_of(c.value);
        link.input[100] = hi;
        link.input[101] = lo;
        EXPECT_EQ(*reg::read_entry_input(300101, c.format), QString::fromLatin1(c.text)) << c.text;
    }
    // The reference example: words 16320, 0.
    link.holding[0] = 16320;
    // 16320 is 0x3FC0, so these are the words of 1.5 again, this time read from the holding
    // registers.
    link.holding[1] = 0;
    EXPECT_EQ(*reg::read_entry(400001, format_float2), "1.50");
}

// With a silent link, each function makes as many attempts as configured, except
// read_discrete_connect, which makes one whatever the setting. The failure form differs too:
// read_discrete returns no value at all, and the others return an error whose text is "error".
TEST_F(RegistersTest, RetriesThenErrorOrNoValue)
{
    link.silent = true;
    config::number_of_retries = 3;
    struct Case {
        const char *name;
        std::function<bool()> read;  // true when the result is the failure form
        const char *op;
        size_t calls;
    } cases[] = {
        {"read_discrete", [] { return !reg::read_discrete(400001).has_value(); }, "read_discrete_output_type", 3},
        {"read_16", [] { return reg::read_16(400001).text() == "error"; }, "read_discrete_output_type", 3},
        {"read_discrete_connect", [] { return reg::read_discrete_connect(400001).is_error(); },
         "read_discrete_output_type", 1},
        {"read_discrete_input", [] { return reg::read_discrete_input(300001).is_error(); }, "read_discrete_input", 3},
        {"read_16_input", [] { return reg::read_16_input(300001).is_error(); }, "read_discrete_input", 3},
        {"read_discrete32", [] { return reg::read_discrete32(400001).is_error(); }, "read_discrete_output_type32", 3},
        {"read_discrete32_input", [] { return reg::read_discrete32_input(300001).is_error(); }, "read_discrete_input32",
         3},
        {"read_entry", [] { return reg::read_entry(400001, format_float2).text() == "error"; }, "read_reg_entry", 3},
        {"read_entry_input", [] { return reg::read_entry_input(300001, format_int4).text() == "error"; },
         "read_reg_entry_input", 3},
    };
    for (const auto &c : cases) {
        link.clear_calls();
        EXPECT_TRUE(c.read()) << c.name;
        EXPECT_EQ(link.calls_of(c.op).size(), c.calls) << c.name;
        // The total equals the count for the expected operation, so no other kind of request was
        // made on the way.
        EXPECT_EQ(link.calls().size(), c.calls) << c.name;
    }
}

TEST_F(RegistersTest, SecondAttemptSucceeds)
{
    config::number_of_retries = 3;
    int n = 0;
    // The first call fails with -1 and the later ones return 0.
    link.result_of = [&n](const FakeLink::Call &) { return ++n == 1 ? -1 : 0; };
    link.holding[0] = 7;
    EXPECT_EQ(*reg::read_16(400001), 7);
    // Two calls out of three allowed: the attempts end at the first success.
    EXPECT_EQ(link.calls().size(), 2u);
}

// Shows how each width turns a number into words. 70000 is 0x11170, so the 32-bit write sends {1,
// 4464}, while the 16-bit write keeps the low word 4464. A negative number goes out in two's
// complement, -1 as 65535. Spaces around a text and a leading plus are accepted.
TEST_F(RegistersTest, WritesEncodeTheirValues)
{
    struct Case {
        std::function<WriteOutcome()> write;
        const char *op;
        std::vector<uint16_t> words;
    } cases[] = {
        {[] { return reg::write_discrete(QString("255"), 400001); }, "write_discrete_output_type", {255}},
        {[] { return reg::write_discrete(0LL, 400001); }, "write_discrete_output_type", {0}},
        {[] { return reg::write_discrete(QString(" +7 "), 400001); }, "write_discrete_output_type", {7}},
        {[] { return reg::write_discrete_16(QString("-1"), 400001); }, "write_discrete_output_type", {65535}},
        {[] { return reg::write_discrete_16(70000LL, 400001); }, "write_discrete_output_type", {4464}},
        {[] { return reg::write_discrete_32(QString("70000"), 400001); }, "write_discrete_output_type32", {1, 4464}},
        {[] { return reg::write_discrete_32(-2LL, 400001); }, "write_discrete_output_type32", {65535, 65534}},
        {[] { return reg::write_discrete_32(QString("4294967295"), 400001); },
         "write_discrete_output_type32",
         {0xFFFF, 0xFFFF}},  // the largest unsigned 32-bit number
        {[] { return reg::write_discrete_32(QString("-2147483648"), 400001); },
         "write_discrete_output_type32",
         {0x8000, 0x0000}},
        {[] { return reg::write_discrete(QString("-0"), 400001); }, "write_discrete_output_type", {0}},
        {[] { return reg::write_entry(QString("1.5"), 400001); }, "write_reg_entry", {16320, 0}},
        {[] { return reg::write_entry(1.5, 400001); }, "write_reg_entry", {16320, 0}},
        {[] { return reg::write_entry(QString("-0"), 400001); }, "write_reg_entry", {0, 0}},  // never -0
        {[] { return reg::write_entry(-0.0, 400001); }, "write_reg_entry", {0, 0}},
        {[] { return reg::write_entry(QString("1e2"), 400001); }, "write_reg_entry", {0x42C8, 0}},
    };
    for (const auto &c : cases) {
        link.clear_calls();
        EXPECT_EQ(c.write(), WriteOutcome::sent);
        const auto calls = link.calls();
        // A fatal check before calls[0] is used. It also shows that one write makes one request.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].op, c.op);
        EXPECT_EQ(calls[0].address, 0);
        EXPECT_EQ(calls[0].words, c.words);
    }
}

// A rejected value is found out before the link is touched, so it costs no request and no retry.
// Whole-number writes refuse a decimal point, an exponent and a fraction even where the value
// itself is whole, as in "5.0" or "1e3". The 16-bit write cuts 70000 to its low word but refuses
// 5000000000, which does not fit in 32 bits. A decimal comma is not a number here.
TEST_F(RegistersTest, RejectedTextsSendNothing)
{
    const std::function<WriteOutcome()> writes[] = {
        [] { return reg::write_discrete(QString("5.0"), 400001); },
        [] { return reg::write_discrete(QString(""), 400001); },
        [] { return reg::write_discrete_16(QString("abc"), 400001); },
        [] { return reg::write_discrete_32(QString("1e3"), 400001); },
        [] { return reg::write_discrete_32(2.5, 400001); },
        // Whole numbers beyond 32 bits: their low bits are not what was typed.
        [] { return reg::write_discrete_32(QString("99999999999999999999"), 400001); },
        [] { return reg::write_discrete_32(QString("4294967296"), 400001); },
        [] { return reg::write_discrete_32(QString("-2147483649"), 400001); },
        [] { return reg::write_discrete(QString(10000, QLatin1Char('9')), 400001); },
        // One byte: numbers outside 0-255 are not sent as their low eight bits.
        [] { return reg::write_discrete(QString("256"), 400001); },
        [] { return reg::write_discrete(QString("300"), 400001); },
        [] { return reg::write_discrete(QString("-1"), 400001); },
        [] { return reg::write_discrete(-1LL, 400001); },
        [] { return reg::write_discrete(256.0, 400001); },
        [] { return reg::write_discrete_16(5000000000LL, 400001); },
        [] { return reg::write_entry(QString("1,5"), 400001); },
        [] { return reg::write_entry(QString(""), 400001); },
        [] { return reg::write_entry(QString("1e39"), 400001); },  // beyond single precision
        // Only finite numbers reach the meter.
        [] { return reg::write_entry(QString("-inf"), 400001); },
        [] { return reg::write_entry(QString("inf"), 400001); },
        [] { return reg::write_entry(QString(" NaN "), 400001); },
        [] { return reg::write_entry(QString("1e309"), 400001); },
        [] { return reg::write_entry(std::numeric_limits<double>::quiet_NaN(), 400001); },
        [] { return reg::write_entry(std::numeric_limits<double>::infinity(), 400001); },
    };
    for (const auto &w : writes)
        EXPECT_EQ(w(), WriteOutcome::rejected);
    // Checked once after the loop, as the list is not cleared in between: a request from any of
    // the writes would show up here.
    EXPECT_TRUE(link.calls().empty());
}

// Writes are repeated like reads. The outcome is "failed" and not "rejected", because the value
// was good and the requests did go out.
TEST_F(RegistersTest, FailedWritesRetryAndReportFailure)
{
    link.silent = true;
    config::number_of_retries = 4;
    EXPECT_EQ(reg::write_entry(QString("2"), 400001), WriteOutcome::failed);
    EXPECT_EQ(link.calls_of("write_reg_entry").size(), 4u);
}

// The fake link stores written words in its holding registers, so encoding and decoding are
// checked against each other. -123456 travels as {0xFFFE, 0x1DC0}.
TEST_F(RegistersTest, WrittenValuesReadBack)
{
    reg::write_discrete_32(-123456LL, 400011);
    EXPECT_EQ(*reg::read_discrete32(400011), -123456);
    reg::write_entry(QString("0.1"), 400021);
    EXPECT_EQ(*reg::read_entry(400021, format_float7), "0.1000000");
}

// Every read and write function, each as "true when it gave its failure form".
struct Operation {
    const char *name;
    std::function<bool()> fails;
};

// Built once and shared by the tests below. read_discrete_connect is not in the list: it makes a
// single attempt whatever the retry count, so the attempt counts expected below would not hold for
// it.
const std::vector<Operation> &operations()
{
    static const std::vector<Operation> ops = {
        {"read_discrete", [] { return !reg::read_discrete(400001).has_value(); }},
        {"read_16", [] { return reg::read_16(400001).text() == "error"; }},
        {"read_discrete_input", [] { return reg::read_discrete_input(300001).text() == "error"; }},
        {"read_16_input", [] { return reg::read_16_input(300001).text() == "error"; }},
        {"read_discrete32", [] { return reg::read_discrete32(400001).text() == "error"; }},
        {"read_discrete32_input", [] { return reg::read_discrete32_input(300001).text() == "error"; }},
        {"read_entry", [] { return reg::read_entry(400001, format_float4).text() == "error"; }},
        {"read_entry_input", [] { return reg::read_entry_input(300001, format_float4).text() == "error"; }},
        {"write_discrete", [] { return reg::write_discrete(1LL, 400001) == WriteOutcome::failed; }},
        {"write_discrete_16", [] { return reg::write_discrete_16(1LL, 400001) == WriteOutcome::failed; }},
        {"write_discrete_32", [] { return reg::write_discrete_32(1LL, 400001) == WriteOutcome::failed; }},
        {"write_entry", [] { return reg::write_entry(QString("1"), 400001) == WriteOutcome::failed; }},
    };
    return ops;
}

// Result -5 means the port itself is gone, so further attempts are pointless and the operation
// ends at once, even with attempts left. Any other failure code here, -1 or -2, uses up all five.
TEST_F(RegistersTest, PortFailureEndsTheAttemptsAPlainFailureDoesNot)
{
    config::number_of_retries = 5;
    struct Case {
        const char *what;
        std::vector<int> results;  // of the successive calls; the last one repeats
        size_t calls;
    } cases[] = {
        {"port gone at once", {-5}, 1},
        {"timeout, then port gone", {-1, -5}, 2},
        {"timeouts only", {-1}, 5},
        {"another failure code", {-2}, 5},
    };
    for (const Case &c : cases) {
        for (const Operation &op : operations()) {
            SCOPED_TRACE(std::string(c.what) + ": " + op.name);
            size_t n = 0;
            link.result_of = [&](const FakeLink::Call &) {
                // The index stops at the last entry: with {-1, -5} the first call gets -1, and the
                // second and any later one get -5.
                const int rc = c.results[std::min(n, c.results.size() - 1)];
                ++n;
                return rc;
            };
            link.clear_calls();
            EXPECT_TRUE(op.fails());
            EXPECT_EQ(link.calls().size(), c.calls);
        }
    }
}

TEST_F(RegistersTest, StopFlagEndsTheRetriesOfTheOperationInProgress)
{
    // A count far above three, so that an operation ending after three calls can only have been
    // ended by the stop request.
    config::number_of_retries = 1000;
    CancelToken stop;
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        // The token is shared by the whole loop and was cancelled by the previous operation. Left
        // set, it would end the next one after its first attempt.
        stop.reset();
        size_t n = 0;
        // Every attempt fails; the stop request comes during the third.
        link.result_of = [&](const FakeLink::Call &) {
            // The request arrives while the third attempt is under way. That attempt still
            // finishes and is counted, but a fourth is not started.
            if (++n == 3)
                stop.cancel();
            return -1;
        };
        link.clear_calls();
        // Operations take no token as an argument. They find the one installed for their thread,
        // and this object removes it at the end of each pass.
        reg::ScopedCancel scope(stop);
        // A cancelled operation gives its ordinary failure form, so callers need no separate case
        // for it.
        EXPECT_TRUE(op.fails());
        EXPECT_EQ(link.calls().size(), 3u);
    }
}

// The flag is looked at between attempts and not before the first. An operation begun after a stop
// request can therefore still succeed, but it is never repeated.
TEST_F(RegistersTest, StopFlagAlreadySetStillMakesTheFirstAttempt)
{
    config::number_of_retries = 1000;
    CancelToken stop;
    stop.cancel();
    reg::ScopedCancel scope(stop);

    // A meter that answers still gives its value: the work in progress ends normally.
    link.holding[0] = 42;
    EXPECT_EQ(*reg::read_16(400001), 42);
    EXPECT_EQ(reg::write_discrete_16(7LL, 400001), WriteOutcome::sent);
    // One call for the read and one for the write, both successful in spite of the flag.
    EXPECT_EQ(link.calls().size(), 2u);

    link.clear_calls();
    link.silent = true;
    EXPECT_TRUE(reg::read_entry(400001, format_float2).is_error());
    EXPECT_EQ(reg::write_entry(1.5, 400001), WriteOutcome::failed);
    // Again one call each, this time because the flag forbids a second attempt after the failure.
    EXPECT_EQ(link.calls().size(), 2u);
}

// The link stays silent throughout, so the number of calls shows which flag is in force: 4 means
// full retries and 1 means cancelled.
TEST_F(RegistersTest, StopFlagBelongsToItsThreadAndScope)
{
    config::number_of_retries = 4;
    link.silent = true;
    CancelToken stop;
    stop.cancel();
    CancelToken other_stop;
    {
        reg::ScopedCancel scope(stop);
        // Another thread's reads keep their attempts.
        std::thread other([] { reg::read_16(400001); });
        // The thread must have ended before its calls are counted. Its four attempts show that the
        // flag set on this thread does not reach it.
        other.join();
        EXPECT_EQ(link.calls().size(), 4u);

        // An inner scope replaces the flag, and its end puts the outer one back.
        link.clear_calls();
        {
            // This token is not cancelled, so while it is installed the cancelled outer one has no
            // effect and the reads retry in full.
            reg::ScopedCancel inner(other_stop);
            reg::read_16(400001);
            EXPECT_EQ(link.calls().size(), 4u);
        }
        link.clear_calls();
        reg::read_16(400001);
        // A single attempt shows that the cancelled outer token is back in force.
        EXPECT_EQ(link.calls().size(), 1u);
    }
    // Out of every scope the thread retries in full again.
    link.clear_calls();
    // The token is still cancelled, but no scope installs it any more.
    reg::read_16(400001);
    EXPECT_EQ(link.calls().size(), 4u);
}

// Single-precision words as IEEE 754 defines them: sign, 8 exponent bits
// (bias 127), 23 fraction bits; the smallest denormal 2^-149 ~ 1.4013e-45,
// the largest finite float (2 - 2^-23) x 2^127 ~ 3.40282347e38.
TEST_F(RegistersTest, WriteEntryKeepsToTheSinglePrecisionRange)
{
    // The words are the float's bits, high half first. 1.5 has exponent 0, stored as 127, and a
    // top fraction bit of 1, which gives 0x3FC00000; for 0.1 the endless fraction is rounded up to
    // 0x3DCCCCCD. Two cases need care. "1e-400" is too small even for a double but is not a zero,
    // so it must be told apart from "0e-400". And 1e-45 is rejected although it lies nearer to the
    // smallest denormal than to zero, because the limit is the denormal itself.
    struct Case {
        WriteValue value;
        std::optional<std::vector<uint16_t>> words;  // nullopt: rejected, nothing sent
    } cases[] = {
        {QString("1.5"), std::vector<uint16_t>{0x3FC0, 0x0000}},
        {QString("0.1"), std::vector<uint16_t>{0x3DCC, 0xCCCD}},
        {QString("0"), std::vector<uint16_t>{0x0000, 0x0000}},
        {QString("-0"), std::vector<uint16_t>{0x0000, 0x0000}},  // a zero goes out as +0
        {QString("0e-400"), std::vector<uint16_t>{0x0000, 0x0000}},  // zero, whatever its exponent
        {QString("0.000e999"), std::vector<uint16_t>{0x0000, 0x0000}},
        // Tiny numbers: below the smallest denormal nothing is sent.
        {QString("1e-400"), std::nullopt},
        {QString("-1e-400"), std::nullopt},
        {QString("1e-320"), std::nullopt},
        {QString("1e-46"), std::nullopt},
        {QString("1e-45"), std::nullopt},
        {QString("1.4013e-45"), std::vector<uint16_t>{0x0000, 0x0001}},  // the smallest denormal
        {QString("-1.5e-45"), std::vector<uint16_t>{0x8000, 0x0001}},
        {QString("1.17549435e-38"), std::vector<uint16_t>{0x0080, 0x0000}},  // the smallest normal
        // Huge numbers: above the largest float nothing is sent.
        {QString("3.4028234e38"), std::vector<uint16_t>{0x7F7F, 0xFFFF}},
        {QString("-3.4028234e38"), std::vector<uint16_t>{0xFF7F, 0xFFFF}},
        {QString("3.4028236e38"), std::nullopt},
        {QString("1e39"), std::nullopt},
        {QString("1e309"), std::nullopt},
        {QString("1e400"), std::nullopt},
        {QString("-1e400"), std::nullopt},
        // Infinities and not-a-number never reach the meter.
        {QString("inf"), std::nullopt},
        {QString(" Infinity "), std::nullopt},
        {QString("-inf"), std::nullopt},
        {QString("nan"), std::nullopt},
        // Numbers the program holds follow the same range.
        {1.5, std::vector<uint16_t>{0x3FC0, 0x0000}},
        {1e-300, std::nullopt},
        {-1e300, std::nullopt},
        {16777217LL, std::vector<uint16_t>{0x4B80, 0x0000}},  // 2^24 + 1 rounds to 2^24
    };
    for (const Case &c : cases) {
        // The value may hold a text or a number, and only the text can name the case in a failure
        // message.
        SCOPED_TRACE(std::holds_alternative<QString>(c.value) ? std::get<QString>(c.value).toStdString()
                                                              : std::string("a number"));
        link.clear_calls();
        const WriteOutcome outcome = reg::write_entry(c.value, 400001);
        // For a value out of range both halves matter: the outcome says rejected, and no request
        // was recorded.
        if (!c.words) {
            EXPECT_EQ(outcome, WriteOutcome::rejected);
            EXPECT_TRUE(link.calls().empty());
            continue;
        }
        EXPECT_EQ(outcome, WriteOutcome::sent);
        const auto calls = link.calls_of("write_reg_entry");
        // With one attempt configured, an accepted value makes exactly one write, and its words
        // can then be compared.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].words, *c.words);
    }
}

}  // namespace
