// The identification of a meter (Report Server ID, function 17) on the open
// link, in one place for every caller: the library's own operation
// (read_identification) where it has one. For an older library the exchange
// is made here: through its raw exchange (raw_exchange), under the link's
// lock, the answer checked as the library checks it; and only with a library
// that lacks that too, on the serial port itself, beside the link: open the
// port with 8 data bits, the given parity ('N', 'E' or 'O') and 1 stop bit
// at the given rate, send the request, read the answer with a bounded wait,
// close the port and give the tty its settings back (serial_exchange).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class DeviceLink;

// What the identification of a meter gave.
struct Identification {
    enum class Outcome {
        named,        // a proper answer: `name` holds the 18 characters as sent, untrimmed
        unnamed,      // no answer, or none that checks (damaged, another meter's, a refusal)
        port_failed,  // the port failed, could not be opened or used, or no link was open
    };
    Outcome outcome = Outcome::port_failed;
    QString name;
};

// The identification of the meter at `address` on the link `link` has open
// to `port` at `baud` and `parity`, its answer awaited `timeout_ms` (the
// link's response timeout; the library's own operation waits that).
Identification identify_meter(DeviceLink &link, int address, const QString &port, int baud, char parity,
                              int timeout_ms);

// The answer bytes read (up to `answer_size`, fewer when the device stopped
// answering before `timeout_ms` ran out), or nullopt when the port could not
// be opened, set up or written, or failed while the answer was awaited (a read
// error such as EIO, or a hang-up: the adapter was pulled, the pty closed).
std::optional<QByteArray> serial_exchange(const QString &path, int baud, const QByteArray &request, int answer_size,
                                          int timeout_ms, char parity = 'N');
