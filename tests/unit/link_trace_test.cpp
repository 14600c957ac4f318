// The traffic trace: frames in words, and the ring of the last frames.

#include "link_trace.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using link_trace::Frame;

// Fills in a frame by hand. The defaults suit a request, which has no answer time; an answer that
// failed passes its outcome, and a timeout passes no bytes.
Frame frame(link_trace::Direction d, std::initializer_list<uint8_t> bytes, link_trace::Outcome o = link_trace::ok,
            uint32_t us = 0)
{
    Frame f;
    f.direction = d;
    f.bytes = bytes;
    f.outcome = o;
    f.answer_us = us;
    return f;
}

// CRC bytes are not looked at by the decoder; the frames below carry real ones
// where known and zeros elsewhere.
struct DecodeCase {
    // An answer with no bytes and outcome ok means there is nothing to decode. A timeout has no
    // bytes either, but its outcome sets it apart, so it is still checked.
    const char *what;
    Frame request;
    Frame answer;  // empty bytes: the request alone
    const char *request_text;
    const char *answer_text;
};

TEST(LinkTraceDecode, FramesInWords)
{
    using link_trace::answer;
    using link_trace::request;
    // A reference is the register plus 400001, or plus 300001 for function 4: 0x0040 gives 400065
    // and 0x8000 gives 432769. Two registers are also shown as one 32-bit value with the high word
    // first: 0x4120 and 0x0000 are 16672 and 0, together 0x41200000. An exception answer has the
    // top bit of the function set, so 0x83 still reads as function 03, and the byte after it is
    // the exception code.
    const DecodeCase cases[] = {
        {"holding read of one register 64 (reference 400065)",
         frame(request, {0x01, 0x03, 0x00, 0x40, 0x00, 0x01, 0x85, 0xDE}),
         frame(answer, {0x01, 0x03, 0x02, 0x00, 0x02, 0x39, 0x85}), "03 чтение 400065, 1 рег.", "03 400065, 1 рег.: 2"},
        {"input read of two registers: 0x41200000 is the float 10",
         frame(request, {0x01, 0x04, 0x00, 0x10, 0x00, 0x02, 0, 0}),
         frame(answer, {0x01, 0x04, 0x04, 0x41, 0x20, 0x00, 0x00, 0, 0}), "04 чтение 300017, 2 рег.",
         "04 300017, 2 рег.: 16672 0 (32 бит 1092616192; float 10)"},
        {"write of one register", frame(request, {0x01, 0x06, 0x00, 0x40, 0x00, 0x01, 0, 0}),
         frame(answer, {0x01, 0x06, 0x00, 0x40, 0x00, 0x01, 0, 0}), "06 запись 400065 = 1", "06 400065 записано"},
        {"write of two registers, clock 32768: -1.5 is 0xBFC00000",
         frame(request, {0x01, 0x10, 0x80, 0x00, 0x00, 0x02, 0x04, 0xBF, 0xC0, 0x00, 0x00, 0, 0}),
         frame(answer, {0x01, 0x10, 0x80, 0x00, 0x00, 0x02, 0, 0}),
         "16 запись 432769, 2 рег. = 49088 0 (32 бит 3217031168; float -1.5)", "16 432769 записано"},
        {"exception answer to a read", frame(request, {0x01, 0x03, 0x00, 0x40, 0x00, 0x01, 0, 0}),
         frame(answer, {0x01, 0x83, 0x02, 0, 0}, link_trace::exception), "03 чтение 400065, 1 рег.",
         "03 400065 исключение 2"},
        {"timeout: no bytes, the request's reference", frame(request, {0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0, 0}),
         frame(answer, {}, link_trace::timeout), "04 чтение 300001, 1 рег.", "04 300001"},
        {"identification", frame(request, {0x01, 0x11, 0xC0, 0x2C}),
         frame(answer, {0x01, 0x11, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}),
         "17 идентификация", "17 идентификация, 19 байт"},
        {"archive record", frame(request, {0x01, 0x41, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0, 0}), Frame{},
         "65 архив 2", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A request describes itself, so no partner frame is passed.
        EXPECT_EQ(link_trace::decode(c.request, nullptr), QString::fromUtf8(c.request_text));
        if (!c.answer.bytes.empty() || c.answer.outcome != link_trace::ok) {
            // The answer to a read carries neither its register nor, after a timeout, any bytes at
            // all. The reference in the text therefore has to come from the request passed along.
            EXPECT_EQ(link_trace::decode(c.answer, &c.request), QString::fromUtf8(c.answer_text));
        }
    }
}

TEST(LinkTraceDecode, OutcomeTextsAndHex)
{
    EXPECT_EQ(link_trace::outcome_text(frame(link_trace::answer, {}, link_trace::timeout)), QStringLiteral("таймаут"));
    EXPECT_EQ(link_trace::outcome_text(frame(link_trace::answer, {1, 2, 3}, link_trace::crc_error)),
              QStringLiteral("ошибка CRC"));
    // The code is taken from the third byte of the frame, here 4, while the outcome decides which
    // text is used.
    EXPECT_EQ(link_trace::outcome_text(frame(link_trace::answer, {1, 0x83, 4, 0, 0}, link_trace::exception)),
              QStringLiteral("исключение 4"));
    EXPECT_EQ(link_trace::hex({0x01, 0xAB, 0x0F}), QStringLiteral("01 AB 0F"));
}

// Two kinds of state are checked against each other: the ring, which forgets old frames, and the
// counters, which must not.
TEST(LinkTraceRing, KeepsTheLastFramesAndCountsEveryOne)
{
    link_trace::TraceRing ring(4);
    const uint8_t req[] = {0x01, 0x03, 0x00, 0x40, 0x00, 0x01, 0, 0};
    // Three exchanges: ok in 2 ms, a timeout, a CRC error in 6 ms, then an exception in 1 ms.
    const struct {
        link_trace::Outcome outcome;
        uint32_t us;
    } answers[] = {{link_trace::ok, 2000},
                   {link_trace::timeout, 80000},
                   {link_trace::crc_error, 6000},
                   {link_trace::exception, 1000}};
    // append reports what it pushed out. Eight frames go into a ring of four, so the last four
    // calls add up to 4.
    std::size_t dropped = 0;
    for (const auto &a : answers) {
        dropped += ring.append(frame(link_trace::request, {req[0], req[1], req[2], req[3], req[4], req[5], 0, 0}));
        dropped += ring.append(frame(link_trace::answer, {0x01, 0x03, 0x02, 0x00, 0x07, 0, 0}, a.outcome, a.us));
    }
    EXPECT_EQ(dropped, 4u);
    ASSERT_EQ(ring.size(), 4u);
    // Numbering starts at 0 and goes on across dropped frames, and index 0 is the oldest one kept.
    // Frames 4 to 7 remain, so index 1 is frame 5, the answer of the exchange with the CRC error.
    EXPECT_EQ(ring.at(0).seq, 4u);
    EXPECT_EQ(ring.at(3).seq, 7u);
    EXPECT_EQ(ring.at(1).frame.outcome, link_trace::crc_error);

    // Just two requests are still in the ring at this point, but all four are counted: the
    // counters cover dropped frames too.
    const auto &c = ring.counters();
    EXPECT_EQ(c.requests, 4u);
    EXPECT_EQ(c.timeouts, 1u);
    EXPECT_EQ(c.crc_errors, 1u);
    EXPECT_EQ(c.exceptions, 1u);
    EXPECT_DOUBLE_EQ(c.mean_answer_ms(), 3.0);  // (2 + 6 + 1) / 3: the timeout is no answer time
    // The answer with the CRC error counts as an answer time, since bytes did arrive. The 80 ms of
    // the timeout would be the worst figure if it were let in.
    EXPECT_DOUBLE_EQ(c.worst_answer_ms(), 6.0);

    // Clearing resets the counters together with the frames, so the statistics start afresh.
    ring.clear();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.counters().requests, 0u);
}

TEST(LinkTraceQueue, RecordsOnlyWhileCollecting)
{
    // The queue and its switch are shared by the whole process. Switching off and taking what is
    // there removes anything left by an earlier test, which would otherwise be counted here.
    link_trace::set_enabled(false);
    link_trace::take();
    const uint8_t id[] = {0x01, 0x11, 0xC0, 0x2C};
    // A frame recorded while collecting is off is dropped for good, not kept for a later take.
    link_trace::record(link_trace::request, id, 4, link_trace::ok, 0);
    EXPECT_TRUE(link_trace::take().empty());

    link_trace::set_enabled(true);  // no device link: collecting still runs for identification
    link_trace::record(link_trace::request, id, 4, link_trace::ok, 0);
    // hook takes the direction as a plain number, and 1 must arrive as an answer. Length 0 means
    // the pointer contributes no bytes, as in a timeout.
    link_trace::hook(1, id, 0, link_trace::timeout, 0);
    const auto frames = link_trace::take();
    // Switched off before the checks: an ASSERT that fails leaves the test at once and would
    // otherwise leave collecting on for the tests that follow.
    link_trace::set_enabled(false);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>(id, id + 4));
    EXPECT_EQ(frames[1].direction, link_trace::answer);
    EXPECT_EQ(frames[1].outcome, link_trace::timeout);
}

}  // namespace
