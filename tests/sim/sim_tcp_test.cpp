// ketran-sim on the network: as a serial device server (--tcp, the line's RTU
// frames inside a TCP connection) and as a Modbus TCP gateway (--modbus-tcp,
// MBAP header and unit id), next to its pty on the same line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
using Clock = std::chrono::steady_clock;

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

// Reads until `want` bytes came, the peer closed or `timeout_ms` passed.
Bytes collect(int fd, std::size_t want, int timeout_ms, bool *closed = nullptr)
{
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        std::uint8_t buf[512];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

class Tcp {
public:
    explicit Tcp(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    ~Tcp() { ::close(fd_); }

    Bytes exchange(const Bytes &req, std::size_t want, int timeout_ms = 1000)
    {
        if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
            return {};
        return collect(fd_, want, timeout_ms, &closed_);
    }
    // True once the server has closed the connection (waits up to `wait_ms`).
    bool closed(int wait_ms = 1000)
    {
        if (!closed_)
            collect(fd_, 1, wait_ms, &closed_);
        return closed_;
    }

private:
    int fd_;
    bool closed_ = false;
};

class Pty {
public:
    explicit Pty(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Pty() { ::close(fd_); }
    Bytes exchange(const Bytes &req, std::size_t want)
    {
        if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
            return {};
        return collect(fd_, want, 1000);
    }

private:
    int fd_;
};

// Modbus TCP request: transaction id, protocol 0, length, unit id, PDU.
Bytes mbap(std::uint16_t tid, std::uint8_t unit, const Bytes &pdu)
{
    const auto len = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes b{static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0, 0,
            static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), unit};
    b.insert(b.end(), pdu.begin(), pdu.end());
    return b;
}

// The RTU answer of the line as the gateway returns it: address and CRC off,
// behind the MBAP header of transaction `tid`.
Bytes as_mbap(std::uint16_t tid, const Bytes &rtu)
{
    return mbap(tid, rtu.at(0), Bytes(rtu.begin() + 1, rtu.end() - 2));
}

// Requests whose answers come from the meter's register image, archives,
// identification and refusals alike: PDU without address and CRC, and the
// length of the RTU answer.
struct Case {
    const char *what;
    Bytes pdu;
    std::size_t answer;
};
const Case kCases[] = {
    {"read holding", {3, 0, 0, 0, 4}, 13},
    {"read input", {4, 0, 26, 0, 6}, 17},
    {"identification", {17}, 24},
    {"archive record", {0x41, 0, 4, 0, 1, 0, 0}, 69},
    {"archive record by date", {0x41, 0, 1, 0, 1, 0, 0, 0, 1, 1, 24}, 69},
    {"refused function", {0x2B, 0x0E, 1, 0}, 5},
};

Bytes rtu(std::uint8_t address, const Bytes &pdu)
{
    Bytes b{address};
    b.insert(b.end(), pdu.begin(), pdu.end());
    return with_crc(b);
}

TEST(SimTcp, DeviceServerCarriesTheBytesThePtyCarries)
{
    SimProcess sim({"--freeze", "--address", "9", "--tcp", "0"});
    ASSERT_GT(sim.tcp_port(), 0);
    EXPECT_EQ(sim.tcp_url(), "tcp://127.0.0.1:" + std::to_string(sim.tcp_port()));
    EXPECT_EQ(sim.modbus_tcp_port(), 0);
    Pty pty(sim.link());
    Tcp tcp(sim.tcp_port());
    for (const Case &c : kCases) {
        const Bytes request = rtu(9, c.pdu);
        const Bytes over_pty = pty.exchange(request, c.answer);
        ASSERT_EQ(over_pty.size(), c.answer) << c.what;
        EXPECT_EQ(tcp.exchange(request, c.answer), over_pty) << c.what;
    }
}

TEST(SimTcp, GatewayEchoesTheTransactionAndPassesEveryFunction)
{
    SimProcess sim({"--freeze", "--address", "9", "--modbus-tcp", "0"});
    ASSERT_GT(sim.modbus_tcp_port(), 0);
    EXPECT_EQ(sim.modbus_tcp_url(), "modbus-tcp://127.0.0.1:" + std::to_string(sim.modbus_tcp_port()));
    Pty pty(sim.link());
    Tcp tcp(sim.modbus_tcp_port());
    std::uint16_t tid = 0xFFF0;  // wraps through 0
    for (const Case &c : kCases) {
        const Bytes over_pty = pty.exchange(rtu(9, c.pdu), c.answer);
        ASSERT_EQ(over_pty.size(), c.answer) << c.what;
        ++tid;
        EXPECT_EQ(tcp.exchange(mbap(tid, 9, c.pdu), c.answer + 4), as_mbap(tid, over_pty)) << c.what;
    }
    // The archive record over the gateway: unit, 65 and the 65 bytes of the record.
    const Bytes record = tcp.exchange(mbap(77, 9, {0x41, 0, 4, 0, 1, 0, 0}), 7 + 1 + 65);
    ASSERT_EQ(record.size(), 7u + 1u + 65u);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), (Bytes{0, 77, 0, 0, 0, 67, 9, 0x41}));
}

// Meters behind the listeners: the gateway reaches each by its unit id at its
// own rate; the device server's line runs at one rate (--line-baud, here
// 9600), where only the meters set to it hear. Register 400001 holds the
// meter's address.
TEST(SimTcp, BusMetersBehindTheListeners)
{
    SimProcess sim({"--freeze", "--bus", "5:19200,12:9600,20:9600", "--line-baud", "9600", "--tcp", "0",
                    "--modbus-tcp", "0"});
    Tcp gateway(sim.modbus_tcp_port());
    Tcp server(sim.tcp_port());
    for (const std::uint8_t unit : {5, 12, 20}) {
        EXPECT_EQ(gateway.exchange(mbap(unit * 3, unit, {3, 0, 0, 0, 1}), 11),
                  (Bytes{0, static_cast<std::uint8_t>(unit * 3), 0, 0, 0, 5, unit, 3, 2, 0, unit}))
            << int(unit);
        const Bytes expected = unit == 5 ? Bytes{} : with_crc({unit, 3, 2, 0, unit});
        EXPECT_EQ(server.exchange(with_crc({unit, 3, 0, 0, 0, 1}), 7, 250), expected) << int(unit);
    }
    EXPECT_EQ(gateway.exchange(mbap(1, 33, {3, 0, 0, 0, 1}), 11, 250), Bytes{}) << "no meter at 33";
    EXPECT_EQ(gateway.exchange(mbap(2, 12, {3, 0, 0, 0, 1}), 11), (Bytes{0, 2, 0, 0, 0, 5, 12, 3, 2, 0, 12}));
}

TEST(SimTcp, ConnectionClosedAfterTheGivenNumberOfRequests)
{
    SimProcess sim({"--freeze", "--tcp", "0", "--modbus-tcp", "0", "--drop-connection-after", "3"});
    for (const bool gateway : {false, true}) {
        const int port = gateway ? sim.modbus_tcp_port() : sim.tcp_port();
        for (int connection = 0; connection < 2; ++connection) {
            Tcp tcp(port);
            for (std::uint16_t i = 0; i < 3; ++i) {
                const Bytes answer = gateway ? tcp.exchange(mbap(i, 1, {3, 0, 0, 0, 1}), 11)
                                             : tcp.exchange(with_crc({1, 3, 0, 0, 0, 1}), 7);
                EXPECT_EQ(answer.size(), gateway ? 11u : 7u) << "request " << i << (gateway ? " gateway" : "");
                if (i < 2) {
                    EXPECT_FALSE(tcp.closed(20)) << "after request " << i << (gateway ? " gateway" : "");
                }
            }
            EXPECT_TRUE(tcp.closed()) << (gateway ? "gateway" : "device server");
        }
    }
}

// An answer leaves when its last byte would arrive on the line behind the
// listener: no earlier than the wire time of request, 3.5 characters of
// silence and answer, at 10 bits a character.
TEST(SimTcp, AnswersKeepTheLineTiming)
{
    const int baud = 9600;
    SimProcess sim({"--freeze", "--line-baud", std::to_string(baud), "--tcp", "0", "--modbus-tcp", "0"});
    Tcp server(sim.tcp_port());
    Tcp gateway(sim.modbus_tcp_port());
    for (const Case &c : kCases) {
        const Bytes request = rtu(1, c.pdu);
        const double wire_ms = (static_cast<double>(request.size() + c.answer) + 3.5) * 10.0 * 1000.0 / baud;
        for (const bool over_gateway : {false, true}) {
            const auto start = Clock::now();
            const Bytes answer = over_gateway ? gateway.exchange(mbap(1, 1, c.pdu), c.answer + 4)
                                              : server.exchange(request, c.answer);
            const std::chrono::duration<double, std::milli> took = Clock::now() - start;
            ASSERT_EQ(answer.size(), over_gateway ? c.answer + 4 : c.answer) << c.what;
            EXPECT_GE(took.count(), wire_ms) << c.what << (over_gateway ? " over the gateway" : "");
        }
    }
}

}  // namespace
