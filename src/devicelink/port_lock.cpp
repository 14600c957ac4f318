/*
 * Opens a serial port, locks it without waiting and notes its terminal settings, which release()
 * puts back. take() sets fd_ and port_ only after every step has succeeded. set_line() works on
 * whatever descriptor it is given and touches no lock state.
 */
#include "port_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ketran_link {

int open_error(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return open_no_access;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return open_no_port;
    case EBUSY:  // another program holds the tty in exclusive mode
        return open_port_in_use;
    default:
        return open_failed;
    }
}

int set_line(int fd, int baud, char parity)
{
    speed_t speed;
    switch (baud) {
    case 300: speed = B300; break;
    case 600: speed = B600; break;
    case 1200: speed = B1200; break;
    case 2400: speed = B2400; break;
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    case 230400: speed = B230400; break;
    default: return -1;
    }
    if (parity != 'N' && parity != 'E' && parity != 'O')
        return -1;
    // All-zero flags already mean raw mode, one stop bit and no flow control, so only what differs
    // is set below.
    termios t{};
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return -1;
    t.c_cflag |= CREAD | CLOCAL | CS8;
    if (parity != 'N') {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
    }
    if (parity == 'O')
        t.c_cflag |= PARODD;
    // With both zero a read returns at once even without input, so waiting is left to ppoll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -1;
}

int PortLock::take(const char *port)
{
    // O_NONBLOCK keeps the open from waiting for carrier; O_CLOEXEC keeps an exec'd child from
    // holding the flock() on.
    const int fd = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return open_error(errno);
    if (!::isatty(fd)) {
        ::close(fd);
        // Success without a lock: held() stays false and fd() -1.
        return open_ok;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? open_port_in_use : open_failed;
    }
    if (::tcgetattr(fd, &saved_) != 0) {
        ::close(fd);
        return open_failed;
    }
    fd_ = fd;
    port_ = port;
    return open_ok;
}

void PortLock::release()
{
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::tcsetattr(fd_, TCSANOW, &saved_);
        ::close(fd_);  // the last descriptor of the locked open: the flock() goes with it
        fd_ = -1;
    }
    port_.clear();
}

}  // namespace ketran_link
