// The device link library (c_files/main.so), loaded the way the program loads it,
// against the simulated meter on a pseudo-terminal.

#include "device_link.h"
#include "built_link.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the register, clock and open/close operations of the device link library from both ends:
// by the result code and words the caller gets, and by the requests the simulated meter logged. A
// test starts its own SimProcess, opens a link to it with open_link or build_server, and then
// calls operations through lib(). The open link is state held by the library and not by the test,
// so the Link fixture closes it after each one. The log helpers turn the meter's log into text
// that can be matched field by field, which shows the function, register and word order on the
// wire, or that nothing was sent at all.
DeviceLink &lib()
{
    return built_device_link();
}

constexpr uint32_t timeout_us = 200000;  // response timeout used throughout

// The response timeout goes in as whole seconds and the remaining microseconds: 200000 becomes 0
// and 200000, 3000000 becomes 3 and 0. Success says only that the port opened, not that a device
// answers at the address.
int open_link(const SimProcess &sim, int address = 1, uint32_t response_us = timeout_us)
{
    return lib().build_server(address, sim.link().c_str(), 115200, 'N', response_us / 1000000, response_us % 1000000, 0,
                              20000);
}

// The sim's request log with blanks removed, so fields can be matched as text.
std::vector<std::string> compact_log(const SimProcess &sim)
{
    std::vector<std::string> out;
    // Taken by value because the blanks are erased in place.
    for (std::string line : sim.log_lines()) {
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == ' '; }), line.end());
        out.push_back(line);
    }
    return out;
}

// True when `line` has the field `"name":value` (a whole value, not a prefix of one).
bool has_field(const std::string &line, const char *name, const std::string &value)
{
    const std::string text = std::string("\"") + name + "\":" + value;
    // A hit that is only the start of a longer value does not end the search. Looking for "addr":7
    // in a line with "addr":78 finds the text, sees the 8 after it and goes on from the next
    // character.
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
        const size_t end = at + text.size();
        if (end == line.size() || line[end] == ',' || line[end] == '}')
            return true;
    }
    return false;
}

// True when some request in the log has the given function, address and values.
bool logged(const SimProcess &sim, int fc, int addr, const std::string &values = {})
{
    // Function, address and values must all match in one and the same line. An empty values string
    // leaves the values unchecked, as the read checks do.
    for (const std::string &line : compact_log(sim)) {
        if (has_field(line, "fc", std::to_string(fc)) && has_field(line, "addr", std::to_string(addr)) &&
            (values.empty() || has_field(line, "values", values)))
            return true;
    }
    return false;
}

// One line with the quoted word "error" is enough. Tests ask this at their end, so that a request
// the meter found fault with shows even when the calls themselves gave the right results.
bool log_has_errors(const SimProcess &sim)
{
    for (const std::string &line : compact_log(sim))
        if (line.find("\"error\"") != std::string::npos)
            return true;
    return false;
}

struct Read {
    const char *name;
    std::function<int(uint16_t *, int)> op;
    // Number of 16-bit words the operation fills, so the caller's buffer must hold at least that
    // many.
    int width;
};

// The order is part of the contract, because the tests pick entries by index. Entries 0 to 2 read
// holding registers (function 3) and 3 to 5 input registers (function 4); 0 and 3 are the
// one-register reads used as the reference for the others. A new entry goes at the end, or the
// indexes in the case tables must change with it.
const std::vector<Read> &register_reads()
{
    static const std::vector<Read> reads = {
        {"read_discrete_output_type", [](uint16_t *b, int a) { return lib().read_discrete_output_type(b, a); }, 1},
        {"read_discrete_output_type32", [](uint16_t *b, int a) { return lib().read_discrete_output_type32(b, a); }, 2},
        {"read_reg_entry", [](uint16_t *b, int a) { return lib().read_reg_entry(b, a); }, 2},
        {"read_discrete_input", [](uint16_t *b, int a) { return lib().read_discrete_input(b, a); }, 1},
        {"read_discrete_input32", [](uint16_t *b, int a) { return lib().read_discrete_input32(b, a); }, 2},
        {"read_reg_entry_input", [](uint16_t *b, int a) { return lib().read_reg_entry_input(b, a); }, 2},
    };
    return reads;
}

class Link : public ::testing::Test {
protected:
    // Runs also after a failed ASSERT. The test's SimProcess is a local of the test body and is
    // gone by then, and closing a link that is already closed does no harm.
    void TearDown() override { lib().close_connection(); }
};

// --- reads --------------------------------------------------------------------

TEST_F(Link, ReadsGiveTheDeviceImage)
{
    // Holding 0 is the device address, holding 78 the configuration type,
    // input 26/27 the number of channels and the configuration index.
    SimProcess sim({"--address", "7", "--channels", "3", "--config", "5", "--config-type", "1", "--freeze"});
    ASSERT_EQ(open_link(sim, 7), 0);

    // Each two-register read must give register `address` in word 0 and
    // `address + 1` in word 1: the one-register read of the same table says what
    // they hold. -1 marks a word whose value the image does not fix.
    struct Case {
        // Index into register_reads().
        int read;
        int address;
        // Needs at least as many entries as the read has words, since the loop below indexes it up
        // to the width.
        std::vector<int> known;
        int fc;
    };
    // The pair reads are placed so that a known register falls on either word. Starting at 77, the
    // configuration type in register 78 must arrive as word 1; starting at 78, the same value must
    // arrive as word 0. Swapped words would fail one of the two.
    const std::vector<Case> cases = {
        {0, 0, {7}, 3},  {0, 78, {1}, 3},    {1, 77, {-1, 1}, 3}, {2, 78, {1, -1}, 3},
        {3, 26, {3}, 4}, {4, 26, {3, 5}, 4}, {5, 26, {3, 5}, 4},
    };
    for (const Case &c : cases) {
        const Read &r = register_reads()[c.read];
        const Read &single = register_reads()[c.fc == 3 ? 0 : 3];
        SCOPED_TRACE(std::string(r.name) + " @" + std::to_string(c.address));
        // Filled with values that differ from the known ones, so that a word the read never wrote
        // does not pass for an answer.
        uint16_t buf[2] = {0xDEAD, 0xBEEF};
        ASSERT_EQ(r.op(buf, c.address), 0);
        // Must come before the single reads below: the one for word 0 sends the same function and
        // address and would satisfy this check by itself.
        EXPECT_TRUE(logged(sim, c.fc, c.address));
        for (int k = 0; k < r.width; ++k) {
            uint16_t one = 0;
            ASSERT_EQ(single.op(&one, c.address + k), 0);
            EXPECT_EQ(buf[k], one) << "word " << k;
            if (c.known[k] >= 0) {
                EXPECT_EQ(buf[k], c.known[k]) << "word " << k;
            }
        }
    }
    EXPECT_FALSE(log_has_errors(sim));
}

// --- writes -------------------------------------------------------------------

TEST_F(Link, WritesReachTheDeviceInWordOrderAndReadBack)
{
    SimProcess sim({"--address", "1", "--freeze"});
    ASSERT_EQ(open_link(sim), 0);

    using WriteOp = std::function<int(const uint16_t *, int)>;
    // One write with its way back: the operation, the read that fetches the value again, and what
    // the meter should have logged. One word travels as function 6, two words as function 16.
    struct Case {
        const char *name;
        WriteOp write;
        int read;  // index into register_reads()
        int address;
        std::vector<uint16_t> words;
        int fc;
        const char *wire;  // values as the device received them
    };
    // The cases use separate registers (2000, 2002 and 2003, 2010 and 2011, 2004 and 2005, 65534
    // and 65535), so none can read back what another one left. The last pair is the highest that
    // fits the 16-bit register space.
    const std::vector<Case> cases = {
        {"write_discrete_output_type",
         [](const uint16_t *b, int a) { return lib().write_discrete_output_type(b, a); },
         0,
         2000,
         {300},
         6,
         "[300]"},
        {"write_discrete_output_type32",
         [](const uint16_t *b, int a) { return lib().write_discrete_output_type32(b, a); },
         1,
         2002,
         {1, 4464},
         16,
         "[1,4464]"},  // 70000, high word first
        {"write_discrete_output_type32 negative",
         [](const uint16_t *b, int a) { return lib().write_discrete_output_type32(b, a); },
         1,
         2010,
         {65535, 65534},
         16,
         "[65535,65534]"},  // -2
        {"write_reg_entry",
         [](const uint16_t *b, int a) { return lib().write_reg_entry(b, a); },
         2,
         2004,
         {16320, 0},
         16,
         "[16320,0]"},  // 1.5f
        {"write_reg_entry top",
         [](const uint16_t *b, int a) { return lib().write_reg_entry(b, a); },
         2,
         65534,
         {0x1234, 0xABCD},
         16,
         "[4660,43981]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.write(c.words.data(), c.address), 0);
        EXPECT_TRUE(logged(sim, c.fc, c.address, c.wire));

        uint16_t back[2] = {0, 0};
        ASSERT_EQ(register_reads()[c.read].op(back, c.address), 0);
        // Compares only the words that were written; after a one-word write, back[1] is just its
        // initial 0.
        EXPECT_EQ(std::vector<uint16_t>(back, back + c.words.size()), c.words);
        // A write and a pair read that both swapped the words would still agree with each other.
        // The one-register read settles it: after writing 70000 as {1, 4464} at 2002, register
        // 2003 must hold 4464.
        if (c.words.size() == 2) {  // word 0 is register `address`, word 1 the next
            uint16_t lo = 0;
            ASSERT_EQ(lib().read_discrete_output_type(&lo, c.address + 1), 0);
            EXPECT_EQ(lo, c.words[1]);
        }
    }
    EXPECT_FALSE(log_has_errors(sim));
}

TEST_F(Link, AddressesOutsideTheRegisterSpaceFailWithoutTraffic)
{
    SimProcess sim({"--address", "1", "--freeze"});
    // The link has to be open, because without one the same calls give -1 too and the test would
    // show nothing about the range.
    ASSERT_EQ(open_link(sim), 0);
    const uint16_t words[2] = {1, 2};
    uint16_t buf[2];
    EXPECT_EQ(lib().read_discrete_output_type(buf, -1), -1);
    EXPECT_EQ(lib().read_discrete_output_type(buf, 65536), -1);
    EXPECT_EQ(lib().read_reg_entry_input(buf, 65535), -1);  // would need register 65536
    EXPECT_EQ(lib().write_reg_entry(words, 65535), -1);
    // An empty log shows that the calls were refused before anything was sent, and also that
    // opening a link sends no request.
    EXPECT_TRUE(compact_log(sim).empty());
}

// --- clock --------------------------------------------------------------------

TEST_F(Link, ClockTimesAndModeUseTheirRegisters)
{
    SimProcess sim({"--address", "1", "--freeze"});
    ASSERT_EQ(open_link(sim), 0);

    const uint32_t times[3] = {1700000000u, 1698537600u, 1711846800u};
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        // Each time takes two holding registers, high word first, so the three start at 32768,
        // 32770 and 32772. For 1700000000 the words are 25939 and 61696.
        const int reg = 32768 + 2 * which;
        const uint16_t words[2] = {uint16_t(times[which] >> 16), uint16_t(times[which] & 0xFFFF)};
        ASSERT_EQ(lib().write_date(words, which), 0);
        EXPECT_TRUE(logged(sim, 16, reg, "[" + std::to_string(words[0]) + "," + std::to_string(words[1]) + "]"));

        uint16_t back[2] = {0, 0};
        ASSERT_EQ(lib().read_date(back, which), 0);
        EXPECT_TRUE(logged(sim, 3, reg));
        const uint32_t t = (uint32_t(back[0]) << 16) | back[1];
        if (which == 0) {  // the device clock may tick between the write and the read
            // The subtraction is unsigned, so this also rejects a clock that went back: one second
            // too early gives 4294967295, far above 5.
            EXPECT_LE(t - times[0], 5u);
        } else {
            EXPECT_EQ(t, times[which]);
        }
    }

    // Each mode differs from the one before it, so a write without effect would show in the read
    // back. The 99 below is none of them and reveals a read that left its buffer alone.
    for (uint16_t mode : {uint16_t(2), uint16_t(0), uint16_t(1)}) {
        ASSERT_EQ(lib().write_time_mode(&mode), 0);
        EXPECT_TRUE(logged(sim, 6, 64, "[" + std::to_string(mode) + "]"));
        uint16_t back = 99;
        ASSERT_EQ(lib().read_time_mode(&back), 0);
        EXPECT_EQ(back, mode);
    }

    // The log already holds the requests from above, so its length is compared instead of being
    // expected empty. The selectors -1 and 3 would work out to registers 32766 and 32774, which
    // are valid addresses, so the refusal has to come from a check of the selector itself.
    const size_t before = compact_log(sim).size();
    uint16_t buf[2] = {0, 0};
    for (int which : {-1, 3}) {
        EXPECT_EQ(lib().read_date(buf, which), -1);
        EXPECT_EQ(lib().write_date(buf, which), -1);
    }
    EXPECT_EQ(compact_log(sim).size(), before);
    EXPECT_FALSE(log_has_errors(sim));
}

// --- opening and closing --------------------------------------------------------

TEST_F(Link, BuildServerResults)
{
    SimProcess sim({"--address", "1", "--freeze"});
    char plain[] = "/tmp/ketran-link-plainXXXXXX";  // a file that is not a serial port
    // mkstemp writes the final name into the array, which is why plain is an array and not a
    // pointer to a literal. The file stays after close and is removed at the end.
    const int fd = mkstemp(plain);
    ASSERT_GE(fd, 0);
    close(fd);

    struct Case {
        const char *what;
        std::string port;
        int address;
        int expected;
    };
    // The order matters. The first failing case comes right after a successful open, so the read
    // that follows it can show that the earlier link was dropped as well.
    const std::vector<Case> cases = {
        {"simulated meter", sim.link(), 1, 0},
        {"again, replacing the open link", sim.link(), 1, 0},
        {"no such port", "/dev/ketran-no-such-tty", 1, -4},
        {"no such folder", "/nonexistent/ttyUSB0", 1, -4},
        {"not a serial port", plain, 1, -1},
        {"empty path", "", 1, -2},
        {"address 248", sim.link(), 248, -2},
        {"address 255", sim.link(), 255, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lib().build_server(c.address, c.port.c_str(), 115200, 'N', 0, timeout_us, 0, 20000), c.expected);
        // A failed open leaves no link behind, not even the one open before it.
        uint16_t v = 0;
        // Holding register 0 is the device address, so a working link gives 1. After a failed open
        // there is no link, and the read gives -1 whatever code the open returned.
        EXPECT_EQ(lib().read_discrete_output_type(&v, 0), c.expected == 0 ? 0 : -1);
        if (c.expected == 0) {
            EXPECT_EQ(v, 1);
        }
    }
    unlink(plain);
}

TEST_F(Link, PortWithoutAccess)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits do not stop root, EACCES cannot be produced";
    char path[] = "/tmp/ketran-link-lockedXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // With no permission bits even the owner cannot open the file. That must give -3, distinct
    // from the -4 of a path that does not exist.
    chmod(path, 0);
    EXPECT_EQ(lib().build_server(1, path, 115200, 'N', 0, timeout_us, 0, 20000), -3);
    unlink(path);
}

TEST_F(Link, EveryRegisterOperationFailsWithoutALink)
{
    SimProcess sim({"--address", "1", "--freeze"});
    // Opening and closing first makes the failures below those of a closed link, with a meter
    // still there that would log any request sent to it.
    ASSERT_EQ(open_link(sim), 0);
    ASSERT_EQ(lib().close_connection(), 0);

    uint16_t buf[2] = {1, 2};
    for (const Read &r : register_reads()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.op(buf, 0), -1);
    }
    EXPECT_EQ(lib().write_discrete_output_type(buf, 0), -1);
    EXPECT_EQ(lib().write_discrete_output_type32(buf, 0), -1);
    EXPECT_EQ(lib().write_reg_entry(buf, 0), -1);
    EXPECT_EQ(lib().read_date(buf, 0), -1);
    EXPECT_EQ(lib().write_date(buf, 0), -1);
    EXPECT_EQ(lib().read_time_mode(buf), -1);
    EXPECT_EQ(lib().write_time_mode(buf), -1);
    EXPECT_TRUE(compact_log(sim).empty());
    EXPECT_EQ(lib().close_connection(), 0);  // closing twice is harmless
}

// --- a device that does not answer ----------------------------------------------

TEST_F(Link, SilentDeviceFailsAfterTheResponseTimeout)
{
    struct Case {
        const char *what;
        std::vector<std::string> sim_args;
        int address;
    };
    const std::vector<Case> cases = {
        {"drops every request", {"--address", "1", "--drop", "1"}, 1},
        {"another slave address", {"--address", "1"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimProcess sim(c.sim_args);
        // Opening succeeds in both cases, since it asks nothing of the device; the silence shows
        // only at the first read. In the second round this call also replaces the link to the
        // previous meter, which has already ended.
        ASSERT_EQ(open_link(sim, c.address), 0);
        uint16_t buf[2];
        // Gives up; a hang is caught by the test's own time limit.
        EXPECT_EQ(lib().read_reg_entry(buf, 0), -1);
    }
}

TEST_F(Link, LinkRecoversAfterAFailedExchange)
{
    SimProcess sim({"--address", "1", "--freeze"});
    ASSERT_EQ(open_link(sim, 2), 0);  // nobody answers at 2
    uint16_t v = 0;
    EXPECT_EQ(lib().read_discrete_output_type(&v, 0), -1);
    // Same port and same meter, now at the address it answers to. Several reads in a row show that
    // the failed exchange left nothing behind that shifts later answers.
    ASSERT_EQ(open_link(sim, 1), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(lib().read_discrete_output_type(&v, 0), 0);
        EXPECT_EQ(v, 1);
    }
    EXPECT_FALSE(log_has_errors(sim));
}

// --- concurrency --------------------------------------------------------------

TEST_F(Link, ConcurrentCallersNeverInterleaveFrames)
{
    SimProcess sim({"--address", "1", "--channels", "4", "--freeze"});
    // A generous response timeout: on a loaded machine a late answer must not
    // count as a wrong one; interleaved frames show as CRC errors in the log.
    ASSERT_EQ(open_link(sim, 1, 3000000), 0);
    constexpr int rounds = 300;
    // Atomic because both threads add to it. Each thread counts a round at most once, as its
    // condition stops at the first failure.
    std::atomic<int> wrong{0};

    std::thread a([&] {  // two-register writes and reads on holding 3000
        for (int i = 0; i < rounds; ++i) {
            // The pair changes every round and always adds up to 65535, for example 5 and 65530,
            // so an answer from another round or with its words swapped does not match.
            const uint16_t w[2] = {uint16_t(i), uint16_t(65535 - i)};
            uint16_t r[2] = {0, 0};
            if (lib().write_reg_entry(w, 3000) != 0 || lib().read_reg_entry(r, 3000) != 0 || r[0] != w[0] ||
                r[1] != w[1])
                ++wrong;
        }
    });
    std::thread b([&] {  // one-register writes and reads on holding 4000, input reads
        for (int i = 0; i < rounds; ++i) {
            // Runs from 1 to 2094, so it never equals the 0 that r starts with. The input read
            // between write and read back mixes in another function code. This thread's registers
            // are apart from the other's, so a mismatch cannot come from the other thread's
            // writes.
            const uint16_t w = uint16_t(i * 7 + 1);
            uint16_t r = 0, channels = 0;
            if (lib().write_discrete_output_type(&w, 4000) != 0 || lib().read_discrete_input(&channels, 26) != 0 ||
                channels != 4 || lib().read_discrete_output_type(&r, 4000) != 0 || r != w)
                ++wrong;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(log_has_errors(sim));
}

TEST_F(Link, ReopeningWhileAnotherThreadReadsIsSafe)
{
    SimProcess sim({"--address", "1", "--freeze"});
    ASSERT_EQ(open_link(sim), 0);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};

    std::thread reader([&] {
        while (!done) {
            uint16_t v = 0;
            const int rc = lib().read_discrete_output_type(&v, 0);
            // A failed read must also leave v untouched; -1 together with a changed value counts
            // as wrong.
            if (!(rc == 0 && v == 1) && !(rc == -1 && v == 0))  // right, or a clean failure
                ++wrong;
        }
    });
    for (int i = 0; i < 50; ++i) {
        if (open_link(sim) != 0)
            ++wrong;
        // Closes after every tenth reopening, so the reader meets a missing link as well as a
        // replaced one. The last round (i = 49) closes too, which is why the link is opened once
        // more after the loop.
        if (i % 10 == 9)
            lib().close_connection();
    }
    ASSERT_EQ(open_link(sim), 0);
    for (int i = 0; i < 20; ++i) {  // the reader gets through on an open link
        uint16_t v = 0;
        if (lib().read_discrete_output_type(&v, 0) != 0 || v != 1)
            ++wrong;
    }
    // The reader loops until this is set. Joining it before wrong is checked makes sure its last
    // read is counted.
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(log_has_errors(sim));
}

}  // namespace
