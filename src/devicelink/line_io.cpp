#include "line_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace ketran_link {

std::atomic<trace_fn> trace_hook{nullptr};

namespace {

// Waits up to `left` (at least not at all) for `fd` to become readable, to
// the microsecond: a wait rounded up to whole milliseconds would add up to a
// millisecond to every timeout, a noticeable share of a short one.
int wait_readable(int fd, std::chrono::nanoseconds left, short &revents)
{
    if (left.count() < 0)
        left = std::chrono::nanoseconds(0);
    const timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    pollfd p{fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    revents = p.revents;
    return r;
}

}  // namespace

uint16_t crc16_modbus(const uint8_t *p, int n)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

void trace_request(trace_fn trace, const uint8_t *req, int len)
{
    uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
    std::copy(req, req + len, frame);
    const uint16_t crc = crc16_modbus(req, len);
    frame[len] = static_cast<uint8_t>(crc & 0xFF);
    frame[len + 1] = static_cast<uint8_t>(crc >> 8);
    trace(0, frame, len + 2, out_ok, 0);
}

// libmodbus reports a read() that gives 0 after select() found the descriptor
// readable as ECONNRESET: on a serial port that is the hang-up of a vanished
// adapter or of a pty whose other side closed; the next write then gives EIO.
bool port_gone(int err)
{
    switch (err) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case EBADF:
    case ECONNRESET:
    case EPIPE:     // a network port's connection closed by the other side
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

std::chrono::microseconds timeout_of(int (*get)(modbus_t *, uint32_t *, uint32_t *), modbus_t *ctx)
{
    uint32_t s = 0, us = 0;
    if (get(ctx, &s, &us) < 0)
        return std::chrono::microseconds(0);
    return std::chrono::seconds(s) + std::chrono::microseconds(us);
}

int read_at_least(int fd, uint8_t *out, int have, int n, int room, Clock::time_point first_deadline,
                  std::chrono::microseconds gap, int &total)
{
    auto deadline = first_deadline;
    while (have < n) {
        short revents = 0;
        const int r = wait_readable(fd, deadline - Clock::now(), revents);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        const ssize_t k = ::read(fd, out + have, static_cast<size_t>(room - have));
        if (k > 0) {
            have += static_cast<int>(k);
            total += static_cast<int>(k);
            deadline = Clock::now() + gap;
            continue;
        }
        if (k == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return -1;
    }
    return have;
}

bool bytes_waiting(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

Drain drain_line(int fd, std::chrono::microseconds quiet, std::chrono::microseconds limit)
{
    const auto start = Clock::now();
    auto last_byte = start;
    for (;;) {
        const auto now = Clock::now();
        if (now - last_byte >= quiet)
            return Drain::quiet;
        if (now - start >= limit)
            return Drain::noisy;
        short revents = 0;
        const int r = wait_readable(fd, std::min(last_byte + quiet, start + limit) - now, revents);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return port_gone(errno) ? Drain::port_gone : Drain::noisy;
        }
        if (r == 0)
            continue;
        if (revents & POLLNVAL)
            return Drain::port_gone;
        uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            last_byte = Clock::now();
            continue;
        }
        if (n == 0)  // readable but nothing to read: hung up
            return Drain::port_gone;
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return port_gone(errno) ? Drain::port_gone : Drain::noisy;
    }
}

}  // namespace ketran_link
