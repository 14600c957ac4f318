/*
 * Parses a device name into an endpoint, opens a TCP connection to it, and moves Modbus frames
 * over whichever transport link_transport names. Requests come in as RTU bytes without a CRC;
 * send_request dresses them for the line, and receive_mbap turns a gateway's answer back into RTU
 * shape, so callers handle one format. The two are tied by transaction_id: a Modbus TCP send
 * increments it and a receive accepts the frame that carries it. Both globals are plain variables,
 * so link_transport has to match the open descriptor before anything is sent or flushed.
 */
#include "transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace ketran_link {

Transport link_transport = Transport::serial;

namespace {

// Incremented before use, so the first request carries 1. After 65535 it wraps to 0, which still
// works because answers are matched by equality, not by order.
uint16_t transaction_id = 0;  // the last Modbus TCP transaction sent

bool is_socket_link()
{
    return link_transport != Transport::serial;
}

// MSG_DONTWAIT ends the loop once the receive buffer is empty, whatever the socket's mode. A
// closed connection or an error ends it too, unreported, and is left for the next read or write to
// find.
void discard_waiting(int fd)
{
    uint8_t buf[512];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

bool host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

PortName parse_port_name(const char *name, Endpoint &out)
{
    // A null name is treated as an empty one and so comes out as a serial path.
    const std::string s = name ? name : "";
    const size_t scheme_end = s.find("://");
    if (scheme_end == std::string::npos)
        return PortName::serial;
    const std::string scheme = s.substr(0, scheme_end);
    Endpoint ep;
    if (scheme == "tcp")
        ep.kind = Transport::rtu_over_tcp;
    else if (scheme == "modbus-tcp")
        ep.kind = Transport::modbus_tcp;
    else
        return PortName::bad;
    const std::string rest = s.substr(scheme_end + 3);
    size_t colon = 0;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:502"
    // has close = 4, host "::1", colon = 5 and port "502".
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return PortName::bad;
        ep.host = rest.substr(1, close - 1);
        if (ep.host.empty() ||
            !std::all_of(ep.host.begin(), ep.host.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
            return PortName::bad;
        colon = close + 1;
    } else {
        // The first colon ends the host. A second colon, a path or a query then lands in the port
        // text and fails the digit test; an '@' before the colon fails host_char.
        colon = rest.find(':');
        if (colon == std::string::npos || colon == 0)
            return PortName::bad;
        ep.host = rest.substr(0, colon);
        if (!std::all_of(ep.host.begin(), ep.host.end(), host_char))
            return PortName::bad;
    }
    ep.port = rest.substr(colon + 1);
    // The five-digit cap keeps std::stoi from throwing: 99999 still fits an int, and the range
    // check after it turns away 0 and 65536 to 99999.
    if (ep.port.empty() || ep.port.size() > 5 ||
        !std::all_of(ep.port.begin(), ep.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return PortName::bad;
    const int number = std::stoi(ep.port);
    if (number < 1 || number > 65535)
        return PortName::bad;
    // Written on success alone, so a caller's endpoint keeps its old content for `serial` and
    // `bad`.
    out = ep;
    return PortName::url;
}

int connect_endpoint(const Endpoint &ep, std::chrono::microseconds timeout)
{
    // Taken before the name lookup, so time spent there leaves less for connecting.
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(ep.host.c_str(), ep.port.c_str(), &hints, &list) != 0 || !list) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int result = -1;
    // Keeps the latest failure, since ::close and ::freeaddrinfo may overwrite errno before the
    // function returns.
    int err = ECONNREFUSED;
    for (addrinfo *a = list; a && result < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            for (;;) {
                // Worked out anew on each pass, so a signal that interrupts poll does not extend
                // the wait. Past the deadline it is clamped to 0, as a negative timeout would make
                // poll wait forever.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd p{fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0) {
                    errno = ETIMEDOUT;
                    break;
                }
                // A refused connection also makes the socket writable, so SO_ERROR has to tell
                // success from failure.
                int so_error = 0;
                socklen_t n = sizeof so_error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &n);
                if (so_error == 0)
                    rc = 0;
                else
                    errno = so_error;
                break;
            }
        }
        if (rc == 0) {
            // Turns off Nagle's algorithm, which could hold a small request back until earlier
            // data is acknowledged.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = fd;
        } else {
            err = errno;
            ::close(fd);
        }
        // Checked after an attempt, not before, so the first address is tried even when the lookup
        // used up the time.
        if (Clock::now() >= deadline)
            break;
    }
    ::freeaddrinfo(list);
    if (result < 0)
        errno = err;
    return result;
}

bool write_all(int fd, const uint8_t *bytes, int len)
{
    // The choice follows the open link, not `fd` itself, so `fd` must be that link's descriptor:
    // ::send fails on a tty.
    const bool socket = is_socket_link();
    int sent = 0;
    while (sent < len) {
        const ssize_t n = socket ? ::send(fd, bytes + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL)
                                 : ::write(fd, bytes + sent, static_cast<size_t>(len - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full output buffer on a non-blocking descriptor. Each wait may last a second, and the
        // limit starts afresh whenever some bytes have gone out.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

int send_request(modbus_t *ctx, const uint8_t *req, int len)
{
    switch (link_transport) {
    case Transport::serial:
        // libmodbus adds the CRC itself here and returns the number of bytes sent, which is
        // reduced to 0 for success.
        return modbus_send_raw_request(ctx, req, len) < 0 ? -1 : 0;
    case Transport::rtu_over_tcp: {
        uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
        std::copy(req, req + len, frame);
        // The CRC goes low byte first: 01 03 00 00 00 01 gives 0x0A84, sent as 84 0A. `len` must
        // leave room for these two bytes in the frame.
        const uint16_t crc = crc16_modbus(req, len);
        frame[len] = static_cast<uint8_t>(crc & 0xFF);
        frame[len + 1] = static_cast<uint8_t>(crc >> 8);
        return write_all(modbus_get_socket(ctx), frame, len + 2) ? 0 : -1;
    }
    case Transport::modbus_tcp: {
        // Transaction id, protocol 0, length of unit id and PDU, unit id, PDU.
        uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
        ++transaction_id;
        frame[0] = static_cast<uint8_t>(transaction_id >> 8);
        frame[1] = static_cast<uint8_t>(transaction_id & 0xFF);
        frame[2] = 0;
        frame[3] = 0;
        // `len` already counts the unit id and the PDU, which is what this field holds. A 6-byte
        // request gives 00 06 and a 12-byte frame, with no CRC.
        frame[4] = static_cast<uint8_t>(len >> 8);
        frame[5] = static_cast<uint8_t>(len & 0xFF);
        std::copy(req, req + len, frame + 6);
        return write_all(modbus_get_socket(ctx), frame, len + 6) ? 0 : -1;
    }
    }
    return -1;
}

void flush_input(modbus_t *ctx)
{
    if (!is_socket_link()) {
        modbus_flush(ctx);
        return;
    }
    discard_waiting(modbus_get_socket(ctx));
}

int receive_mbap(int fd, uint8_t *out, int room, Clock::time_point first_deadline, std::chrono::microseconds gap,
                 int &got)
{
    for (;;) {
        uint8_t header[7];
        int read = 0;
        // The same first_deadline serves each pass, so dropped frames do not lengthen the wait for
        // the right one.
        if (read_at_least(fd, header, 0, 7, 7, first_deadline, gap, read) < 0) {
            got += read;
            return -1;
        }
        const int length = (header[4] << 8) | header[5];  // unit id and PDU
        // The least is a unit id and a function code; the most is 254, which also keeps the reads
        // below inside `frame`.
        if (length < 2 || length > MODBUS_TCP_MAX_ADU_LENGTH - 6 || header[2] != 0 || header[3] != 0) {
            // Not a frame this link can follow: nothing after it can be
            // trusted to start a frame either.
            got += read;
            discard_waiting(fd);
            errno = EMBBADDATA;
            return -1;
        }
        uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
        frame[0] = header[6];
        // The unit id came with the header as its seventh byte, so one byte fewer than `length`
        // remains.
        if (read_at_least(fd, frame + 1, 0, length - 1, length - 1, Clock::now() + gap, gap, read) < 0) {
            got += read;
            return -1;
        }
        const uint16_t id = static_cast<uint16_t>((header[0] << 8) | header[1]);
        if (id != transaction_id)
            continue;  // the late answer of an earlier transaction
        // The two extra bytes are the CRC added below: a length field of 5 returns 7. They count
        // towards both `room` and `got`.
        const int n = length + 2;
        got += n;
        if (n > room) {
            errno = EMBBADDATA;
            return -1;
        }
        std::copy(frame, frame + length, out);
        // Made here because Modbus TCP carries no CRC; it lets the answer pass the same check as
        // one from a serial line.
        const uint16_t crc = crc16_modbus(out, length);
        out[length] = static_cast<uint8_t>(crc & 0xFF);
        out[length + 1] = static_cast<uint8_t>(crc >> 8);
        return n;
    }
}

}  // namespace ketran_link
