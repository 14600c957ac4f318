// Talks Modbus RTU to ketran-sim over its pty with a raw serial client.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <cstdio>
#include <fstream>
#include <map>

#include "sim_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Computes the Modbus CRC over the first `n` bytes, starting from 0xFFFF and using the reflected
// polynomial 0xA001. Taking `n` apart from the size lets `with_crc()` run over a whole frame and
// `crc_valid()` leave out the two check bytes at its end.
std::uint16_t crc16(const Bytes &b, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= b[i];
        // Bits leave at the low end, and the polynomial is applied only when the bit shifted out
        // was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

Bytes with_crc(Bytes b)
{
    const auto crc = crc16(b, b.size());
    // The CRC goes out low byte first, the reverse of the register values: for the bytes 01 11 it
    // is 0x2CC0, sent as C0 2C.
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

bool crc_valid(const Bytes &b)
{
    // Slave, function and two CRC bytes are the least a frame can have. The check also keeps the
    // size subtractions below from wrapping around.
    if (b.size() < 4)
        return false;
    const auto crc = crc16(b, b.size() - 2);
    return b[b.size() - 2] == (crc & 0xFF) && b[b.size() - 1] == (crc >> 8);
}

// Splits a value into two bytes, high byte first, the order of addresses, counts and register
// values in a frame.
Bytes u16(std::uint16_t v)
{
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Builds the 8-byte frame shared by the reads and the single write: `a` is the address, `b` the
// register count for functions 3 and 4 or the value for function 6.
Bytes request(std::uint8_t slave, std::uint8_t fc, std::uint16_t a, std::uint16_t b)
{
    Bytes r{slave, fc};
    for (auto x : u16(a))
        r.push_back(x);
    for (auto x : u16(b))
        r.push_back(x);
    return with_crc(r);
}

// Builds a function 16 frame: address, register count, byte count, then the values. The byte count
// is a single byte, so the list may hold at most 127 values; 128 would wrap it to 0.
Bytes write_multiple(std::uint8_t slave, std::uint16_t addr, const std::vector<std::uint16_t> &v)
{
    Bytes r{slave, 16};
    for (auto x : u16(addr))
        r.push_back(x);
    for (auto x : u16(static_cast<std::uint16_t>(v.size())))
        r.push_back(x);
    r.push_back(static_cast<std::uint8_t>(2 * v.size()));
    for (auto w : v)
        for (auto x : u16(w))
            r.push_back(x);
    return with_crc(r);
}

class Port {
public:
    explicit Port(const std::string &path)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. Raw mode, set
        // next, stops the terminal layer from echoing or translating bytes, which would damage
        // binary frames, and the flush drops whatever was left from before.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~Port() { ::close(fd_); }

    // Sends `req` and collects up to `want` bytes, giving up after `timeout_ms`.
    Bytes exchange(const Bytes &req, std::size_t want, int timeout_ms = 1000)
    {
        // A failed or short write gives the same empty result as silence from the meter.
        if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
            return {};
        Bytes got;
        // The deadline covers the whole answer. The time left is worked out anew before each poll,
        // so bytes trickling in cannot stretch it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            std::uint8_t buf[256];
            // Reads no more than is still wanted. Bytes beyond `want` stay in the port and would
            // turn up in the next exchange, so `want` should be the full length of the expected
            // answer.
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // Register values of an FC3/FC4 read; fails the test on a bad answer.
    std::vector<std::uint16_t> read(std::uint8_t fc, std::uint16_t addr, std::uint16_t count, std::uint8_t slave = 1)
    {
        // Slave, function, byte count and CRC make 5 bytes, plus 2 for each register: 32 registers
        // give 69.
        const Bytes ans = exchange(request(slave, fc, addr, count), 5u + 2u * count);
        EXPECT_EQ(ans.size(), 5u + 2u * count);
        EXPECT_TRUE(crc_valid(ans));
        std::vector<std::uint16_t> v;
        // The size is part of the loop condition, so an answer of the wrong length gives an empty
        // vector instead of reading out of bounds.
        for (std::size_t i = 0; ans.size() == 5u + 2u * count && i < count; ++i)
            v.push_back(static_cast<std::uint16_t>(ans[3 + 2 * i] << 8 | ans[4 + 2 * i]));
        return v;
    }

private:
    int fd_ = -1;
};

std::int32_t i32(const std::vector<std::uint16_t> &v, std::size_t at)
{
    // `at()` throws when a read came back short, which gtest reports as a failure of that one
    // test.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.at(at)) << 16 | v.at(at + 1));
}
float f32(const std::vector<std::uint16_t> &v, std::size_t at)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(i32(v, at)));
}

// Looks for a log line equal to `text` as a whole; a part of a line does not count.
bool log_has(const SimProcess &sim, const std::string &text)
{
    for (const auto &l : sim.log_lines())
        if (l == text)
            return true;
    return false;
}

constexpr int kSilentMs = 250;  // no answer expected within this

TEST(SimTest, IdentificationRegistersFollowOptions)
{
    SimProcess sim(
        {"--address", "7", "--channels", "3", "--config", "5", "--config-type", "1", "--work-mode", "2", "--freeze"});
    Port port(sim.link());
    struct Case {
        std::uint8_t fc;
        std::uint16_t addr;
        std::uint16_t want;
    };
    // Addresses here are the zero-based ones of the protocol, so 0 is reference 400001. All reads
    // go to slave 7, which already shows that the address option took effect.
    for (const Case &c : {Case{3, 0, 7}, Case{3, 1, 4}, Case{3, 2, 50}, Case{4, 26, 3}, Case{4, 27, 5}, Case{3, 78, 1},
                          Case{4, 31, 2}, Case{3, 64, 1}}) {
        EXPECT_EQ(port.read(c.fc, c.addr, 1, 7), std::vector<std::uint16_t>{c.want})
            << "fc " << int(c.fc) << " addr " << c.addr;
    }
    const auto computers = port.read(4, 32770, 4, 7);
    EXPECT_EQ(i32(computers, 0), 20241);
    EXPECT_EQ(i32(computers, 2), 311);
    EXPECT_TRUE(log_has(sim, R"({"fc":3,"addr":0,"count":1,"values":[7]})"));
}

TEST(SimTest, ReportServerIdGivesCp1251Name)
{
    struct Case {
        std::vector<std::string> args;
        Bytes name;
    };
    // The name field is 18 bytes: the default is filled up with spaces and the longer one is cut.
    // The second name also has Ё, ё and №, whose CP1251 codes lie outside the run from 0xC0 to
    // 0xFF that holds the other Russian letters.
    const Case cases[] = {
        {{}, {0xCA, 0xC5, 0xD2, 0xD0, 0xC0, 0xCD, ' ', 0xCE, 0xCB, 0xCC, 0xC8, '-', '7', ' ', ' ', ' ', ' ', ' '}},
        {{"--name", "Ёж-2 №5 ёлка абвгдежзий"},
         {0xA8, 0xE6, '-', '2', ' ', 0xB9, '5', ' ', 0xB8, 0xEB, 0xEA, 0xE0, ' ', 0xE0, 0xE1, 0xE2, 0xE3, 0xE4}},
    };
    for (const auto &c : cases) {
        SimProcess sim(c.args);
        Port port(sim.link());
        // The request carries its CRC as fixed bytes, so it does not depend on `with_crc()`.
        // Asking for 30 bytes when 24 are due makes the exchange wait out its 300 ms and catch
        // anything sent in excess.
        const Bytes ans = port.exchange({0x01, 0x11, 0xC0, 0x2C}, 30, 300);
        ASSERT_EQ(ans.size(), 24u);
        // The byte count 19 covers the 18 characters of the name and the 0xFF after it.
        EXPECT_EQ(Bytes(ans.begin(), ans.begin() + 3), (Bytes{1, 17, 19}));
        EXPECT_EQ(Bytes(ans.begin() + 3, ans.begin() + 21), c.name);
        EXPECT_EQ(ans[21], 0xFF);
        EXPECT_TRUE(crc_valid(ans));
    }
}

TEST(SimTest, ForeignAddressAndBadCrcGetNoAnswerAndLineResyncs)
{
    SimProcess sim({"--freeze"});
    Port port(sim.link());
    EXPECT_TRUE(port.exchange(request(2, 3, 0, 1), 7, kSilentMs).empty());
    Bytes bad = request(1, 3, 0, 1);
    // Changing the last byte spoils only the CRC; address and function stay those of a request
    // that would be answered.
    bad.back() ^= 0x5A;
    EXPECT_TRUE(port.exchange(bad, 7, kSilentMs).empty());
    EXPECT_TRUE(port.exchange({0x01, 0x03, 0x00}, 7, kSilentMs).empty());  // cut short
    // The wait after the cut frame leaves silence on the line, so the meter has to drop those
    // three bytes and take this request as a new one.
    EXPECT_EQ(port.read(3, 0, 1), std::vector<std::uint16_t>{1});
    EXPECT_TRUE(log_has(sim, R"({"error":"crc"})"));
}

TEST(SimTest, RefusedRequestsGetExceptions)
{
    SimProcess sim({"--freeze"});
    Port port(sim.link());
    struct Case {
        Bytes req;
        std::uint8_t code;
    };
    // Codes are those of Modbus: 1 for an unknown function, 2 for a bad address, 3 for a bad
    // value. Reading or writing two registers from 65535 on would need address 65536, hence code
    // 2.
    const Case cases[] = {
        {with_crc({1, 7}), 1},                                     // unknown function
        {with_crc({1, 0x41, 0, 4, 0, 1, 2, 0}), 2},                // archive: entry 512 is past the log's end
        {with_crc({1, 0x41, 0, 0, 0, 1, 0, 0, 0, 32, 1, 23}), 3},  // archive: day 32
        {request(1, 3, 0, 0), 3},                                  // count 0
        {request(1, 4, 0, 126), 3},                                // count above 125
        {request(1, 4, 65535, 2), 2},                              // beyond the last register
        {request(1, 6, 64, 3), 3},                                 // switching mode outside 0..2
        {write_multiple(1, 65535, {1, 2}), 2},
    };
    for (const auto &c : cases) {
        const Bytes ans = port.exchange(c.req, 5, 500);
        ASSERT_EQ(ans.size(), 5u) << "function " << int(c.req[1]);
        // An exception repeats the function with its top bit set, so 3 comes back as 0x83.
        EXPECT_EQ(ans[1], c.req[1] | 0x80);
        EXPECT_EQ(ans[2], c.code) << "function " << int(c.req[1]);
        EXPECT_TRUE(crc_valid(ans));
    }
    EXPECT_EQ(port.read(3, 64, 1), std::vector<std::uint16_t>{1});  // mode unchanged
}

TEST(SimTest, VolumeResetZeroesVolumesOfEveryChannel)
{
    SimProcess sim({"--freeze"});
    Port port(sim.link());
    auto volumes = [&] {
        std::vector<std::uint16_t> all;
        for (std::uint16_t k = 0; k < 4; ++k) {
            // Four 32-bit volumes take 8 registers per channel, and the channel blocks are 32
            // apart.
            const auto v = port.read(4, 32810 + 32 * k, 8);
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    };
    const auto before = volumes();
    ASSERT_EQ(before.size(), 32u);
    EXPECT_GT(i32(before, 0), 0);  // the meter starts with counted totals
    // A single write is acknowledged by an exact echo of the request, so the same frame serves as
    // the expected answer.
    EXPECT_EQ(port.exchange(request(1, 6, 82, 1), 8), request(1, 6, 82, 1));
    EXPECT_EQ(volumes(), std::vector<std::uint16_t>(32, 0));
}

TEST(SimTest, LiveValuesOnlyForPresentChannels)
{
    SimProcess sim({"--channels", "2", "--freeze"});
    Port port(sim.link());
    const auto sound = port.read(4, 49544, 8);
    // Each channel's float takes two words, so indexes 4 and 6 are channels 3 and 4, which this
    // meter does not have.
    EXPECT_NEAR(f32(sound, 0), 1.48, 0.01);
    EXPECT_NEAR(f32(sound, 2), 1.48, 0.01);
    EXPECT_EQ(f32(sound, 4), 0.0f);
    EXPECT_EQ(f32(sound, 6), 0.0f);
    EXPECT_GT(f32(port.read(4, 49576, 2), 0), 0.0f);  // channel 1 flows forward
}

TEST(SimTest, ClockStartsAtLocalTimeTicksAndCanBeSet)
{
    SimProcess sim;
    Port port(sim.link());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto t0 = i32(port.read(3, 32768, 2), 0);
    // The clock holds local time as seconds, so the zone's offset is added to UTC: at UTC+3 it
    // runs 10800 ahead. Five seconds allow for the time the simulator takes to start.
    EXPECT_NEAR(t0, static_cast<double>(now + local.tm_gmtoff), 5);
    // Longer than a second, so a clock of whole seconds must have moved on by at least one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_GT(i32(port.read(3, 32768, 2), 0), t0);

    const std::int32_t set = 1700000000;
    // 1700000000 splits into 25939 and 61696. The braces accept these only because `set` is a
    // compile-time constant; a value known at run time would need casts.
    const auto req = write_multiple(1, 32768, {set >> 16, set & 0xFFFF});
    EXPECT_EQ(port.exchange(req, 8).size(), 8u);
    EXPECT_NEAR(i32(port.read(3, 32768, 2), 0), set, 2);
}

TEST(SimTest, NewAddressTakesEffectAfterTheReplyAndPortReopens)
{
    SimProcess sim({"--freeze"});
    {
        Port port(sim.link());
        // The echo still carries address 1, the one the request was sent to. The inner scope then
        // closes the port, so the checks below also cover opening the link again.
        EXPECT_EQ(port.exchange(request(1, 6, 0, 9), 8), request(1, 6, 0, 9));
    }
    Port port(sim.link());
    EXPECT_TRUE(port.exchange(request(1, 3, 0, 1), 7, kSilentMs).empty());
    EXPECT_EQ(port.read(3, 0, 1, 9), std::vector<std::uint16_t>{9});
}

// Milliseconds a line at `baud` takes for `n` characters of 10 bits.
double line_ms(double n, int baud)
{
    // Ten bits are a start bit, eight data bits and a stop bit. At 4800 bit/s, 8 characters take
    // about 16.7 ms.
    return n * 10.0 * 1000.0 / baud;
}

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// With --line-baud an answer comes no earlier than a line would carry it: the
// request, 3.5 characters of silence, the answer; and a request sent at once
// after an answer waits out the 3.5 characters of silence after it first. At
// 4800 bit/s a character takes 2.08 ms, far above what the pty itself takes.
TEST(SimTest, AnswersComeNoEarlierThanTheLineCarriesThem)
{
    constexpr int baud = 4800;
    SimProcess sim({"--freeze", "--line-baud", std::to_string(baud)});
    Port port(sim.link());
    struct Case {
        const char *what;
        Bytes req;
        std::size_t answer;
    };
    const Case cases[] = {
        {"one holding register", request(1, 3, 0, 1), 7},
        {"32 holding registers", request(1, 3, 0, 32), 69},
        {"identification", with_crc({1, 17}), 24},
        {"refused read of no registers", request(1, 4, 0, 0), 5},
    };
    const auto start = std::chrono::steady_clock::now();
    double line = 0;  // ms from the first request to the end of the last answer, back to back
    // The second round puts the first request right behind the last answer of the first one, so
    // the refused read is followed by another request too.
    for (int round = 0; round < 2; ++round)
        for (const Case &c : cases) {
            const auto sent = std::chrono::steady_clock::now();
            const Bytes ans = port.exchange(c.req, c.answer);
            // Both times are taken before any check, so the work of the assertions is not counted
            // in them.
            const double took = ms_since(sent);
            const double since_start = ms_since(start);
            ASSERT_EQ(ans.size(), c.answer) << c.what;
            // For one register this is 8 + 3.5 + 7 = 18.5 characters, about 38.5 ms. It is a lower
            // bound only, so a slow machine cannot make the test fail.
            const double exchange = line_ms(static_cast<double>(c.req.size()) + 3.5 + c.answer, baud);
            EXPECT_GE(took, exchange) << c.what;
            // Adds up the least time for all exchanges so far, with 3.5 characters of silence
            // between one answer and the next request. A single exchange does not include that
            // gap; the running sum does.
            line += (line > 0 ? line_ms(3.5, baud) : 0) + exchange;
            EXPECT_GE(since_start, line) << c.what << ", round " << round;
        }
}

}  // namespace

TEST(SimTest, PresetRegistersDumpAndFallingSilentAfterWrites)
{
    // The process id in the name keeps tests running at the same time from sharing a dump.
    const std::string dump = "/tmp/ketran-sim-dump-" + std::to_string(::getpid()) + ".txt";
    SimProcess sim({"--freeze", "--set", "400375=7,8", "--set-float", "449265=2.5", "--silent-after-writes", "2",
                    "--dump", dump});
    Port port(sim.link());
    // References in the options count from 1, so 400375 and the value after it land at addresses
    // 374 and 375, and 449265 at 49264.
    EXPECT_EQ(port.read(3, 374, 2), (std::vector<std::uint16_t>{7, 8}));
    EXPECT_EQ(f32(port.read(3, 49264, 2), 0), 2.5f);
    // A refused write is not one taken; two taken, then nothing more is answered.
    EXPECT_EQ(port.exchange(request(1, 6, 64, 3), 5, 500).size(), 5u);
    EXPECT_EQ(port.exchange(request(1, 6, 64, 2), 8, 500).size(), 8u);
    // Two registers in one request count as one write, and it is the second one taken after the
    // mode change above.
    EXPECT_EQ(port.exchange(write_multiple(1, 376, {9, 10}), 8, 500).size(), 8u);
    EXPECT_TRUE(port.exchange(request(1, 6, 64, 0), 8, kSilentMs).empty());
    EXPECT_TRUE(port.exchange(request(1, 3, 64, 1), 7, kSilentMs).empty());
    EXPECT_TRUE(log_has(sim, R"({"fc":6,"silent":true})"));
    EXPECT_TRUE(log_has(sim, R"({"fc":3,"silent":true})"));
    // The process is stopped before its dump is opened, so the file is not read while the
    // simulator is still running.
    sim.stop();
    std::ifstream in(dump);
    std::map<int, unsigned> image;
    int addr = 0;
    unsigned value = 0;
    // The dump is pairs of address and value; reading ends at the end of the file or at the first
    // thing that is not a number.
    while (in >> addr >> value)
        image[addr] = value;
    EXPECT_EQ(image[374], 7u);
    EXPECT_EQ(image[375], 8u);
    EXPECT_EQ(image[376], 9u);
    EXPECT_EQ(image[377], 10u);
    EXPECT_EQ(image[64], 2u);  // the write after the silence did not land
    // `count()` is used because indexing would insert a missing address and so hide that it was
    // not in the dump.
    EXPECT_EQ(image.count(0), 1u);  // the address register, nonzero
    std::remove(dump.c_str());
}
