// The pseudo-terminal the meter is reached through.
#pragma once

#include <string>

namespace ksim {

// Opens a pty pair in raw mode and links the slave's name to `link_path`
// (an existing symlink there is replaced). One slave descriptor stays open
// for the program's lifetime and is never read: without it the master reads
// EIO whenever the client has closed the port, and with it the master keeps
// serving across a client's close and reopen.
class PtyLink {
public:
    explicit PtyLink(std::string link_path);  // throws std::runtime_error
    ~PtyLink();                               // closes both ends, removes the link
    PtyLink(const PtyLink &) = delete;
    PtyLink &operator=(const PtyLink &) = delete;

    int master() const { return master_; }
    const std::string &slave_name() const { return slave_name_; }
    const std::string &link_path() const { return link_path_; }

private:
    std::string link_path_;
    std::string slave_name_;
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace ksim
