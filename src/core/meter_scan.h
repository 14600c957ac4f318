// Finding the meter on a line: every address at every rate, one short probe
// each (a single read of holding register 400001, the connect probe), most
// likely first; every device that answers is then identified as the
// connection page does it (name, channels, type). Nothing is written.
//
// Runs on the caller's thread (a worker: a full scan of slow rates takes
// minutes), through the device link: the link opens once per rate and holds
// the port's lock while the probes go out through it (raw_exchange), and is
// closed at the end. The link is the caller's, passed in: the window holds
// its pages off the line meanwhile (LineGate below). A command-line tool
// needs only:
//
//   ScanOptions o; o.port = path;                      // bauds, addresses as given
//   scan_line(*link, o, cancel, {}, [](const FoundMeter &m) { print(describe(m)); });
#pragma once

#include "cancel.h"
#include "link_filter.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

struct ScanOptions {
    QString port;
    // Rates to try (the meter's own list when empty) and the address range.
    // Over a network port only current_baud is used: the device server sets
    // the line's rate itself, so only the address is searched.
    QList<int> bauds;
    int first_address = 1;
    int last_address = 247;
    char parity = 'N';
    // Where the meter was expected (the connection fields): probed first.
    int current_address = 1;
    int current_baud = 19200;
    // Beyond the wire time of the exchange: the meter's turnaround and the
    // latency of a USB serial adapter (up to 16 ms each way), which the line
    // speed does not shorten.
    int answer_allowance_us = 50000;
    // The engineer's own response wait (ketran-cli --timeout, the window's
    // "Ожидание ответа"), 0 when none was given: no probe waits less.
    int response_timeout_us = 0;
};

// One device that answered the probe.
struct FoundMeter {
    int address = 0;
    int baud = 0;
    int address_register = 0;  // value of 400001: a КЕТРАН holds its own address there
    // Identification answer (function 17): false when none came or it was no
    // proper answer; the name is then empty. A third-party slave looks so.
    bool identified = false;
    QString name;      // trimmed
    int channels = -1;  // input 300027; -1 when unreadable
    int device_type = -1;    // holding 400079: index into configuration_device_list
    int configuration = -1;  // input 300028: index into configuration_list
};

struct ScanProgress {
    int baud = 0;     // of the probe about to be sent
    int address = 0;
    int done = 0;     // probes sent so far
    int total = 0;    // probes of the whole scan
    int found = 0;
};

enum class ScanEnd { finished, cancelled, port_failed };

struct ScanResult {
    ScanEnd end = ScanEnd::finished;
    int open_error = 0;  // build_server's result when end == port_failed (-3 no access, -4 no port; -5 pulled)
    QList<FoundMeter> found;
    int probes = 0;
};

// Whether `port` names a meter reached through the network
// (tcp://HOST:PORT, a serial device server; modbus-tcp://HOST:PORT, a Modbus
// TCP gateway: a name with a scheme) rather than a local serial port.
bool network_port(const QString &port);

// The rates the scan tries: current_baud alone over a network port, else
// the options' list (the meter's own when empty).
QList<int> scan_bauds(const ScanOptions &options);

// The probes in the order sent: (baud, address). The current address at the
// current rate, then address 1 at every rate, then every other address rate by
// rate: the current rate, then the others from the fastest down (a fast rate
// is covered in seconds).
std::vector<std::pair<int, int>> scan_order(const ScanOptions &options);

// Response timeout of one probe at `baud`: the wire time of the request (8
// bytes) and the answer (7), 3.5 characters of silence after each, four more
// characters, and the allowance. Microseconds.
int probe_timeout_us(int baud, int allowance_us);
// What a probe at `baud` waits for its answer: probe_timeout_us with the
// options' allowance, or the engineer's response wait when that is longer.
int probe_wait_us(const ScanOptions &options, int baud);
// Wire time of one probe's two frames at `baud` (11 bits per character with
// parity, 10 without). Microseconds.
int probe_wire_us(int baud, char parity);

// Scans. `progress` is called before every probe, `on_found` for every device
// found once identified; both on the calling thread. An address that gave a
// damaged or incomplete answer is probed once more before it counts as empty;
// an answer that arrives during the next probe at the same rate still finds
// its device. `cancel` is looked at
// before every probe and before every identification read: the scan ends
// within one probe of it. The link is closed at the end.
ScanResult scan_line(DeviceLink &link, const ScanOptions &options, const CancelToken &cancel,
                     const std::function<void(const ScanProgress &)> &progress,
                     const std::function<void(const FoundMeter &)> &on_found);

// The link the pages reach the line through: every operation passed on to
// `line`, except while a scan holds the line (a Hold is alive): then each
// fails at once, as on a closed link, without touching the line. The scan
// works on line() itself and has the line to itself: a page that reads on
// its own (a tab change, a timer) would otherwise send its requests through
// the link the scan opened, to whatever address is being probed, between the
// probes. Does not own `line`.
class LineGate final : public LinkFilter {
public:
    explicit LineGate(DeviceLink &line) : LinkFilter(line) {}

    // While alive, the pages are off the line. One at a time.
    class Hold {
    public:
        explicit Hold(LineGate &gate);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        // The link the holder works on.
        DeviceLink &line() const { return gate_.inner(); }

    private:
        LineGate &gate_;
    };

    bool held() const { return held_.load(std::memory_order_acquire); }

    // Held: nothing to close, as on a closed link.
    int close_connection() override { return held() ? 0 : LinkFilter::close_connection(); }
    bool archive_function_refused() override { return !held() && LinkFilter::archive_function_refused(); }

protected:
    int pass(const std::function<int()> &op) override { return held() ? -1 : op(); }

private:
    std::atomic<bool> held_{false};
};

// What a found device is: "КЕТРАН ОЛМИ-7, каналов 4, Многоканальный", "(без
// имени)" for a meter without a name, "нет ответа на идентификацию (не
// КЕТРАН?)" for a device that did not identify itself (no meter).
// `type_in_sentence`: the configuration type in lower case, as a word within
// a line (a table cell beside the address and the rate).
QString meter_text(const FoundMeter &m, bool type_in_sentence = false);
// One line for a found device: "адрес 5, 19200 бит/с: КЕТРАН ОЛМИ-7, каналов 4, Многоканальный".
QString describe(const FoundMeter &m);
// The rates the meter offers, as numbers.
QList<int> meter_bauds();
