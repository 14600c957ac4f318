#include "line_step.h"

#include "transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace ketran_link {

namespace {

constexpr uint8_t fc_report_server_id = 0x11;

// A device that has never answered a marker and let this many in a row go
// unanswered on a silent line is taken not to know function 17: from then on
// a line silent for a response timeout counts as in step again.
constexpr int markers_before_fallback = 8;

// The length of the marker's answer (or refusal) that starts at `at` in
// `buf`, 0 when none starts there (yet). Frames: address, 17, byte count n,
// n bytes, CRC; address, 0x91, exception code, CRC.
int marker_answer_at(const std::vector<uint8_t> &buf, size_t at, uint8_t address)
{
    const size_t left = buf.size() - at;
    if (left < 5 || buf[at] != address)
        return 0;
    size_t len = 0;
    if (buf[at + 1] == fc_report_server_id)
        len = 5 + static_cast<size_t>(buf[at + 2]);
    else if (buf[at + 1] == (fc_report_server_id | 0x80))
        len = 5;
    else
        return 0;
    if (left < len)
        return 0;
    const uint16_t crc = crc16_modbus(&buf[at], static_cast<int>(len - 2));
    if (buf[at + len - 2] != (crc & 0xFF) || buf[at + len - 1] != (crc >> 8))
        return 0;
    return static_cast<int>(len);
}

}  // namespace

void LineStep::opened(const std::string &port, std::chrono::microseconds response_timeout)
{
    quiet_time_ = response_timeout;
    if (port != port_) {
        port_ = port;
        slaves_.fill(Slave{});
    }
}

int LineStep::before_request(modbus_t *ctx, const uint8_t *req, int len)
{
    const Slave &s = slaves_[req[0]];
    if (s.pending.empty() || (!s.marker_out && std::equal(req, req + len, s.pending.begin(), s.pending.end())))
        return op_ok;
    return bring_in_step(ctx, req[0]);
}

int LineStep::request_failed(modbus_t *ctx, const uint8_t *req, int len, int got)
{
    slaves_[req[0]].pending.assign(req, req + len);
    if (got == 0)
        return op_failed;
    return bring_in_step(ctx, req[0]) == op_port_failed ? op_port_failed : op_failed;
}

// For a device without function 17: the line quiet for a response timeout.
int LineStep::wait_for_silence(modbus_t *ctx, Slave &s)
{
    const Drain d = drain_line(modbus_get_socket(ctx), quiet_time_, 3 * quiet_time_);
    if (d == Drain::port_gone)
        return op_port_failed;
    if (d == Drain::noisy) {
        flush_input(ctx);
        return op_failed;
    }
    s.pending.clear();
    return op_ok;
}

// Sends the marker and reads the line, discarding every byte before the
// marker's answer, for as long as the meter keeps talking; gives up after a
// response timeout of silence. op_ok once the marker's answer is in; op_failed
// (still out of step) or op_port_failed otherwise. Marker and answer go to the
// trace like any exchange; the discarded late answers do not.
int LineStep::bring_in_step(modbus_t *ctx, uint8_t address)
{
    Slave &s = slaves_[address];
    if (s.markers_unanswered)
        return wait_for_silence(ctx, s);
    const int fd = modbus_get_socket(ctx);
    const uint8_t req[2] = {address, fc_report_server_id};
    const trace_fn trace = trace_hook.load(std::memory_order_relaxed);
    if (trace)
        trace_request(trace, req, 2);
    const auto sent = Clock::now();
    auto traced_answer = [&](const uint8_t *bytes, int n, int outcome) {
        if (trace)
            trace(1, bytes, n, outcome,
                  static_cast<uint32_t>(
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
    };
    if (send_request(ctx, req, 2) < 0) {
        const int err = errno;
        traced_answer(nullptr, 0, port_gone(err) ? out_port : out_bad);
        return port_gone(err) ? op_port_failed : op_failed;
    }
    ++s.markers_sent;
    s.marker_out = true;
    // Once every marker ever sent to this device has its answer, this one's is
    // in, and bytes that follow can only be late answers sent back to back, so
    // a short pause ends them. A marker answer while others are still
    // unanswered may be an earlier marker's, with more answers queued behind
    // it, each as late as the meter is slow (or the others were lost on the
    // line): the line must then stay silent for three response timeouts, and
    // the markers still unanswered are taken as lost. The counts are kept
    // across recoveries: a marker still queued when the line was taken to be
    // in step must not pass for a later marker's answer.
    const auto unsure_quiet = 3 * quiet_time_;
    auto gap = timeout_of(modbus_get_byte_timeout, ctx);
    if (gap.count() == 0 || gap > quiet_time_)
        gap = quiet_time_;
    const auto limit = sent + std::max<std::chrono::microseconds>(8 * quiet_time_, std::chrono::seconds(1));
    std::vector<uint8_t> buf;
    int received = 0;  // bytes since the marker went out
    bool found = false;
    auto quiet_until = sent + quiet_time_;
    for (;;) {
        const auto now = Clock::now();
        if (now >= quiet_until || now >= limit)
            break;
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(quiet_until, limit) - now);
        const timespec ts{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
        pollfd p{fd, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (r > 0 && (p.revents & POLLNVAL))) {
            const int err = r < 0 ? errno : EBADF;
            traced_answer(buf.data(), static_cast<int>(buf.size()), out_port);
            return port_gone(err) ? op_port_failed : op_failed;
        }
        if (r == 0)
            continue;
        uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            const int err = n == 0 ? ECONNRESET : errno;
            traced_answer(buf.data(), static_cast<int>(buf.size()), out_port);
            return port_gone(err) ? op_port_failed : op_failed;
        }
        if (n < 0)
            continue;
        received += static_cast<int>(n);
        buf.insert(buf.end(), chunk, chunk + n);
        quiet_until = Clock::now() + (!found ? quiet_time_ : s.markers_seen >= s.markers_sent ? gap : unsure_quiet);
        for (size_t at = 0; at < buf.size(); ++at) {
            if (const int len = marker_answer_at(buf, at, address)) {
                if (!found)
                    traced_answer(&buf[at], len, out_ok);
                found = true;
                s.markers_seen = std::min(s.markers_seen + 1, s.markers_sent);
                quiet_until = Clock::now() + (s.markers_seen >= s.markers_sent ? gap : unsure_quiet);
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at) + len);
                at = static_cast<size_t>(-1);
            }
        }
        if (buf.size() > 4096)  // a babbling line: keep what may start a frame
            buf.erase(buf.begin(), buf.end() - 300);
    }
    if (found) {
        s.pending.clear();
        s.marker_out = false;
        s.markers_seen = s.markers_sent;
        s.marker_answered = true;
        s.silent_markers = 0;
        if (bytes_waiting(fd))  // the line never paused: start from a clean slate next time
            flush_input(ctx);
        return op_ok;
    }
    if (received == 0) {
        traced_answer(nullptr, 0, out_timeout);
        if (!s.marker_answered && ++s.silent_markers >= markers_before_fallback)
            s.markers_unanswered = true;
    } else {
        // Only what came after the marker, too long for a refusal: its answer,
        // garbled; anything else: a line still busy with other answers.
        const bool garbled = buf.size() > 5 && static_cast<int>(buf.size()) == received;
        traced_answer(buf.data(), static_cast<int>(buf.size()), garbled ? out_crc : out_bad);
        s.silent_markers = 0;
    }
    if (Clock::now() >= limit)
        flush_input(ctx);
    return op_failed;
}

}  // namespace ketran_link
