/*
 * Opens a pseudo-terminal pair, sets the slave raw at 19200 baud and publishes its device name
 * through a symlink. The constructor closes both descriptors itself when the link step fails,
 * because a destructor does not run for an object whose constructor threw. The destructor takes
 * the link down before closing the pair.
 */
#include "pty_link.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ksim {

namespace {

std::runtime_error sys_error(const std::string &what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtyLink::PtyLink(std::string link_path) : link_path_(std::move(link_path))
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw sys_error("openpty");
    slave_name_ = name;

    termios tio{};
    if (::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);

    // lstat examines the link itself, so a dangling symlink to a vanished pty is still found and
    // replaced; stat would follow it and fail.
    struct stat st {};
    if (::lstat(link_path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            ::close(master_);
            ::close(slave_);
            throw std::runtime_error(link_path_ + " exists and is not a symlink");
        }
        ::unlink(link_path_.c_str());
    }
    if (::symlink(slave_name_.c_str(), link_path_.c_str()) != 0) {
        // Build the error before the close calls, which may overwrite errno.
        const auto err = sys_error("symlink " + link_path_);
        ::close(master_);
        ::close(slave_);
        throw err;
    }
}

PtyLink::~PtyLink()
{
    // Remove the link only while it still points at our slave.
    char target[256] = {};
    const ssize_t n = ::readlink(link_path_.c_str(), target, sizeof target - 1);
    // readlink adds no terminator, so n bounds the string; a link since redirected to another pty
    // compares unequal and stays.
    if (n > 0 && slave_name_ == std::string(target, static_cast<std::size_t>(n))) {
        ::unlink(link_path_.c_str());
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

}  // namespace ksim
