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

int PortLock::take(const char *port)
{
    const int fd = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return open_error(errno);
    if (!::isatty(fd)) {
        ::close(fd);
        return open_ok;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? open_port_in_use : open_failed;
    }
    fd_ = fd;
    port_ = port;
    return open_ok;
}

void PortLock::release()
{
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // the last descriptor of the locked open: the flock() goes with it
        fd_ = -1;
    }
    port_.clear();
}

}  // namespace ketran_link
