// The identification exchange on the serial port itself, beside the device
// link: open the port with 8 data bits, the given parity ('N', 'E' or 'O';
// the window's link is always 'N') and 1 stop bit at the given rate, send the
// request, read the answer with a bounded wait, close the port and give the
// tty its settings back.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The answer bytes read (up to `answer_size`, fewer when the device stopped
// answering before `timeout_ms` ran out), or nullopt when the port could not
// be opened, set up or written, or failed while the answer was awaited (a read
// error such as EIO, or a hang-up: the adapter was pulled, the pty closed).
std::optional<QByteArray> serial_exchange(const QString &path, int baud, const QByteArray &request, int answer_size,
                                          int timeout_ms, char parity = 'N');
