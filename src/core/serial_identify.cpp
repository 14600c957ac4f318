/*
 * Carries one request to a meter and brings back its answer, then turns that into an
 * identification outcome. identify_meter asks the link's own operation first; if that is
 * unsupported it goes through link_exchange, which in turn falls back to serial_exchange on the
 * tty. Along that path an absent value means the port failed, while an empty or partial answer
 * still counts as an answer and is judged by identified_name. serial_exchange also reports the
 * request and the outcome to the link trace.
 */
#include "serial_identify.h"

#include "device_link.h"
#include "identification.h"
#include "link_trace.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// termios takes rate codes, not plain numbers. A rate outside the list gets B19200 without any
// error.
speed_t speed_of(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B19200;
    }
}

// Closes the descriptor on every return path of serial_exchange. The -1 of a failed open is held
// too, and then nothing is closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<QByteArray> serial_exchange(const QString &path, int baud, const QByteArray &request, int answer_size,
                                          int timeout_ms, char parity)
{
    // O_NONBLOCK keeps the open from waiting for a carrier and lets the loops below bound their
    // waits with poll. O_NOCTTY keeps the port from becoming the controlling terminal.
    Fd fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    termios saved{};
    if (tcgetattr(fd.get(), &saved) != 0)
        return std::nullopt;
    // The changes go into a copy, so `saved` stays intact for the restore at the end.
    termios raw = saved;
    cfmakeraw(&raw);
    // Stop bits and parity are cleared first, so the branches below only need to set bits,
    // whatever the port had before.
    raw.c_cflag &= ~(CSTOPB | PARENB | PARODD | CSIZE);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    // PARENB alone means even parity, and PARODD turns it to odd. Another letter leaves parity
    // off.
    if (parity == 'E')
        raw.c_cflag |= PARENB;
    else if (parity == 'O')
        raw.c_cflag |= PARENB | PARODD;
    cfsetispeed(&raw, speed_of(baud));
    cfsetospeed(&raw, speed_of(baud));
    if (tcsetattr(fd.get(), TCSANOW, &raw) != 0)
        return std::nullopt;
    // Drops stale input, which would otherwise be taken as the start of this answer.
    tcflush(fd.get(), TCIFLUSH);

    std::optional<QByteArray> result;
    qsizetype sent = 0;
    // A write may accept only part of the request, so `sent` tracks the progress. A full output
    // buffer is waited on for up to 100 ms at a time; another error leaves `sent` short, which
    // skips the reading and gives nullopt.
    while (sent < request.size()) {
        const ssize_t n = ::write(fd.get(), request.constData() + sent, request.size() - sent);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd.get(), POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            break;
        sent += n;
    }
    if (sent == request.size()) {
        const auto sent_at = std::chrono::steady_clock::now();
        link_trace::record(link_trace::request, reinterpret_cast<const uint8_t *>(request.constData()),
                           static_cast<int>(request.size()), link_trace::ok, 0);
        QByteArray answer;
        bool port_failed = false;
        // One deadline covers the whole answer, not each chunk: with 1000 ms and a first chunk
        // after 300 ms, the next poll waits at most 700. The steady clock is immune to changes of
        // the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (answer.size() < answer_size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                break;
            pollfd p{fd.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            // A hang-up or error event is not caught here: it goes on to the read, whose result
            // shows the failure.
            if (r < 0 || (r > 0 && (p.revents & POLLNVAL))) {
                port_failed = true;
                break;
            }
            if (r == 0)
                continue;
            char buf[64];
            // Asks for no more than is still missing, so the answer cannot grow past
            // `answer_size`.
            const ssize_t n = ::read(fd.get(), buf, std::min<qsizetype>(sizeof buf, answer_size - answer.size()));
            if (n > 0) {
                answer.append(buf, n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Readable with nothing to read is a hang-up; an error (EIO) the
                // same: the adapter was pulled or the port went away.
                port_failed = true;
                break;
            }
        }
        // Bytes that came before a port failure are withheld from the caller, but the trace below
        // still records them.
        if (!port_failed)
            result = answer;
        if (link_trace::enabled()) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent_at)
                    .count();
            // The order of the tests matters. The checksum, low byte first in the last two bytes,
            // comes before the contents are looked at. A refusal repeats the function code with
            // its high bit set (0x11 comes back as 0x91) and is shorter than a full answer, so it
            // must be recognised before the size test.
            link_trace::Outcome outcome = link_trace::ok;
            if (port_failed)
                outcome = link_trace::port_failed;
            else if (answer.isEmpty())
                outcome = link_trace::timeout;
            else if (answer.size() < 3 ||
                     crc16_generator_hex(answer.first(answer.size() - 2)) !=
                         ((uint8_t(answer[answer.size() - 1]) << 8) | uint8_t(answer[answer.size() - 2])))
                outcome = link_trace::crc_error;
            else if (request.size() >= 2 && answer[0] == request[0] && uint8_t(answer[1]) == (uint8_t(request[1]) | 0x80))
                outcome = link_trace::exception;
            else if (answer.size() != answer_size || (request.size() >= 2 && (answer[0] != request[0] ||
                                                                             answer[1] != request[1])))
                outcome = link_trace::bad_answer;
            link_trace::record(link_trace::answer, reinterpret_cast<const uint8_t *>(answer.constData()),
                               static_cast<int>(answer.size()), outcome, static_cast<uint32_t>(us));
        }
    }
    // Reached after a failed write or read as well. It must run before the return, because Fd then
    // closes the descriptor.
    tcsetattr(fd.get(), TCSANOW, &saved);
    return result;
}

namespace {

// On the link `link` has open: the answer bytes through its raw exchange, or
// as serial_exchange gives them with a library without one; nullopt when the
// port failed or the link was not open.
std::optional<QByteArray> link_exchange(DeviceLink &link, const QString &path, int baud, const QByteArray &request,
                                        int answer_size, int timeout_ms, char parity)
{
    QByteArray answer(answer_size, '\0');
    const int n = link.raw_exchange(reinterpret_cast<const uint8_t *>(request.constData()),
                                    static_cast<int>(request.size()), reinterpret_cast<uint8_t *>(answer.data()),
                                    answer_size, timeout_ms);
    // Tested ahead of the sign check, so this code leads to the fallback rather than being taken
    // for a port failure.
    if (n == DeviceLink::raw_unsupported)
        return serial_exchange(path, baud, request, answer_size, timeout_ms, parity);
    if (n < 0)
        return std::nullopt;
    // Cuts the zero padding off, leaving the bytes received. A count of 0 gives an empty answer,
    // not nullopt.
    answer.truncate(std::min(n, answer_size));
    return answer;
}

}  // namespace

// The result starts out as port_failed, so the early returns for a failed port leave it untouched.
Identification identify_meter(DeviceLink &link, int address, const QString &port, int baud, char parity,
                              int timeout_ms)
{
    Identification result;
    uint8_t name[DeviceLink::identification_name_size] = {};
    const int rc = link.read_identification(name, address);
    if (rc == DeviceLink::identification_unsupported) {
        const std::optional<QByteArray> answer = link_exchange(link, port, baud, identification_request(address),
                                                               identification_answer_size, timeout_ms, parity);
        if (!answer)
            return result;
        const std::optional<QString> checked = identified_name(*answer, address);
        result.outcome = checked ? Identification::Outcome::named : Identification::Outcome::unnamed;
        result.name = checked.value_or(QString());
        return result;
    }
    // Only this code means a failed port; other nonzero results end as unnamed below.
    if (rc == link_port_failed)
        return result;
    result.outcome = rc == 0 ? Identification::Outcome::named : Identification::Outcome::unnamed;
    // The whole fixed-size array is passed with its length, not as a zero-terminated string.
    if (rc == 0)
        result.name = device_name_text(QByteArrayView(reinterpret_cast<const char *>(name), sizeof name));
    return result;
}
