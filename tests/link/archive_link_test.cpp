// read_archive of the device link library against the simulated meter: the
// function-65 frame both ways, record lengths, refusals and bad answers.

#include "device_link.h"
#include "built_link.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

DeviceLink &archive_lib()
{
    return built_device_link();
}

int open_archive_link(const SimProcess &sim, int address = 1)
{
    return archive_lib().build_server(address, sim.link().c_str(), 115200, 'N', 0, 200000, 0, 20000);
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Input register pair (high word first) as the meter shows it.
uint32_t read_input32(int address)
{
    uint16_t w[2] = {0, 0};
    EXPECT_EQ(archive_lib().read_discrete_input32(w, address), 0);
    return (uint32_t(w[0]) << 16) | w[1];
}

std::vector<uint8_t> date_key(uint32_t t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return {uint8_t(tm.tm_sec),  uint8_t(tm.tm_min),     uint8_t(tm.tm_hour),
            uint8_t(tm.tm_mday), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_year % 100)};
}

struct Answer {
    int result;
    std::vector<uint8_t> bytes;
};

Answer read(int archive, const std::vector<uint8_t> &key, int mode, int address = 1, size_t size = 67)
{
    const uint8_t a[2] = {uint8_t(archive >> 8), uint8_t(archive)};
    const uint8_t count[2] = {0, 1};
    Answer r{0, std::vector<uint8_t>(size, 0)};
    r.result = archive_lib().read_archive(a, count, key.data(), mode, r.bytes.data(), address);
    return r;
}

class ArchiveLink : public ::testing::Test {
protected:
    void TearDown() override { archive_lib().close_connection(); }
};

// The last record written to each interval archive comes back for its time:
// address, function 65, the record with that time at record offset 1.
TEST_F(ArchiveLink, IntervalRecordsByDate)
{
    SimProcess sim({"--freeze"});
    ASSERT_EQ(open_archive_link(sim), 0);
    struct Case {
        int archive;
        int last_write_reg;
        size_t size;
    };
    for (const Case &c : {Case{0, 32774, 67}, Case{1, 32776, 67}, Case{2, 32778, 67}, Case{3, 32780, 51}}) {
        SCOPED_TRACE("archive " + std::to_string(c.archive));
        const uint32_t last = read_input32(c.last_write_reg);
        const Answer a = read(c.archive, date_key(last), 1, 1, c.size);
        ASSERT_EQ(a.result, int(c.size));
        EXPECT_EQ(a.bytes[0], 1);
        EXPECT_EQ(a.bytes[1], 0x41);
        EXPECT_EQ(be32(&a.bytes[3]), last);
    }
    // The request as the meter saw it: archive 0 with the date key.
    bool seen = false;
    for (const std::string &line : sim.log_lines())
        seen |= line.find("\"fc\":65,\"archive\":0,\"key\":[") != std::string::npos;
    EXPECT_TRUE(seen);
}

// A slot after the last write holds no record: the empty-record time.
TEST_F(ArchiveLink, SlotAfterTheLastWriteIsEmpty)
{
    SimProcess sim({"--freeze"});
    ASSERT_EQ(open_archive_link(sim), 0);
    const uint32_t last = read_input32(32774);
    const Answer a = read(0, date_key(last + 7200), 1);
    ASSERT_EQ(a.result, 67);
    EXPECT_EQ(be32(&a.bytes[3]), 0x31910000u);
}

// Every log answers by entry number with a 67-byte buffer; entries past the
// end of a log are refused (-1) and the line serves the next request.
TEST_F(ArchiveLink, LogsByEntryNumberAndRefusals)
{
    SimProcess sim({"--freeze"});
    ASSERT_EQ(open_archive_link(sim), 0);
    for (int archive = 4; archive <= 14; ++archive) {
        SCOPED_TRACE("archive " + std::to_string(archive));
        EXPECT_EQ(read(archive, {0, 0}, 0).result, 67);
    }
    struct Case {
        int archive;
        int entry;
        int result;
    };
    for (const Case &c : {Case{13, 59, 67}, Case{13, 60, -1}, Case{4, 511, 67}, Case{4, 512, -1}, Case{14, 1, 67}}) {
        SCOPED_TRACE("archive " + std::to_string(c.archive) + " entry " + std::to_string(c.entry));
        EXPECT_EQ(read(c.archive, {uint8_t(c.entry >> 8), uint8_t(c.entry)}, 0).result, c.result);
    }
    // A key that does not fit the archive is refused too.
    EXPECT_EQ(read(0, {0, 0}, 0).result, -1);
    EXPECT_EQ(read(5, {0, 0}, 0).result, 67);
}

// The clearing commands (holding 400066 archives, 400067 logs) empty the
// records written so far; the archiving period register starts at 10 minutes.
TEST_F(ArchiveLink, ClearingEmptiesRecords)
{
    SimProcess sim({"--freeze"});
    ASSERT_EQ(open_archive_link(sim), 0);
    uint16_t period = 0;
    ASSERT_EQ(archive_lib().read_discrete_output_type(&period, 16387), 0);
    EXPECT_EQ(period, 9);
    const uint32_t last = read_input32(32774);
    auto time_of = [](const Answer &a) { return be32(&a.bytes[3]); };
    ASSERT_EQ(time_of(read(0, date_key(last), 1)), last);
    ASSERT_NE(time_of(read(14, {0, 0}, 0)), 0x31910000u);

    const uint16_t one = 1;
    ASSERT_EQ(archive_lib().write_discrete_output_type(&one, 66), 0);  // logs only
    EXPECT_EQ(time_of(read(14, {0, 0}, 0)), 0x31910000u);
    EXPECT_EQ(time_of(read(0, date_key(last), 1)), last);
    ASSERT_EQ(archive_lib().write_discrete_output_type(&one, 65), 0);  // archives
    EXPECT_EQ(time_of(read(0, date_key(last), 1)), 0x31910000u);
    EXPECT_EQ(time_of(read(1, date_key(read_input32(32776)), 1)), 0x31910000u);
    // The commands read back 0.
    uint16_t cmd = 1;
    ASSERT_EQ(archive_lib().read_discrete_output_type(&cmd, 65), 0);
    EXPECT_EQ(cmd, 0);
}

// Failures: no link, bad arguments, a meter at another address (silence),
// corrupted answers (bad CRC).
TEST_F(ArchiveLink, FailuresAreMinusOne)
{
    EXPECT_EQ(read(4, {0, 0}, 0).result, -1);  // no link open
    {
        SimProcess sim({"--freeze"});
        ASSERT_EQ(open_archive_link(sim), 0);
        EXPECT_EQ(read(4, {0, 0}, 2).result, -1);       // no such mode
        EXPECT_EQ(read(4, {0, 0}, 0, 248).result, -1);  // no such address
        EXPECT_EQ(read(4, {0, 0}, 0, 2).result, -1);    // nobody answers at 2
        EXPECT_EQ(read(4, {0, 0}, 0, 1).result, 67);    // the line recovered
    }
    {
        SimProcess sim({"--freeze", "--corrupt", "1"});
        ASSERT_EQ(open_archive_link(sim), 0);
        EXPECT_EQ(read(4, {0, 0}, 0).result, -1);
    }
}

}  // namespace
