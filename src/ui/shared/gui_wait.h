// The window keeps painting while a button's sequence waits on the meter.
//
// A button's sequence runs on the GUI thread, one device call after another,
// and handles no other input until it ends. Each device call made from the
// GUI thread runs on a device thread instead, while the GUI thread waits for
// it in a local event loop: paint events, timers and the workers' posted
// results are handled, user input (mouse, keys, closing the window) is
// dropped, and the busy cursor shows. A window asked to close meanwhile (its
// close button) is asked again once no wait is under way and no message box
// is open: the close is made after the sequence, through the window's own
// close handling. Called from any other thread, or with no application
// object, the work runs at once.
#pragma once

#include "device_link.h"

#include <functional>

// Runs `work` as described above and returns when it is done: true. A message
// box that opens during the wait (a worker's posted failure) takes input; the
// rest of the program gets it once the wait ends. Once the application is
// quitting, no event loop can run: the call in hand is waited for without
// one, and later work is not run at all (false), so a sequence of device
// calls ends at once and the quit completes.
bool run_while_painting(const std::function<void()> &work);

// True while the GUI thread waits in run_while_painting.
bool waiting_on_device();

// The device link as the program uses it: every operation called from the
// GUI thread goes through run_while_painting, and every -5 (the port itself
// failed), on any thread, is reported (report_port_failed). Does not own `inner`.
class GuiWaitLink : public DeviceLink {
public:
    explicit GuiWaitLink(DeviceLink *inner) : inner_(inner) {}

    int build_server(int address, const char *port, int baud, char parity, uint32_t response_s, uint32_t response_us,
                     uint32_t byte_s, uint32_t byte_us) override;
    int close_connection() override;
    int read_discrete_output_type(uint16_t *buf, int address) override;
    int read_discrete_output_type32(uint16_t *buf, int address) override;
    int read_reg_entry(uint16_t *buf, int address) override;
    int read_discrete_input(uint16_t *buf, int address) override;
    int read_discrete_input32(uint16_t *buf, int address) override;
    int read_reg_entry_input(uint16_t *buf, int address) override;
    int write_discrete_output_type(const uint16_t *buf, int address) override;
    int write_discrete_output_type32(const uint16_t *buf, int address) override;
    int write_reg_entry(const uint16_t *buf, int address) override;
    int read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key, int mode, uint8_t *response,
                     int device_address) override;
    int read_date(uint16_t *buf, int which) override;
    int write_date(const uint16_t *buf, int which) override;
    int read_time_mode(uint16_t *buf) override;
    int write_time_mode(const uint16_t *buf) override;
    // Only swaps a pointer in the library: passed on at once, from any thread.
    bool set_trace(TraceHook hook) override { return inner_->set_trace(hook); }
    int raw_exchange(const uint8_t *request, int length, uint8_t *answer, int answer_size, int timeout_ms) override;
    int read_identification(uint8_t *name, int device_address) override;

private:
    template <class Op> int call(Op &&op)
    {
        int r = -1;
        if (!run_while_painting([&] { r = op(); }))
            return -1;  // not made: the application is quitting
        if (r == link_port_failed)
            report_port_failed();
        return r;
    }

    DeviceLink *inner_;
};
