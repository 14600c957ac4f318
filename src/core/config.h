// Application state shared by every page, and the program's fixed values.
// One instance for the whole program; readers on other threads read the
// integers without a lock, so every value they read is an atomic.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

namespace config {

// Index of the selected notebook page (0 connection … 9 system settings).
inline std::atomic<int> tab_num{0};
// Number of measuring channels the device reports (input register 300027).
inline std::atomic<int> number_channel{0};
// 0 multichannel, 1 multibeam (holding register 400079).
inline std::atomic<int> configuration_device{0};
// Index into configuration_list (input register 300028).
inline std::atomic<int> configuration_dev{0};
// Device address of the current link.
inline std::atomic<int> device_num{1};
// Attempts for each register operation, archive record read and connect turn.
inline std::atomic<int> number_of_retries{1};

// Coordination flags of the parameters, doser and calibration pages.
inline std::atomic<int> flag_cont1{0};
inline std::atomic<int> flag_doser{0};
inline std::atomic<int> flag_change_doser{0};
inline std::atomic<int> flag_doser_read{0};
inline std::atomic<bool> flag_stop_read{false};
inline std::atomic<bool> flag_stop_callibration{false};
inline std::atomic<bool> flag_stop_sensor{false};
inline std::atomic<bool> flag_stop_delay{false};
inline std::atomic<int> flag_read_callibration{0};
inline std::atomic<int> flag_read_sensor{0};
inline std::atomic<int> flag_read_delay{0};
inline std::atomic<int> read_callibration{0};
inline std::atomic<int> read_sensor{0};
inline std::atomic<int> read_delay{0};

// Path of the device link library, relative to the working directory.
inline constexpr const char *so_file = "./c_files/main.so";
// The date-time text: dd/mm/yy HH:MM:SS.
inline constexpr const char *regex_pattern =
    R"((0[1-9]|[12][0-9]|3[01])\/(0[1-9]|1[0-2])\/([0-9][0-9]) (([01][0-9])|([2][0-3])):([0-5][0-9]):([0-5][0-9]))";
inline constexpr const char *date_format = "%d/%m/%y %H:%M:%S";
inline constexpr const char *unix_starting_date = "01/01/70 00:00:00";

// Daylight-saving mode texts by device code.
const QStringList &time_modes();
// Device configurations by index (configuration_dev).
const QStringList &configuration_list();
// Baud rates of the line, by the code the meter stores for them.
const QStringList &rate_settings_list();
// Configuration types by code (configuration_device).
const QStringList &configuration_device_list();

}  // namespace config
