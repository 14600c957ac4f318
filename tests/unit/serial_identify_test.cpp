// The identification exchange on a pseudo-terminal the test owns: the test
// plays the meter on the master side, the exchange runs on the slave.
#include "identification.h"
#include "serial_identify.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the request from the master side: the bytes until the line pauses.
QByteArray read_request(int master)
{
    QByteArray got;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, got.isEmpty() ? 3000 : 30) <= 0)
            return got;
        char buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return got;
        got.append(buf, n);
    }
}

QByteArray full_answer()
{
    QByteArray a("\x01\x11\x13", 3);
    a.append(QByteArray(18, 'A'));
    a.append(QByteArray("\xFF\x12\x34", 3));
    return a;
}

TEST(SerialExchange, AnswersSilenceAndAVanishingPort)
{
    struct Case {
        const char *what;
        QByteArray sent;  // what the meter answers
        bool hang_up;     // then the meter's side of the port closes
        std::optional<QByteArray> result;
    };
    const std::vector<Case> cases = {
        {"whole answer", full_answer(), false, full_answer()},
        {"silent meter", {}, false, QByteArray()},
        {"short answer", full_answer().left(10), false, full_answer().left(10)},
        {"port gone before any answer", {}, true, std::nullopt},
        {"port gone inside the answer", full_answer().left(10), true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        QByteArray request;
        std::thread meter([&] {
            request = read_request(master);
            if (!c.sent.isEmpty()) {
                EXPECT_EQ(::write(master, c.sent.constData(), c.sent.size()), c.sent.size());
                ::usleep(50000);  // the bytes reach the other side before any hang-up
            }
            if (c.hang_up) {
                ::close(master);
                master = -1;
            }
        });
        const std::optional<QByteArray> answer = serial_exchange(
            QString::fromLocal8Bit(name), 19200, identification_request(1), identification_answer_size, 400);
        meter.join();
        EXPECT_EQ(request.toHex(' '), "01 11 c0 2c");
        EXPECT_EQ(answer.has_value(), c.result.has_value());
        if (answer && c.result) {
            EXPECT_EQ(answer->toHex(' '), c.result->toHex(' '));
        }
        if (master >= 0)
            ::close(master);
        ::close(slave);
    }
}

TEST(SerialExchange, PortThatCannotBeOpened)
{
    EXPECT_FALSE(
        serial_exchange("/dev/ketran-no-such-port", 19200, identification_request(1), identification_answer_size, 100)
            .has_value());
}

}  // namespace

namespace {

// The line settings the exchange gives the port while it waits for the
// answer: 8 data bits, 1 stop bit and the parity asked for. A Linux pty keeps
// no parity-enable bit (it clears PARENB whatever is set), so of the parity
// it shows the odd/even choice only.
TEST(SerialExchange, SetsTheParityAskedFor)
{
    struct Case {
        char parity;
        tcflag_t parity_bits;
    };
    for (const Case &c : {Case{'N', 0}, Case{'E', PARENB}, Case{'O', PARENB | PARODD}}) {
        SCOPED_TRACE(c.parity);
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios seen{};
        std::thread meter([&] {
            read_request(master);
            tcgetattr(slave, &seen);  // the port's settings while the exchange waits
            EXPECT_EQ(::write(master, full_answer().constData(), full_answer().size()), full_answer().size());
        });
        const auto answer = serial_exchange(QString::fromLocal8Bit(name), 19200, identification_request(1),
                                            identification_answer_size, 1000, c.parity);
        meter.join();
        EXPECT_EQ(answer, std::optional<QByteArray>(full_answer()));
        EXPECT_EQ(seen.c_cflag & PARODD, c.parity_bits & PARODD);
        EXPECT_EQ(seen.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(seen.c_cflag & CSTOPB, tcflag_t(0));
        ::close(master);
        ::close(slave);
    }
}

}  // namespace
