// ketran-sim as a multi-drop line (--bus, --foreign): several slaves on one
// pty, each answering only at its own address and only while the client has
// set the line to its own speed.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_crc(Bytes b)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t x : b) {
        crc ^= x;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

speed_t speed(int baud)
{
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 115200:
        return B115200;
    default:
        return B1200;
    }
}

// A raw client that sets the line speed before each request, as a scanner does.
class Line {
public:
    explicit Line(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
    }
    ~Line() { ::close(fd_); }

    Bytes exchange(int baud, const Bytes &req, std::size_t want, int timeout_ms = 300)
    {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, speed(baud));
        ::cfsetospeed(&tio, speed(baud));
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIOFLUSH);
        if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
            return {};
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            std::uint8_t buf[64];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // Holding register 400001 of `slave` at `baud`: its value, or -1 without an answer.
    int probe(int slave, int baud)
    {
        const Bytes ans = exchange(baud, with_crc({static_cast<std::uint8_t>(slave), 3, 0, 0, 0, 1}), 7);
        if (ans.size() != 7 || ans != with_crc({ans.begin(), ans.begin() + 5}))
            return -1;
        return ans[3] << 8 | ans[4];
    }

    // Identification answer of `slave` at `baud` (whatever came within the wait).
    Bytes identify(int slave, int baud) { return exchange(baud, with_crc({static_cast<std::uint8_t>(slave), 17}), 24); }

private:
    int fd_;
};

std::string name_of(const Bytes &answer)
{
    return answer.size() == 24 ? std::string(answer.begin() + 3, answer.begin() + 21) : std::string();
}

TEST(SimBus, EachSlaveAnswersOnlyAtItsAddressAndRate)
{
    SimProcess sim({"--bus", "5:19200:Meter five,12:9600:Meter twelve", "--foreign", "17:19200", "--freeze"});
    Line line(sim.link());
    struct Case {
        int slave, baud, value;  // value of 400001, -1: silence
    };
    const Case cases[] = {
        {5, 19200, 5},       // a meter holds its own address
        {5, 9600, -1},       // right address, wrong rate
        {5, 115200, -1},     //
        {12, 9600, 12},      //
        {12, 19200, -1},     //
        {17, 19200, 4660},   // the third-party slave reads its fixed value
        {17, 9600, -1},      //
        {1, 19200, -1},      // nobody at 1
        {1, 9600, -1},       //
    };
    for (const Case &c : cases)
        EXPECT_EQ(line.probe(c.slave, c.baud), c.value) << "slave " << c.slave << " at " << c.baud;
}

TEST(SimBus, MetersIdentifyWithTheirNamesAndTheForeignSlaveRefuses)
{
    SimProcess sim({"--bus", "5:19200:Meter five,12:9600", "--name", "Line name", "--foreign", "17:19200",
                    "--foreign", "20:9600:Other maker", "--freeze"});
    Line line(sim.link());
    EXPECT_EQ(name_of(line.identify(5, 19200)), "Meter five        ");
    EXPECT_EQ(name_of(line.identify(12, 9600)), "Line name         ");  // the line's --name by default
    // Function 17 refused: address, 0x91, exception 1 (illegal function), CRC.
    EXPECT_EQ(line.identify(17, 19200), with_crc({17, 0x91, 1}));
    EXPECT_EQ(name_of(line.identify(20, 9600)), "Other maker       ");
    EXPECT_TRUE(line.identify(12, 19200).empty());

    // One log for the line; each line names the slave the request reached.
    const auto log = sim.log_lines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find("\"fc\":17"), std::string::npos);
    EXPECT_NE(log[0].find("\"slave\":5"), std::string::npos);
    EXPECT_NE(log[2].find("\"exception\":1"), std::string::npos);
    EXPECT_NE(log[2].find("\"slave\":17"), std::string::npos);
}

TEST(SimBus, EachMeterHoldsItsOwnRateAndModel)
{
    SimProcess sim({"--bus", "5:19200,12:9600", "--freeze"});
    Line line(sim.link());
    // Holding 400002: the meter's own baud index (9600 is 3, 19200 is 4).
    const Bytes a5 = line.exchange(19200, with_crc({5, 3, 0, 1, 0, 1}), 7);
    const Bytes a12 = line.exchange(9600, with_crc({12, 3, 0, 1, 0, 1}), 7);
    ASSERT_EQ(a5.size(), 7u);
    ASSERT_EQ(a12.size(), 7u);
    EXPECT_EQ(a5[4], 4);
    EXPECT_EQ(a12[4], 3);
}

// The meters of one line share it: a meter's answer to a request sent at once
// after another meter's answer comes no earlier than the line carries the 3.5
// characters of silence after that answer, the request, 3.5 characters and
// its own answer. At 9600 bit/s the silence alone is 3.6 ms.
TEST(SimBus, MetersOfOneLineWaitForTheLineToBeFree)
{
    SimProcess sim({"--bus", "5:9600,12:9600", "--freeze"});
    Line line(sim.link());
    const auto start = std::chrono::steady_clock::now();
    double busy = 0;  // ms of line time so far, back to back
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t slave = i % 2 ? 12 : 5;
        ASSERT_EQ(line.exchange(9600, with_crc({slave, 3, 0, 0, 0, 1}), 7).size(), 7u) << "slave " << int(slave);
        busy += ((busy > 0 ? 3.5 : 0) + 8 + 3.5 + 7) * 10.0 * 1000.0 / 9600;
        const std::chrono::duration<double, std::milli> since_start = std::chrono::steady_clock::now() - start;
        EXPECT_GE(since_start.count(), busy) << "answer " << i << " from slave " << int(slave);
    }
}

TEST(SimBus, BadBusListsAreRefused)
{
    for (const char *bad : {"5", "5:19201", "0:19200", "248:9600", "5:19200,5:9600", "x:9600"}) {
        EXPECT_THROW(SimProcess({"--bus", bad}), std::runtime_error) << bad;
    }
}

}  // namespace
