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

#include "link_filter.h"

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
class GuiWaitLink : public LinkFilter {
public:
    explicit GuiWaitLink(DeviceLink *inner) : LinkFilter(*inner) {}

    // An open's result is the connection page's to explain, never a lost port.
    int build_server(int address, const char *port, int baud, char parity, uint32_t response_s, uint32_t response_us,
                     uint32_t byte_s, uint32_t byte_us) override;

protected:
    int pass(const std::function<int()> &op) override;
};
