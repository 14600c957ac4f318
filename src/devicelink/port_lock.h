// A serial port held by the link alone while it is open: an exclusive
// flock() on a descriptor of the port of its own (what another ketran-monitor
// or ketran-cli checks, root included) for as long as the link is open, so
// that a reopen of the same port (the connect loop, a new rate of the scan)
// keeps it throughout. The link sets TIOCEXCL on its own descriptor; the lock
// clears it when it is released.
#pragma once

#include <termios.h>

#include <string>

namespace ketran_link {

// Return codes of build_server.
inline constexpr int open_ok = 0;
inline constexpr int open_failed = -1;
inline constexpr int open_bad_settings = -2;
inline constexpr int open_no_access = -3;
inline constexpr int open_no_port = -4;
inline constexpr int open_port_in_use = -6;  // another program holds the port (flock, or TIOCEXCL: EBUSY)
inline constexpr int open_host_unreachable = -7;  // a network port's host refused, unreachable or silent at connect

// The build_server code of an open() of the port that failed with `err`.
int open_error(int err);

// Sets serial port `fd` up for the link as libmodbus's own connect would: raw,
// 8 data bits, parity 'N', 'E' or 'O', 1 stop bit, no flow control, reads
// that never block, at `baud` (one of the standard rates). 0, or -1 for a
// rate or parity it does not know or a tty that refuses the settings.
int set_line(int fd, int baud, char parity);

class PortLock {
public:
    PortLock() = default;
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;
    ~PortLock() { release(); }

    // Takes the lock on `port` before the link touches it (its settings, its
    // input). open_ok, also for a port that is no tty (nothing to lock);
    // open_port_in_use when another program holds it; another open code when
    // it cannot be opened at all.
    int take(const char *port);
    // Lets the port go: the exclusive mode cleared, the tty's settings as
    // they were when the lock was taken, the flock() closed.
    void release();
    bool held() const { return fd_ >= 0; }
    bool holds(const char *port) const { return fd_ >= 0 && port_ == port; }
    // The locked descriptor, -1 when none is held. The link talks through it
    // (so the port is opened once) and never closes it itself.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string port_;  // the port name it was taken for
    termios saved_{};   // the tty's settings when the lock was taken
};

}  // namespace ketran_link
