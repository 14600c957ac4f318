// Request/answer pairing on the line. A Modbus RTU answer does not name its
// request, and a meter that stalls keeps the requests sent to it meanwhile and
// answers them all once it goes on; answers to reads of the same length look
// alike. So the link never lets an answer that may still come for one request
// meet a different request to the same device.
//
// Per slave address the line is in step, or out of step with one request
// pending: a request (not a marker) whose answer may still come. It goes out
// of step when an exchange ends without a well-formed answer (a refusal is
// one): that request becomes the pending one.
//  - The same request again (a retry: the same bytes, so any answer to it is
//    an answer to the same question about the same registers or record) goes
//    out at once, as long as no marker went out since: whichever of the
//    copies the answer belongs to, it answers this request. The line stays
//    out of step afterwards, answered or not: the answer of another copy may
//    still come. Once a marker went out, nothing but markers goes out until
//    one is answered, so that no request waits behind the marker whose
//    answer brings the line back in step.
//  - A different request first brings the line back in step with a marker
//    request whose answer cannot be mistaken for any other (Report Server ID,
//    function 17, which the meter answers with its name; a refusal, function
//    0x91, marks as well). Everything that arrives before the marker's answer
//    belongs to earlier requests and is discarded; the meter answers in order,
//    so once the marker's answer is in, every earlier request has been
//    answered or lost. When the marker goes unanswered the request is not
//    sent: only markers and copies of the pending request ever go out while
//    out of step, and a marker's answer is accepted by no register or archive
//    request.
//  - An exchange that got bytes but no proper answer (a garbled or foreign
//    frame, a wrong length) is brought back in step at once, so that the rest
//    of what the line carries is read and discarded behind the marker. One
//    that got nothing (a silent or stalled meter) is not: its retry, the usual
//    next request, needs no marker, so a silent meter costs one response
//    timeout per attempt.
// Every answer is checked for its sender's address, so what another address's
// device sends late is never taken for an answer: the addresses keep their
// states apart, and a link opened for another address starts in the state
// that address was left in (in step when never used).
#pragma once

#include "line_io.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ketran_link {

class LineStep {
public:
    // A link opened on `port`: what any device was sent on another port
    // cannot come back on this one, so another port starts every address in
    // step; the same port (a reopen) keeps their states.
    void opened(const std::string &port, std::chrono::microseconds response_timeout);

    // Before request `req` (`len` bytes without CRC, address in req[0]) goes
    // out: op_ok when it may; op_failed (the line is still out of step, the
    // request must not go out) or op_port_failed otherwise.
    int before_request(modbus_t *ctx, const uint8_t *req, int len);

    // After `req` went out and its exchange ended without a well-formed
    // answer, `got` bytes having come: the request becomes the pending one.
    // op_failed, or op_port_failed when the port failed on the way back in step.
    int request_failed(modbus_t *ctx, const uint8_t *req, int len, int got);

private:
    struct Slave {
        std::vector<uint8_t> pending;     // empty: in step
        bool marker_out = false;          // a marker went out since the line went out of step
        int markers_sent = 0;             // markers sent to it on this port
        int markers_seen = 0;             // answers to them seen
        bool marker_answered = false;     // it has answered a marker
        int silent_markers = 0;           // markers in a row it ignored
        bool markers_unanswered = false;  // it never answers them: fall back to silence
    };

    int bring_in_step(modbus_t *ctx, uint8_t address);
    int wait_for_silence(modbus_t *ctx, Slave &s);

    std::string port_;
    // How long the line must stay quiet before nothing more is expected.
    std::chrono::microseconds quiet_time_{0};
    std::array<Slave, 256> slaves_{};
};

}  // namespace ketran_link
