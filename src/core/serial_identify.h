// An exchange of raw bytes with the device: the identification frame and the
// scan's probe, which the sixteen register operations do not make. It goes
// through the open link (raw_exchange), under the link's lock. Only with a
// library that lacks that operation is it made on the serial port itself,
// beside the link: open the port with 8 data bits, the given parity ('N', 'E'
// or 'O'; the window's link is always 'N') and 1 stop bit at the given rate,
// send the request, read the answer with a bounded wait, close the port and
// give the tty its settings back.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The answer bytes read (up to `answer_size`, fewer when the device stopped
// answering before `timeout_ms` ran out), or nullopt when the port could not
// be opened, set up or written, or failed while the answer was awaited (a read
// error such as EIO, or a hang-up: the adapter was pulled, the pty closed).
class DeviceLink;

// On the link `link` has open (to `path` at `baud` and `parity`): the answer
// bytes as serial_exchange gives them, or nullopt when the port failed or the
// link was not open.
std::optional<QByteArray> link_exchange(DeviceLink &link, const QString &path, int baud, const QByteArray &request,
                                        int answer_size, int timeout_ms, char parity = 'N');

std::optional<QByteArray> serial_exchange(const QString &path, int baud, const QByteArray &request, int answer_size,
                                          int timeout_ms, char parity = 'N');
