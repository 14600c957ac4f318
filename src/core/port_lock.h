// Who holds a serial port. The device link locks a port for as long as it is
// open (build_server gives link_port_in_use to a second program); the kernel
// lists every flock() holder in /proc/locks by process id and by the device
// and inode of the locked file, which names the program in the way.
#pragma once

#include <QString>

struct PortHolder {
    long long pid = 0;
    QString program;  // its command name (/proc/PID/comm), empty when unknown
};

// The process holding a flock() on `path` (a symbolic link is followed);
// pid 0 when none can be learnt. `locks` is the text of /proc/locks.
PortHolder port_holder(const QString &path, const QString &locks);
PortHolder port_holder(const QString &path);

// "(PID 1234, ketran-cli)" for the holder of `path`, empty when unknown.
QString port_holder_text(const QString &path);

// What the engineer is told about a port another program holds: "Порт занят
// другой программой", with "(PID 1234, ketran-cli)" when the holder is known,
// on a line of its own when `two_lines` (the second line then empty when the
// holder is unknown).
QString port_in_use_text(const QString &path, bool two_lines = false);
