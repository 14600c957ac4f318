// The device link's raw frames: raw_exchange (a request sent as it is, for
// the frames the sixteen operations do not know, such as the scan's probe)
// and read_identification (function 17, its answer checked), both on the
// open link, under its mutex and the port's lock, on a tty, through a
// device server (tcp://) or a Modbus TCP gateway (modbus-tcp://).

#include "line_io.h"
#include "line_step.h"
#include "link_state.h"
#include "transport.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#define KETRAN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ketran_link;

namespace {

// How the trace names a raw answer: `answer` of `n` bytes to `req`, where a
// proper one has `answer_size` bytes.
int raw_outcome(const uint8_t *req, int len, const uint8_t *answer, int n, int answer_size)
{
    if (n == 0)
        return out_timeout;
    const uint16_t crc = crc16_modbus(answer, std::max(0, n - 2));
    if (n < 3 || answer[n - 2] != (crc & 0xFF) || answer[n - 1] != (crc >> 8))
        return out_crc;
    if (len >= 2 && answer[0] == req[0] && answer[1] == (req[1] | 0x80))
        return out_exception;
    if (n != answer_size || (len >= 2 && (answer[0] != req[0] || answer[1] != req[1])))
        return out_bad;
    return out_ok;
}

// The wait allowed between two bytes of an answer on the open link: its byte
// timeout, or its response timeout where no byte timeout is set.
std::chrono::microseconds byte_gap()
{
    const auto gap = timeout_of(modbus_get_byte_timeout, link_ctx);
    return gap.count() == 0 ? timeout_of(modbus_get_response_timeout, link_ctx) : gap;
}

// A raw request handed to the trace and sent by `send` (true when the bytes
// went out): op_ok, or the failure, traced as an answer that never came.
template <class Send> int send_traced(trace_fn trace, const uint8_t *request, int len, Send &&send)
{
    if (trace)
        trace(0, request, len, out_ok, 0);
    if (send())
        return op_ok;
    const int err = errno;
    if (trace)
        trace(1, nullptr, 0, port_gone(err) ? out_port : out_bad, 0);
    return port_gone(err) ? op_port_failed : op_failed;
}

// raw_exchange to a Modbus TCP gateway: the request's address goes as the
// unit id and its PDU (without address and CRC) as a transaction of its
// own; the answer comes back in RTU shape with a CRC of its own, so that the
// caller judges it as one from the line.
int raw_gateway_exchange(const uint8_t *request, int len, uint8_t *answer, int answer_size, int timeout_ms)
{
    if (len < 4)
        return op_failed;
    const trace_fn trace = trace_hook.load(std::memory_order_relaxed);
    flush_input(link_ctx);
    const auto sent = Clock::now();
    if (const int rc = send_traced(trace, request, len, [&] { return send_request(link_ctx, request, len - 2) >= 0; });
        rc != op_ok)
        return rc;
    const auto gap = byte_gap();
    uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
    int got = 0;
    errno = 0;
    const int have = receive_mbap(modbus_get_socket(link_ctx), frame, MODBUS_RTU_MAX_ADU_LENGTH,
                                  Clock::now() + std::chrono::milliseconds(timeout_ms), gap, got);
    const bool failed = have < 0 && port_gone(errno);
    const int n = std::min(std::max(have, 0), answer_size);
    std::copy(frame, frame + n, answer);
    if (trace) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        trace(1, answer, n, failed ? out_port : raw_outcome(request, len, answer, n, answer_size),
              static_cast<uint32_t>(us));
    }
    return failed ? op_port_failed : n;
}

int raw_locked(const uint8_t *request, int len, uint8_t *answer, int answer_size, int timeout_ms);

}  // namespace

// Sends `request` (`len` bytes, CRC included) on the open link exactly as it
// is and reads its answer into `answer`: up to `answer_size` bytes, the first
// within `timeout_ms`, each further one within the link's byte timeout. For
// the frames the sixteen operations do not know (the identification, the
// scan's probe) and above all for their callers, who must never open the
// port beside the link: they run under the same lock and the same mutex.
// Whatever was waiting unread is discarded first, and the rest of a reply
// that came damaged afterwards. The number of bytes read (0 when nothing
// came; the caller judges them), -1 without an open link or when the request
// could not be written, -5 when the port itself failed. The request waits
// while an answer to another request to the same address may still come
// (line_step.h); the raw frame itself leaves that state as it was.
// Beyond the sixteen operations of the fixed interface, like set_trace.
KETRAN_EXPORT int raw_exchange(const uint8_t *request, int len, uint8_t *answer, int answer_size, int timeout_ms)
{
    if (!request || len < 1 || len > MODBUS_RTU_MAX_ADU_LENGTH || !answer || answer_size < 1 || timeout_ms <= 0)
        return op_failed;
    std::lock_guard lock(link_mutex);
    return raw_locked(request, len, answer, answer_size, timeout_ms);
}

namespace {

// raw_exchange with the link's mutex held.
int raw_locked(const uint8_t *request, int len, uint8_t *answer, int answer_size, int timeout_ms)
{
    if (!link_ctx)
        return op_failed;
    if (link_transport == Transport::modbus_tcp)
        return raw_gateway_exchange(request, len, answer, answer_size, timeout_ms);
    // The request without its CRC, as the pairing of the line knows requests.
    const int bare = len - 2;
    if (bare >= 2)
        if (const int rc = line_step.before_request(link_ctx, request, bare); rc != op_ok)
            return rc;
    flush_input(link_ctx);
    const int fd = modbus_get_socket(link_ctx);
    const trace_fn trace = trace_hook.load(std::memory_order_relaxed);
    const auto sent = Clock::now();
    if (const int rc = send_traced(trace, request, len, [&] { return write_all(fd, request, len); }); rc != op_ok)
        return rc;
    const auto gap = byte_gap();
    int got = 0;
    errno = 0;
    const int have = read_at_least(fd, answer, 0, answer_size, answer_size,
                                   Clock::now() + std::chrono::milliseconds(timeout_ms), gap, got);
    const bool failed = have < 0 && port_gone(errno);
    const int outcome = failed ? out_port : raw_outcome(request, len, answer, got, answer_size);
    if (trace) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        trace(1, answer, got, outcome, static_cast<uint32_t>(us));
    }
    if (failed)
        return op_port_failed;
    // The rest of a damaged reply is read and discarded, so that the next
    // request meets a quiet line.
    if (got > 0 && outcome != out_ok && outcome != out_exception) {
        const Drain d = drain_line(fd, gap, std::chrono::seconds(1));
        if (d == Drain::port_gone)
            return op_port_failed;
        if (d == Drain::noisy)
            flush_input(link_ctx);
    }
    return got;
}

constexpr uint8_t fc_report_server_id = 0x11;
constexpr int identification_bytes = 24;
constexpr int name_bytes = 18;

}  // namespace

// The identification of the device at `device_address` (Report Server ID,
// function 17; see docs/device-protocol.md, "Identification") on the open
// link, as raw_exchange sends it, its answer awaited for the link's response
// timeout. Only a proper answer counts: 24 bytes, CRC checked, from the
// address asked, function 17 (a refusal is none), byte count 19. Its 18
// name bytes (Windows-1251, as sent) go to `name`. 0 then; -1 without an
// open link, without an answer or without a proper one; -5 when the port
// failed. Beyond the sixteen operations of the fixed interface, like set_trace.
KETRAN_EXPORT int read_identification(uint8_t *name, int device_address)
{
    if (!name || device_address < 1 || device_address > 247)
        return op_failed;
    uint8_t request[4] = {static_cast<uint8_t>(device_address), fc_report_server_id, 0, 0};
    const uint16_t crc = crc16_modbus(request, 2);
    request[2] = static_cast<uint8_t>(crc & 0xFF);
    request[3] = static_cast<uint8_t>(crc >> 8);
    uint8_t answer[identification_bytes] = {};
    std::lock_guard lock(link_mutex);
    if (!link_ctx)
        return op_failed;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timeout_of(modbus_get_response_timeout, link_ctx));
    const int n = raw_locked(request, 4, answer, identification_bytes, std::max<int>(1, static_cast<int>(wait.count())));
    if (n < 0)
        return n;
    const uint16_t answer_crc = crc16_modbus(answer, identification_bytes - 2);
    if (n != identification_bytes || answer[0] != request[0] || answer[1] != fc_report_server_id ||
        answer[2] != identification_bytes - 5 || answer[identification_bytes - 2] != (answer_crc & 0xFF) ||
        answer[identification_bytes - 1] != (answer_crc >> 8))
        return op_failed;
    std::copy(answer + 3, answer + 3 + name_bytes, name);
    return op_ok;
}

