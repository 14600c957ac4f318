// The meter's fifteen archives as the archive request (function 65) serves
// them. Records are not stored: each is generated from the seed, the archive
// and its slot, so any range of any length can be read back the same way
// every time. The device clock decides which interval records exist.
//
//   0 hourly, 1 daily, 2 monthly totals; 3 free-interval totals (period from
//   holding 416388); 4-7 doser logs; 8-11 channel abnormal-situation logs;
//   12 discrete-output abnormal-situation log; 13 failure log; 14 mode changes.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "register_image.h"

namespace ksim {

namespace archive {
inline constexpr int kArchives = 15;
inline constexpr int kHourly = 0, kDaily = 1, kMonthly = 2, kFree = 3;
inline constexpr int kFirstDoser = 4, kFirstNs = 8, kDiscreteNs = 12, kFailures = 13, kModes = 14;
inline constexpr std::uint32_t kEmptyTime = 0x31910000u;     // a slot without a record
inline constexpr std::uint32_t kPowerOffTime = 0x90510000u;  // an interval the meter was off
inline constexpr int kLogEntries = 512;
inline constexpr int kFailureEntries = 60;
// Record bytes after address and function code.
inline constexpr int kRecordBytes = 65;
inline constexpr int kFreeRecordBytes = 49;

// Registers (protocol addresses).
inline constexpr std::uint16_t last_write_hour = 32774;   // input 332775, int32 seconds
inline constexpr std::uint16_t last_write_day = 32776;    // input 332777
inline constexpr std::uint16_t last_write_month = 32778;  // input 332779
inline constexpr std::uint16_t last_write_free = 32780;   // input 332781
inline constexpr std::uint16_t free_period = 16387;       // holding 416388, index 0..20
inline constexpr std::uint16_t clear_archives = 65;       // holding 400066, write 1
inline constexpr std::uint16_t clear_logs = 66;           // holding 400067, write 1

// Free-interval archiving periods in seconds, by register index.
std::uint32_t period_seconds(int index);
// Start of the interval of `archive` (0-3) that holds time `t`; `period`
// serves the free-interval archive.
std::int64_t slot_start(int archive, std::int64_t t, std::uint32_t period);
// Unix time of a 6-byte date key: second, minute, hour, day, month, two-digit
// year (2000-2099). -1 for a key that names no valid date.
std::int64_t key_time(std::span<const std::uint8_t> key);
}  // namespace archive

class ArchiveStore {
public:
    // `altered`: interval records (archive, record time) whose channel-1
    // forward volume is 1 m3 more than the seed gives.
    ArchiveStore(std::uint64_t seed, int channels, std::vector<std::pair<int, std::int64_t>> altered = {});

    // The record of `archive` for a date key (archives 0-3) or an entry key
    // (4-14), read at device time `now`. Empty with `code` set when the meter
    // refuses the request (exception code).
    std::vector<std::uint8_t> record(int archive, std::span<const std::uint8_t> key, std::int64_t now,
                                     std::uint32_t period, std::uint8_t &code) const;

    // Time of the last record written to interval archive 0-3 at `now`.
    std::int64_t last_write(int archive, std::int64_t now, std::uint32_t period) const;

    // Writes the four last-write time registers for device time `now`.
    void publish(RegisterImage &image, std::int64_t now) const;

    // Clearing commands: every interval record up to `now` disappears; every
    // log entry disappears.
    void clear_archives(std::int64_t now) { archives_cleared_at_ = now; }
    void clear_logs() { logs_cleared_ = true; }

private:
    std::vector<std::uint8_t> interval_record(int archive, std::int64_t t, std::int64_t now,
                                              std::uint32_t period) const;
    std::vector<std::uint8_t> log_record(int archive, int entry, std::int64_t now) const;
    std::uint64_t hash(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) const;
    double unit(std::uint64_t h) const;  // [0, 1)

    std::uint64_t seed_;
    int channels_;
    std::int64_t archives_cleared_at_ = -1;
    bool logs_cleared_ = false;
    std::vector<std::pair<int, std::int64_t>> altered_;
};

}  // namespace ksim
