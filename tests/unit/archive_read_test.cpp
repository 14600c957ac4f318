// The one archive read loop of the window and ketran-cli, and the one retry
// loop of every exchange, over a fake link.
#include "archive_read.h"
#include "config.h"
#include "fake_link.h"
#include "registers.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Scripts the outcomes of exchanges and counts how many are made, first for reg::with_attempts
// alone and then for ArchiveRead over a FakeLink. The read asks for record 0 upward, hands each
// answer to a callback and gives up at the first record that stays unread after its attempts, or
// once its token is cancelled. The call counts depend on config::number_of_retries, which the
// fixture sets to 3.
archives::ReadJob entries(int64_t count)
{
    archives::ReadJob job;
    job.archive = 14;  // mode changes, by entry number
    job.mode = 0;
    job.count = count;
    return job;
}

TEST(RetryLoop, EndsAtSuccessAtAFailedPortAtAStopAndAtACancel)
{
    struct Case {
        const char *what;
        std::vector<int> results;
        size_t calls;
        int last;
    } cases[] = {
        {"success at the second", {-1, 0}, 2, 0},
        {"a positive count is a success", {-1, 67}, 2, 67},
        {"port gone", {-1, -5}, 2, -5},
        {"timeouts only", {-1}, 4, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t n = 0;
        // The last result repeats once the list runs out: for {-1} the index stays 0 and four
        // attempts give -1 four times, while {-1, -5} ends at the second call although two
        // attempts are left.
        const int last = reg::with_attempts([&] { return c.results[std::min(n++, c.results.size() - 1)]; }, 4);
        EXPECT_EQ(n, c.calls);
        EXPECT_EQ(last, c.last);
    }
    // A cancel of the thread's token ends the attempts after a failed one.
    CancelToken stop;
    reg::ScopedCancel scope(stop);
    size_t n = 0;
    reg::with_attempts(
        [&] {
            // Cancelled inside the second attempt, which still counts; of the ten allowed, a third
            // would make n 3.
            if (++n == 2)
                stop.cancel();
            return -1;
        },
        10);
    EXPECT_EQ(n, 2u);
    // A cancelled token makes no attempt at all.
    CancelToken cancel;
    cancel.cancel();
    n = 0;
    // An attempt would return 0, a success, so -1 can only come from with_attempts itself.
    EXPECT_EQ(reg::with_attempts([&] { return int(++n) * 0; }, 10, cancel), -1);
    EXPECT_EQ(n, 0u);
}

class ArchiveReadLoop : public ::testing::Test {
protected:
    void SetUp() override { config::number_of_retries = 3; }
    FakeLink link;
};

TEST_F(ArchiveReadLoop, ReadsInOrderWithProgressAndStopsAtTheFirstRecordNotRead)
{
    // Entries 0-4 answer, 5 never does.
    link.archive_records = [](int, const std::vector<uint8_t> &key, int) -> std::optional<std::vector<uint8_t>> {
        // The entry number is two bytes, high byte first: {0, 5} is entry 5, the first without an
        // answer.
        const int entry = key[0] << 8 | key[1];
        if (entry >= 5)
            return std::nullopt;
        return std::vector<uint8_t>(65, uint8_t(entry));
    };
    archives::ArchiveRead read(entries(10), 7);
    std::vector<int> percents;
    std::vector<int64_t> ks;
    EXPECT_FALSE(read.run(
        link, CancelToken::never(), [&](int p) { percents.push_back(p); },
        [&](int64_t k, std::vector<uint8_t> answer) {
            ks.push_back(k);
            EXPECT_EQ(answer.size(), 67u);
            EXPECT_EQ(answer[2], uint8_t(k));
        }));
    EXPECT_EQ(ks, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(read.read(), 5);
    // One 0 at the start, then one value per record read: five of ten records end at 50, and the
    // failed record adds none.
    EXPECT_EQ(percents, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    // Entry 5 had its three attempts, at the meter's address.
    const auto calls = link.calls();
    // Five answered entries take one call each and entry 5 takes three: 5 + 3 = 8.
    ASSERT_EQ(calls.size(), 8u);
    for (const auto &c : calls)
        EXPECT_EQ(c.address, 7);
}

TEST_F(ArchiveReadLoop, ACancelledReadSendsNothingMore)
{
    link.archive_records = [](int, const std::vector<uint8_t> &, int) {
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(65, 1));
    };
    CancelToken cancel;
    archives::ArchiveRead read(entries(100), 1);
    int answers = 0;
    read.run(link, cancel, {}, [&](int64_t, std::vector<uint8_t>) {
        // The token is cancelled while the third answer is being handled, so it must be looked at
        // before the fourth record is asked for.
        if (++answers == 3)
            cancel.cancel();
    });
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(link.calls().size(), 3u);
    EXPECT_FALSE(read.complete());
}

TEST(ArchiveReadLoopDecode, RecordKIsLineKPlusOne)
{
    std::vector<uint8_t> answer(67, 0);
    const archives::DecodedRecord d = archives::decode_record(entries(10), 4, answer, false);
    EXPECT_EQ(d.line.cells.value(0), archive::decode_line(14, answer, 5).cells.value(0));
    EXPECT_FALSE(d.record);
}

}  // namespace
