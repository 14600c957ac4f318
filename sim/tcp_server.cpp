/*
 * Accepts one TCP client at a time and carries its requests to the simulated meters. A worker
 * thread polls the listening socket, then reads the client's bytes, cutting them into request
 * frames by MBAP length for a gateway and by RTU framing for a device server. Both kinds of frame
 * go through the same exchange, which holds the line mutex shared with other users of the line
 * while the slaves answer and the reply falls due. The listening socket is open once the
 * constructor returns, but no client is accepted before start().
 */
#include "tcp_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "rtu_frame.h"

namespace ksim {

namespace {

using Clock = SlaveServer::Clock;

std::runtime_error sys_error(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

constexpr std::size_t kMbapHeader = 7;  // transaction id, protocol id, length, unit id

}  // namespace

// Keeps the slave pointers and a reference to the mutex without owning either, so both must
// outlive the server. At least one slave is needed, because framing errors are logged through the
// first one.
TcpServer::TcpServer(Options options, std::span<SlaveServer *const> slaves, std::mutex &line)
    : options_(std::move(options)), slaves_(slaves.begin(), slaves.end()), line_(line)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric-only flags make the lookup reject host names instead of asking a name server; the
    // unspecified family admits both IPv4 and IPv6.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(options_.port);
    if (::getaddrinfo(options_.address.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot listen on '" + options_.address + "': not a numeric address");
    listen_fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        ::freeaddrinfo(found);
        throw sys_error("socket");
    }
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = ::bind(listen_fd_, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!bound || ::listen(listen_fd_, 4) != 0) {
        // A throwing constructor never reaches the destructor, so the socket has to be closed
        // here.
        const auto err = sys_error("cannot listen on " + options_.address + " port " + port);
        ::close(listen_fd_);
        throw err;
    }
    // With port 0 the system picks the port, so the real address and port are read back from the
    // bound socket for url() and port().
    sockaddr_storage at{};
    socklen_t len = sizeof at;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&at), &len);
    char host[INET6_ADDRSTRLEN] = {};
    if (at.ss_family == AF_INET6) {
        const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(&at);
        ::inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host);
        // Brackets keep the colons of an IPv6 address apart from the one before the port in url().
        host_ = std::string("[") + host + "]";
        port_ = ntohs(a6->sin6_port);
    } else {
        const auto *a4 = reinterpret_cast<const sockaddr_in *>(&at);
        ::inet_ntop(AF_INET, &a4->sin_addr, host, sizeof host);
        host_ = host;
        port_ = ntohs(a4->sin_port);
    }
}

TcpServer::~TcpServer()
{
    // The thread uses both descriptors, so it is joined before they are closed. Its polls last at
    // most 100 ms, which lets it notice the flag even when no client sends anything.
    quit_.store(true);
    if (thread_.joinable())
        thread_.join();
    close_client();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

std::string TcpServer::url() const
{
    return std::string(options_.kind == Kind::gateway ? "modbus-tcp://" : "tcp://") + host_ + ":" +
           std::to_string(port_);
}

void TcpServer::start(const std::atomic<bool> &stop)
{
    // The thread keeps a reference to `stop`, which must live until the thread ends. Call this
    // once: assigning over a thread that is still joinable terminates the program.
    thread_ = std::thread([this, &stop] {
        // Stop signals go to the main thread, whose waits they cut short.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        run(stop);
    });
}

void TcpServer::close_client()
{
    if (client_fd_ >= 0)
        ::close(client_fd_);
    client_fd_ = -1;
}

void TcpServer::run(const std::atomic<bool> &stop)
{
    while (!stop.load() && !quit_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_fd_ < 0)
            continue;
        // Replies are small and timed, so they leave at once instead of waiting to be merged with
        // later data.
        const int one = 1;
        ::setsockopt(client_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that reads nothing does not hold the line for ever.
        const timeval send_limit{1, 0};
        ::setsockopt(client_fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        serve_client(stop);
        close_client();
    }
}

// Reads the client's requests until it closes, the connection fails or the
// request limit is reached.
void TcpServer::serve_client(const std::atomic<bool> &stop)
{
    RtuFramer framer;                // device server: the line's bytes
    std::vector<std::uint8_t> adus;  // gateway: MBAP frames
    long requests = 0;
    const bool gateway = options_.kind == Kind::gateway;
    const int speed = gateway ? SlaveServer::kAnyRate : options_.line_speed;
    // Counts a request served; false when the connection is to close now.
    auto served = [&] {
        ++requests;
        return options_.drop_after < 0 || requests < options_.drop_after;
    };
    std::uint8_t chunk[512];
    while (!stop.load() && !quit_.load()) {
        int timeout_ms = 100;
        if (framer.pending()) {
            // Sleep only for the rest of the silence gap: with the last byte 2.4 ms ago, 2.6 ms
            // remain and round up to 3, so poll does not wake just short of the gap. The clamp at
            // 0 matters because a negative timeout would make poll wait without limit.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(framer.last_rx() + SlaveServer::kSilenceGap - Clock::now());
            timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100));
        }
        pollfd p{client_fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno != EINTR)
            return;
        if (r > 0) {
            const ssize_t n = ::recv(client_fd_, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;  // the client closed or the connection broke
            if (n > 0 && gateway)
                adus.insert(adus.end(), chunk, chunk + n);
            else if (n > 0)
                framer.add(std::span(chunk, static_cast<std::size_t>(n)));
        }
        if (gateway) {
            // One read may bring several requests or part of one; an incomplete request stays in
            // `adus` until more bytes come.
            while (adus.size() >= kMbapHeader) {
                const std::uint16_t protocol = be16(adus, 2);
                const std::size_t length = be16(adus, 4);  // unit id and PDU
                if (protocol != 0 || length < 2 || length > 254)
                    return;  // not Modbus TCP: the connection is dropped
                // The length field counts the unit id, the header's seventh byte, hence 6 and not
                // 7. Length 6 means 12 bytes in all, of which the last 6 become the frame.
                if (adus.size() < 6 + length)
                    break;
                const auto received = Clock::now();
                // The request as the gateway puts it on the line: unit id, PDU, CRC.
                std::vector<std::uint8_t> frame(adus.begin() + 6, adus.begin() + 6 + static_cast<std::ptrdiff_t>(length));
                // The transaction id is saved before the bytes are erased, since the reply must
                // repeat it for the client to match it.
                const std::uint8_t tid_hi = adus[0];
                const std::uint8_t tid_lo = adus[1];
                adus.erase(adus.begin(), adus.begin() + 6 + static_cast<std::ptrdiff_t>(length));
                append_crc(frame);
                // The meter takes only what frames as a request on its line.
                const std::size_t fits = request_length(frame);
                std::vector<std::uint8_t> reply;
                if (fits == frame.size() || (fits == kUnknownLength && frame.size() >= 4)) {
                    reply = exchange(frame, received, speed);
                } else {
                    const std::scoped_lock lock(line_);
                    slaves_.front()->frame_error("short");
                }
                // An answer spoilt on the line fails its CRC: the gateway drops it.
                if (reply.size() >= 4 && crc_ok(reply)) {
                    // The CRC stays off the TCP side: a 9-byte reply carrying two registers gives
                    // length 7 and 13 bytes sent.
                    const auto pdu_and_unit = reply.size() - 2;
                    std::vector<std::uint8_t> out{tid_hi, tid_lo, 0, 0};
                    put_be16(out, static_cast<std::uint16_t>(pdu_and_unit));
                    out.insert(out.end(), reply.begin(), reply.end() - 2);
                    if (!send_all(out))
                        return;
                }
                // Requests that got no answer count towards the limit too.
                if (!served())
                    return;
            }
        } else {
            for (auto frame = framer.next(); !frame.empty(); frame = framer.next()) {
                // An empty answer sends nothing and still succeeds, so a silent meter does not
                // close the connection.
                if (!send_all(exchange(frame, framer.last_rx(), speed)) || !served())
                    return;
            }
            if (framer.pending() && Clock::now() - framer.last_rx() >= SlaveServer::kSilenceGap) {
                const char *error = "";
                const auto frame = framer.quiet(error);
                if (frame.empty()) {
                    const std::scoped_lock lock(line_);
                    slaves_.front()->frame_error(error);
                } else if (!send_all(exchange(frame, framer.last_rx(), speed)) || !served()) {
                    return;
                }
            }
        }
    }
}

// Every slave is given the frame, since each decides for itself whether it is addressed; if
// several answer, the last non-empty reply is kept. Waiting for the due time under the lock keeps
// the line occupied as long as the reply would take. The lock is released on return, before the
// caller sends to the client.
std::vector<std::uint8_t> TcpServer::exchange(std::span<const std::uint8_t> frame, Clock::time_point received,
                                              int speed)
{
    const std::scoped_lock lock(line_);
    SlaveServer::Reply answer;
    for (SlaveServer *s : slaves_) {
        SlaveServer::Reply r = s->serve(frame, received, speed);
        if (!r.bytes.empty())
            answer = std::move(r);
    }
    if (!answer.bytes.empty())
        SlaveServer::wait_until(answer.due);
    return std::move(answer.bytes);
}

bool TcpServer::send_all(std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A send may take only part of the bytes, so the loop continues from `done`. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE, which would end the process
        // by default. A send that runs into the one-second limit also returns false, and the
        // caller drops the client.
        const ssize_t n = ::send(client_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace ksim
