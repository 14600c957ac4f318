// Opening the link and learning which meter answered, as the connection page
// and ketran-cli do it: open the link (up to `attempts` times, each followed
// by one probe of the meter's own address register), read the number of
// channels, read the identification on the open link, read the configuration
// type and the configuration. The link state (return_code) and the attempts
// of every register operation (number_of_retries) are written here and in
// close_link only. The outcome texts are the page's own.
#pragma once

#include <QString>

#include <functional>

class DeviceLink;

namespace connection {

struct LinkSettings {
    QString port;
    int address = 1;
    int baud = 19200;
    char parity = 'N';
    double response_timeout = 2.0;  // seconds
    double byte_timeout = 0.02;     // seconds
    int attempts = 1;               // every register operation and every connect turn
    // Whether the identification frame goes out (the connection page always
    // sends it; a caller that needs no name may leave it out).
    bool identification_frame = true;
};

enum class Opened {
    ok,
    no_access,   // build_server -3: "Нет доступа к порту"
    no_port,     // build_server -4: "Неверный номер порта"
    port_in_use,  // build_server -6: another program holds the port, "Порт занят другой программой"
    host_unreachable,  // build_server -7: a network port's host cannot be reached (unreachable_text)
    not_opened,  // another failure to open the port
    no_answer,   // the port opened, the meter did not answer
    identify_failed,  // the port failed while the identification frame went out
    port_not_chosen,  // no port was given: "Устройство не выбрано"
};

struct Identity {
    QString name;             // empty when the meter did not answer the identification frame
    bool name_answered = false;
    int channels = 0;         // 0: unreadable
    int type = -1;            // configuration_device: 0 multichannel, 1 multibeam, -1 unread
    int configuration = -1;   // configuration_dev index 0-7, -1 unread
};

struct OpenResult {
    Opened outcome = Opened::not_opened;
    int code = -1;  // the last build_server's result (-1: none was made)
    Identity identity;
};

// The meter's identification registers, read on the open link as every
// connection reads them, into the application state and into `identity`:
// the number of channels (number_channel; 0, unknown, when unreadable) with
// device_num set to `address`, and, after the identification frame, the
// configuration type (configuration_device; -1 when unreadable) and the
// configuration (configuration_dev; kept unless one of 0-7 is read).
void read_channel_count(int address, Identity &identity);
void read_configuration(Identity &identity);

// What a window does while a meter is opened (each may be empty).
struct OpenSteps {
    // The link is open and the meter answered the probe; the identification
    // comes next.
    std::function<void()> opened;
    // Runs `exchange`, the identification, which waits for the meter (a
    // window keeps painting meanwhile). Empty: run at once.
    std::function<void(const std::function<void()> &exchange)> wait;
    // The meter's name is known (or known to be unknown); the configuration
    // is read next.
    std::function<void(const Identity &)> identified;
};

// Opens the link on `link` (null: no library, every open fails) with the
// settings and identifies the meter; sets the application state
// (number_of_retries first, whatever follows; return_code, device_num,
// number_channel, configuration_device, configuration_dev) as the page does.
OpenResult open_and_identify(DeviceLink *link, const LinkSettings &settings, const OpenSteps &steps = {});
// Closes the link: return_code -1, then the library's close_connection.
void close_link(DeviceLink *link);

// The page's answer text of an outcome on `port`, its line breaks as spaces
// unless `two_lines` (the connection page's label).
QString outcome_text(Opened outcome, const QString &port = {}, bool two_lines = false);
// What the engineer reads when opening `port` gave `code`: build_server's
// results (0 open, -3 no access, -4 no such port, link_port_in_use,
// link_host_unreachable, any other: not opened) and link_port_failed (the
// port went away); as outcome_text.
QString open_error_text(int code, const QString &port, bool two_lines = false);
// What the engineer reads when the host of network port `port`
// (tcp://HOST:PORT or modbus-tcp://HOST:PORT) cannot be reached: names
// HOST:PORT; `two_lines` breaks it after the colon for a narrow label.
QString unreachable_text(const QString &port, bool two_lines = false);

// How to get access to a serial port, shown beside "Нет доступа к порту".
const QString &access_hint();

}  // namespace connection
