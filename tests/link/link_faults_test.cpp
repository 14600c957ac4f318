// Faults of the line seen through the whole stack: the register access layer on
// the real device link library, against the simulated meter.

#include "config.h"
#include "device_link.h"
#include "registers.h"
#include "sim_fixture.h"
#include "sim_link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Forwards every operation to the real library and records the result of each
// register operation.
class RecordingLink : public DeviceLink {
public:
    explicit RecordingLink(DeviceLink *real) : real_(real) {}

    std::vector<int> results() const
    {
        std::lock_guard g(m_);
        return results_;
    }

    int build_server(int a, const char *p, int b, char par, uint32_t rs, uint32_t rus, uint32_t bs,
                     uint32_t bus) override
    {
        return real_->build_server(a, p, b, par, rs, rus, bs, bus);
    }
    int close_connection() override { return real_->close_connection(); }
    int read_discrete_output_type(uint16_t *b, int a) override { return note(real_->read_discrete_output_type(b, a)); }
    int read_discrete_output_type32(uint16_t *b, int a) override
    {
        return note(real_->read_discrete_output_type32(b, a));
    }
    int read_reg_entry(uint16_t *b, int a) override { return note(real_->read_reg_entry(b, a)); }
    int read_discrete_input(uint16_t *b, int a) override { return note(real_->read_discrete_input(b, a)); }
    int read_discrete_input32(uint16_t *b, int a) override { return note(real_->read_discrete_input32(b, a)); }
    int read_reg_entry_input(uint16_t *b, int a) override { return note(real_->read_reg_entry_input(b, a)); }
    int write_discrete_output_type(const uint16_t *b, int a) override
    {
        return note(real_->write_discrete_output_type(b, a));
    }
    int write_discrete_output_type32(const uint16_t *b, int a) override
    {
        return note(real_->write_discrete_output_type32(b, a));
    }
    int write_reg_entry(const uint16_t *b, int a) override { return note(real_->write_reg_entry(b, a)); }
    int read_archive(const uint8_t *ar, const uint8_t *c, const uint8_t *k, int m, uint8_t *r, int d) override
    {
        return real_->read_archive(ar, c, k, m, r, d);
    }
    int read_date(uint16_t *b, int w) override { return real_->read_date(b, w); }
    int write_date(const uint16_t *b, int w) override { return real_->write_date(b, w); }
    int read_time_mode(uint16_t *b) override { return real_->read_time_mode(b); }
    int write_time_mode(const uint16_t *b) override { return real_->write_time_mode(b); }

private:
    int note(int rc)
    {
        std::lock_guard g(m_);
        results_.push_back(rc);
        return rc;
    }

    DeviceLink *real_;
    mutable std::mutex m_;
    std::vector<int> results_;
};

// Registers whose values the start state of a simulator started with
// known_meter_args fixes, all different: holding 0 address, 1 baud rate code
// (19200), 2 RTS delay, 64 daylight-saving mode; input 26 channels, 27
// configuration, 31 work mode, 32771 and 32773 the low words of the computer
// numbers 20241 and 311. Runs of the same function code follow each other, so
// a late answer has the right shape to pass for the next one.
struct Known {
    bool input;
    int reference;
    int value;
};
const Known known[] = {
    {false, 400001, 9}, {false, 400002, 4}, {false, 400003, 50},   {false, 400065, 1},  {true, 300027, 3},
    {true, 300028, 6},  {true, 300032, 2},  {true, 332772, 20241}, {true, 332774, 311},
};
const std::vector<std::string> known_meter_args = {"--address", "9",         "--channels", "3", "--config",
                                                   "6",         "--work-mode", "2",        "--freeze"};

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more)
{
    args.insert(args.end(), more);
    return args;
}

class LinkFaults : public ::testing::Test {
protected:
    void SetUp() override { config::number_of_retries = 1; }
    void TearDown() override
    {
        real_device_link()->close_connection();
        set_device_link(nullptr);
        return_code = -1;
        config::number_of_retries = 1;
    }
};

TEST_F(LinkFaults, LateAnswersNeverPassForTheAnswerToALaterRequest)
{
    // Every answer comes 150 ms after its request; the link waits 0.1 s.
    SimProcess sim(with(known_meter_args, {"--delay-ms", "150"}));
    DeviceLink *link = real_device_link();
    set_device_link(link);
    ASSERT_EQ(link->build_server(9, sim.link().c_str(), 115200, 'N', 0, 100000, 0, 20000), 0);
    config::number_of_retries = 2;

    int wrong = 0;
    for (const Known &k : known) {
        const Reading<int> r = k.input ? reg::read_16_input(k.reference) : reg::read_16(k.reference);
        if (r && *r != k.value) {  // a failure is fine, another register's value is not
            ++wrong;
            ADD_FAILURE() << k.reference << " gave " << *r << ", holds " << k.value;
        }
    }
    EXPECT_EQ(wrong, 0);

    // A link patient enough for this meter reads its own register again: the
    // line holds nothing stale.
    ASSERT_EQ(link->build_server(9, sim.link().c_str(), 115200, 'N', 1, 0, 0, 20000), 0);
    for (const Known &k : {known[2], known[7]}) {
        const Reading<int> r = k.input ? reg::read_16_input(k.reference) : reg::read_16(k.reference);
        ASSERT_TRUE(r) << k.reference;
        EXPECT_EQ(*r, k.value) << k.reference;
    }
}

TEST_F(LinkFaults, AMeterThatStallsNeverGetsItsQueuedAnswersPairedWithLaterRequests)
{
    // The meter stops for 250 ms now and then, as a stopped process does, and
    // then answers every request it kept meanwhile, in order, each after its
    // time on a 115200-baud line. The link waits 0.1 s, three attempts per
    // value, as the live readers read.
    SimProcess sim(with(known_meter_args, {"--line-baud", "115200"}));
    RecordingLink link(real_device_link());
    set_device_link(&link);
    ASSERT_EQ(link.build_server(9, sim.link().c_str(), 115200, 'N', 0, 100000, 0, 20000), 0);
    config::number_of_retries = 3;

    std::atomic<bool> done{false};
    int stalls = 0;
    std::thread staller([&] {
        std::mt19937 rng(26);
        auto nap = [&](int ms) {
            for (int i = 0; i < ms / 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        while (!done) {
            nap(100 + static_cast<int>(rng() % 300));
            if (done)
                break;
            sim.pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            sim.resume();
            ++stalls;
        }
    });
    int wrong = 0, good = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < until) {
        for (const Known &k : known) {
            const Reading<int> r = k.input ? reg::read_16_input(k.reference) : reg::read_16(k.reference);
            if (!r) {
                // a failure is fine, another register's value is not
            } else if (*r != k.value) {
                ++wrong;
                ADD_FAILURE() << k.reference << " gave " << *r << ", holds " << k.value;
            } else {
                ++good;
            }
        }
    }
    done = true;
    staller.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(stalls, 8);
    EXPECT_GT(good, 2 * static_cast<int>(std::size(known))) << "the meter answered between its stalls";
    const std::vector<int> results = link.results();
    EXPECT_GT(std::count(results.begin(), results.end(), -1), 0) << "the stalls made attempts fail";
}

TEST_F(LinkFaults, PortThatVanishesMidReadEndsTheRetriesAtOnce)
{
    // The meter never answers, so the read keeps retrying until its port goes.
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--address", "1", "--drop", "1"});
    RecordingLink recording(real_device_link());
    set_device_link(&recording);
    ASSERT_EQ(recording.build_server(1, sim->link().c_str(), 115200, 'N', 0, 100000, 0, 20000), 0);
    config::number_of_retries = 100000;

    std::atomic<bool> done{false};
    Reading<int> result{0};
    std::thread reader([&] {
        result = reg::read_16(400001);
        done = true;
    });
    while (recording.results().size() < 2 && !done)  // the read is retrying
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sim->stop();  // the pty goes away under the read
    reader.join();

    EXPECT_TRUE(result.is_error());
    const std::vector<int> results = recording.results();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), -5) << "the last attempt met the vanished port";
    EXPECT_EQ(std::count(results.begin(), results.end(), -5), 1) << "no attempt after the port failed";
    EXPECT_EQ(std::count(results.begin(), results.end(), -1), static_cast<long>(results.size()) - 1);

    // Every later register operation on the dead port says so at once; the
    // clock operations report it as their one failure value.
    uint16_t v[2] = {0, 0};
    EXPECT_EQ(recording.read_reg_entry_input(v, 0), -5);
    EXPECT_EQ(recording.write_discrete_output_type(v, 0), -5);
    EXPECT_EQ(recording.read_date(v, 0), -1);
    EXPECT_EQ(recording.write_time_mode(v), -1);
}

// CRC-16/MODBUS, low byte first, appended to a frame.
void append_crc(std::vector<uint8_t> &frame)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : frame) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

// Reads one request from the pty master: the bytes until the line pauses.
std::vector<uint8_t> read_request(int master)
{
    std::vector<uint8_t> got;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, got.empty() ? 3000 : 30) <= 0)
            return got;
        uint8_t buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return got;
        got.insert(got.end(), buf, buf + n);
    }
}

// Plays the meter on the pty master while one operation runs: answers
// identification requests (the link's marker after an exchange that went
// wrong) with a name at any time, and turns the first other request (without
// its CRC) into `copies` answers. Ends once `done` is set and the line is quiet.
std::thread scripted_meter(int master, std::function<std::vector<uint8_t>(std::vector<uint8_t>)> answer,
                           const std::atomic<bool> &done, int copies = 1)
{
    return std::thread([master, answer, copies, &done] {
        bool answered = false;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                if (done)
                    return;
                continue;
            }
            std::vector<uint8_t> request = read_request(master);
            if (request.size() < 4)
                continue;
            request.resize(request.size() - 2);
            const bool marker = request[1] == 17;
            if (!marker && answered)
                continue;
            std::vector<uint8_t> reply;
            if (marker) {
                reply = {request[0], 17, 19};
                reply.insert(reply.end(), 18, 'K');
                reply.push_back(0xFF);
            } else {
                reply = answer(request);
                answered = true;
            }
            append_crc(reply);
            std::vector<uint8_t> bytes;
            for (int i = 0; i < (marker ? 1 : copies); ++i)
                bytes.insert(bytes.end(), reply.begin(), reply.end());
            EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
    });
}

TEST_F(LinkFaults, ReadAnswersMustFitTheirRequest)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    DeviceLink *link = real_device_link();
    ASSERT_EQ(link->build_server(1, name, 115200, 'N', 0, 500000, 0, 20000), 0);

    using Answer = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
    // The answer a meter gives to a read of `words` registers: 0x1234, 0x5678.
    auto fitting = [](std::vector<uint8_t> r) {
        const int words = r[5];
        std::vector<uint8_t> a{r[0], r[1], uint8_t(2 * words), 0x12, 0x34};
        if (words == 2)
            a.insert(a.end(), {0x56, 0x78});
        return a;
    };
    struct Case {
        const char *what;
        int words;         // registers asked for
        bool input;        // function 04 instead of 03
        Answer answer;
        int copies;        // the answer sent this many times in a row
        int expected;
    };
    const std::vector<Case> cases = {
        {"03 two registers", 2, false, fitting, 1, 0},
        {"04 one register", 1, true, fitting, 1, 0},
        {"03 one register where two were asked", 2, false,
         [](auto r) { return std::vector<uint8_t>{r[0], 3, 2, 0x12, 0x34}; }, 1, -1},
        {"03 two registers where one was asked", 1, false,
         [](auto r) { return std::vector<uint8_t>{r[0], 3, 4, 0x12, 0x34, 0x56, 0x78}; }, 1, -1},
        {"04 right length, byte count of one register", 2, true,
         [](auto r) { return std::vector<uint8_t>{r[0], 4, 2, 0x12, 0x34, 0x56, 0x78}; }, 1, -1},
        {"03 three registers where two were asked", 2, false,
         [](auto r) { return std::vector<uint8_t>{r[0], 3, 6, 0x12, 0x34, 0x56, 0x78, 0, 0}; }, 1, -1},
        {"04 answered as a holding read", 2, true,
         [&](auto r) {
             r = fitting(r);
             r[1] = 3;
             return r;
         },
         1, -1},
        {"03 answered as an input read", 1, false,
         [&](auto r) {
             r = fitting(r);
             r[1] = 4;
             return r;
         },
         1, -1},
        {"03 from another meter", 2, false,
         [&](auto r) {
             r = fitting(r);
             r[0] = 2;
             return r;
         },
         1, -1},
        {"04 refused", 1, true, [](auto r) { return std::vector<uint8_t>{r[0], uint8_t(r[1] | 0x80), 2}; }, 1, -1},
        {"03 answered twice", 2, false, fitting, 2, -1},
        {"03 two registers after all that", 2, false, fitting, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::thread meter = scripted_meter(master, c.answer, done, c.copies);
        uint16_t words[2] = {0, 0};
        int rc = 0;
        if (c.input)
            rc = c.words == 1 ? link->read_discrete_input(words, 300) : link->read_reg_entry_input(words, 300);
        else
            rc = c.words == 1 ? link->read_discrete_output_type(words, 300) : link->read_reg_entry(words, 300);
        done = true;
        meter.join();
        EXPECT_EQ(rc, c.expected);
        if (rc == 0) {
            EXPECT_EQ(words[0], 0x1234);
            EXPECT_EQ(words[1], c.words == 2 ? 0x5678 : 0);
        }
    }
    link->close_connection();
    ::close(slave);
    ::close(master);
}

TEST_F(LinkFaults, WriteAnswersMustEchoTheirRequest)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    DeviceLink *link = real_device_link();
    ASSERT_EQ(link->build_server(1, name, 115200, 'N', 0, 500000, 0, 20000), 0);

    // How the meter played here turns the request (without its CRC) into its answer.
    using Answer = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
    const Answer echo = [](std::vector<uint8_t> r) {
        if (r[1] == 16)
            r.resize(6);  // address and count
        return r;
    };
    struct Case {
        const char *what;
        int words;  // 1: function 06, 2: function 16
        Answer answer;
        int expected;
    };
    const std::vector<Case> cases = {
        {"06 echoed", 1, echo, 0},
        {"06 echo of another register", 1,
         [&](auto r) {
             r = echo(r);
             r[3] ^= 1;
             return r;
         },
         -1},
        {"06 echo of another value", 1,
         [&](auto r) {
             r = echo(r);
             r[5] ^= 1;
             return r;
         },
         -1},
        {"06 echo from another meter", 1,
         [&](auto r) {
             r = echo(r);
             r[0] = 2;
             return r;
         },
         -1},
        {"06 refused", 1,
         [](auto r) {
             return std::vector<uint8_t>{r[0], uint8_t(r[1] | 0x80), 2};
         },
         -1},
        {"06 answered as a read", 1,
         [](auto r) {
             return std::vector<uint8_t>{r[0], 3, 2, r[4], r[5]};
         },
         -1},
        {"16 echoed", 2, echo, 0},
        {"16 echo of another register", 2,
         [&](auto r) {
             r = echo(r);
             r[2] ^= 1;
             return r;
         },
         -1},
        {"16 echo of another count", 2,
         [&](auto r) {
             r = echo(r);
             r[5] = 1;
             return r;
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::thread meter = scripted_meter(master, c.answer, done);
        const uint16_t words[2] = {0x1234, 0x5678};
        const int rc = c.words == 1 ? link->write_discrete_output_type(words, 300) : link->write_reg_entry(words, 300);
        done = true;
        meter.join();
        EXPECT_EQ(rc, c.expected);
    }
    link->close_connection();
    ::close(slave);
    ::close(master);
}

}  // namespace
