// The meters of an unattended collection: a JSON file listing each meter
// with its label in the history, its port, address and link settings, and
// which of its archives to collect.
//
//   {"meters": [
//     {"label": "Насосная 1", "port": "/dev/ttyUSB0", "address": 1, "baud": 19200,
//      "parity": "N", "timeout": 0.5, "byte_timeout": 0.02, "attempts": 3,
//      "archives": ["hourly", "daily", "monthly", "logs"]}
//   ]}
//
// Only label and port are required; the rest default to address 1, 19200
// bit/s, parity N, 0.5 s, 0.02 s, 3 attempts and the hourly, daily and
// monthly archives.
#pragma once

#include <QString>

#include <variant>
#include <vector>

namespace collect {

// Archive numbers of the kinds a meters file names: the interval archives
// by date, and every log (doser, abnormal-situation, failure, mode change).
inline constexpr int hourly_archive = 0, daily_archive = 1, monthly_archive = 2;
inline constexpr int first_log_archive = 4, last_log_archive = 14;

struct MeterEntry {
    QString label;
    QString port;  // a tty path, tcp://HOST:PORT or modbus-tcp://HOST:PORT
    int address = 1;
    int baud = 19200;
    char parity = 'N';
    double timeout = 0.5;        // response wait per attempt, s
    double byte_timeout = 0.02;  // silence allowed inside an answer, s
    int attempts = 3;
    std::vector<int> archives;   // archive numbers, in reading order
};

// The meters of `path`, or the message (in Russian) naming the file, the
// meter entry and the field that is wrong.
std::variant<std::vector<MeterEntry>, QString> read_meters_file(const QString &path);

}  // namespace collect
