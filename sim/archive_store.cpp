/*
 * Answers archive requests by computing each record at the moment it is asked for. record() checks
 * the archive number and key, then interval_record() or log_record() derives the fields from a
 * hash of the seed, the archive and the slot or entry, so repeated reads agree without storage.
 * Interval records also depend on the device time passed in: last_write() gives the newest
 * finished interval, and later slots answer as empty. After construction only the two clearing
 * marks change, and publish() exposes the same last_write() times as registers.
 */
#include "archive_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <ctime>

namespace ksim {

namespace archive {

std::uint32_t period_seconds(int index)
{
    static constexpr std::array<std::uint32_t, 21> seconds{5,    10,    15,    20,    30,    60,    120,
                                                           300,  360,   600,   900,   1200,  1800,  3600,
                                                           7200, 10800, 14400, 21600, 28800, 43200, 86400};
    // An index outside the table falls back to 5 s, so the result is never 0; slot_start() divides
    // by it.
    if (index < 0 || index >= static_cast<int>(seconds.size()))
        return 5;
    return seconds[static_cast<std::size_t>(index)];
}

namespace {

// Division that rounds down for negative values too. C++ truncates toward zero, so -1 / 3600 gives
// 0 with remainder -1; the signs differ, q drops to -1, and the slot becomes -3600 instead of 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::int64_t month_start(std::int64_t t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::int64_t add_months(std::int64_t month_first, int months)
{
    const std::time_t tt = static_cast<std::time_t>(month_first);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    // timegm() normalises a month outside 0-11, so going back one month from January (0 - 1 = -1)
    // lands in December of the year before.
    tm.tm_mon += months;
    tm.tm_mday = 1;
    return static_cast<std::int64_t>(timegm(&tm));
}

void put_u8(std::vector<std::uint8_t> &out, std::uint8_t v)
{
    out.push_back(v);
}
void put_u16(std::vector<std::uint8_t> &out, std::uint16_t v)
{
    // High byte first: 0x1234 goes out as 0x12, 0x34. put_u32() and put_f32() build on this, so it
    // sets the byte order of every multi-byte field.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v));
}
void put_f32(std::vector<std::uint8_t> &out, float v)
{
    put_u32(out, std::bit_cast<std::uint32_t>(v));
}

// Fixed base of the logs' times: 14/11/23 22:13:20.
constexpr std::int64_t kLogBase = 1700000000;

// Entries each log holds before its empty slots begin.
int filled_entries(int archive)
{
    if (archive >= kFirstDoser && archive < kFirstNs)
        return 40;
    if (archive >= kFirstNs && archive < kDiscreteNs)
        return 64;
    if (archive == kDiscreteNs)
        return 30;
    if (archive == kFailures)
        return 14;
    return 24;  // mode changes
}

}  // namespace

std::int64_t slot_start(int archive, std::int64_t t, std::uint32_t period)
{
    switch (archive) {
    case kHourly:
        return floor_div(t, 3600) * 3600;
    case kDaily:
        return floor_div(t, 86400) * 86400;
    case kMonthly:
        return month_start(t);
    default:
        // Free intervals are aligned to multiples of the period counted from 1970, not to the
        // first record. `period` must not be 0 here; the other archives ignore it.
        return floor_div(t, period) * static_cast<std::int64_t>(period);
    }
}

std::int64_t key_time(std::span<const std::uint8_t> key)
{
    if (key.size() != 6)
        return -1;
    const int sec = key[0], min = key[1], hour = key[2], day = key[3], month = key[4], year = key[5];
    if (sec > 59 || min > 59 || hour > 23 || day < 1 || day > 31 || month < 1 || month > 12 || year > 99)
        return -1;
    std::tm tm{};
    // tm_year counts from 1900, so the key year 24 becomes 124, that is 2024. Valid keys therefore
    // give positive times, which leaves -1 free as the error value.
    tm.tm_year = 100 + year;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    const std::int64_t t = static_cast<std::int64_t>(timegm(&tm));
    // Reject dates that timegm had to normalise (31/02).
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm back{};
    gmtime_r(&tt, &back);
    // The range check above lets day 31 through for every month. 31/02/24 comes back from timegm()
    // as 2 March, and day 2 differs from 31, so the key is refused.
    if (back.tm_mday != day || back.tm_mon != month - 1)
        return -1;
    return t;
}

}  // namespace archive

using namespace archive;

ArchiveStore::ArchiveStore(std::uint64_t seed, int channels, std::vector<std::pair<int, std::int64_t>> altered)
    : seed_(seed), channels_(channels), altered_(std::move(altered))
{
}

// Each argument has its own addend and multiplier, so the same numbers in another order give
// another result. The closing shifts and multiplications spread the high bits downwards, which
// matters because callers take small remainders such as h % 97. Overflow wraps, as unsigned
// arithmetic defines. Changing a constant changes every generated record.
std::uint64_t ArchiveStore::hash(std::uint64_t a, std::uint64_t b, std::uint64_t c) const
{
    std::uint64_t x = seed_ * 0x9E3779B97F4A7C15ull ^ (a + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    x ^= (b + 0x85EBCA77C2B2AE63ull) * 0x94D049BB133111EBull;
    x ^= (c + 0x27D4EB2F165667C5ull) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double ArchiveStore::unit(std::uint64_t h) const
{
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
    // can never round up to 1.
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

std::int64_t ArchiveStore::last_write(int archive, std::int64_t now, std::uint32_t period) const
{
    // The interval that holds `now` is still running and has no record yet. At 10:30 the hourly
    // slot starts at 10:00, so the last record written is the one that starts at 09:00.
    const std::int64_t current = slot_start(archive, now, period);
    if (archive == kMonthly)
        return add_months(current, -1);
    const std::int64_t step = archive == kHourly ? 3600 : archive == kDaily ? 86400 : period;
    return current - step;
}

void ArchiveStore::publish(RegisterImage &image, std::int64_t now) const
{
    // The period is read from the register on each call, so a new period index moves the
    // free-interval time at the next publish.
    const std::uint32_t period = period_seconds(image.holding[free_period]);
    // The position in this array is the archive number 0-3 handed to last_write(), so the order
    // must stay hourly, daily, monthly, free.
    const std::uint16_t regs[4] = {last_write_hour, last_write_day, last_write_month, last_write_free};
    for (int a = 0; a < 4; ++a)
        RegisterImage::put_i32(image.input, regs[a], static_cast<std::int32_t>(last_write(a, now, period)));
}

std::vector<std::uint8_t> ArchiveStore::record(int archive, std::span<const std::uint8_t> key, std::int64_t now,
                                               std::uint32_t period, std::uint8_t &code) const
{
    code = 0;
    // The archive number is checked first because it decides which key format applies: six date
    // bytes up to kFree, a two-byte entry number above it.
    if (archive < 0 || archive >= kArchives) {
        code = 2;  // illegal data address
        return {};
    }
    if (archive <= kFree) {
        const std::int64_t t = key_time(key);
        if (t < 0) {
            code = 3;  // illegal data value
            return {};
        }
        return interval_record(archive, t, now, period);
    }
    if (key.size() != 2) {
        code = 3;
        return {};
    }
    // High byte first: the key 0x01, 0x0A asks for entry 266. Numbers start at 0, so the failure
    // log accepts 0-59 and the other logs 0-511.
    const int entry = (key[0] << 8) | key[1];
    if (entry >= (archive == kFailures ? kFailureEntries : kLogEntries)) {
        code = 2;
        return {};
    }
    return log_record(archive, entry, now);
}

std::vector<std::uint8_t> ArchiveStore::interval_record(int archive, std::int64_t t, std::int64_t now,
                                                        std::uint32_t period) const
{
    const bool free = archive == kFree;
    std::vector<std::uint8_t> out;
    out.reserve(kRecordBytes);
    // A key may name any moment within the interval; rounding to its start makes 10:00:00 and
    // 10:59:59 return the same hourly record.
    const std::int64_t slot = slot_start(archive, t, period);
    const std::int64_t last = last_write(archive, now, period);
    // How far back each archive reaches.
    const std::int64_t depth = archive == kHourly    ? 2LL * 366 * 86400
                               : archive == kDaily   ? 5LL * 366 * 86400
                               : archive == kMonthly ? 12LL * 366 * 86400
                                                     : 14400LL * period;
    const std::uint64_t h = hash(static_cast<std::uint64_t>(archive), static_cast<std::uint64_t>(slot));
    // The clearing test compares the start of the slot, so the interval running at that moment
    // stays empty even after it ends. If archives are cleared at 10:30, the first hourly record to
    // appear again is the one for 11:00. The initial mark of -1 hides nothing, as keys start in
    // the year 2000.
    const bool absent = slot > last || slot <= last - depth || slot <= archives_cleared_at_;
    // The meter was off now and then, never in the interval it wrote last.
    const bool power_off = !absent && slot != last && h % 97 == 13;
    put_u8(out, 0);
    if (absent || power_off) {
        put_u32(out, absent ? kEmptyTime : kPowerOffTime);
        // Empty and power-off answers are padded to the length of a full record, so the size
        // depends on the archive alone.
        out.resize(free ? kFreeRecordBytes : kRecordBytes, 0);
        return out;
    }
    const double hours = archive == kHourly    ? 1.0
                         : archive == kDaily   ? 24.0
                         : archive == kMonthly ? static_cast<double>(add_months(slot, 1) - slot) / 3600.0
                                               : period / 3600.0;
    // The same four figures as kNominalFlow in device_model.cpp. Change them together, or archived
    // volumes drift away from the simulated flow.
    static constexpr double nominal[4] = {14.2, 6.0, 31.5, 2.75};
    put_u32(out, static_cast<std::uint32_t>(slot));
    put_u16(out, h % 31 == 5 ? 0x0001 : 0);   // common abnormal situations
    put_u16(out, h % 89 == 17 ? 0x0002 : 0);  // failures
    for (int c = 0; c < 4; ++c) {
        // The offset of 100 keeps channel hashes apart from the record hash `h`. Without it
        // channel 0 would get exactly `h`, since the third argument defaults to 0.
        const std::uint64_t hc = hash(static_cast<std::uint64_t>(archive) + 100, static_cast<std::uint64_t>(slot),
                                      static_cast<std::uint64_t>(c));
        const bool live = c < channels_;
        // The volume is nominal flow times hours, scaled by 0.85 to 1.15: an hourly record of
        // channel 1 holds between 12.07 and 16.33 m3.
        const double fwd = live ? nominal[c] * hours * (0.85 + 0.3 * unit(hc)) : 0.0;
        const double rev = live && hc % 11 == 3 ? nominal[c] * hours * 0.01 * unit(hc >> 7) : 0.0;
        // The pair is compared with the start of the slot, so a listed time that falls inside an
        // interval matches nothing.
        const bool altered = c == 0 && std::find(altered_.begin(), altered_.end(),
                                                 std::pair<int, std::int64_t>{archive, slot}) != altered_.end();
        put_f32(out, static_cast<float>(altered ? fwd + 1.0 : fwd));
        put_f32(out, static_cast<float>(rev));
        // Free-interval records lack this four-byte field. Four channels of 14 bytes after the
        // 9-byte head make 65 bytes; with 10 bytes per channel it is 49, as the constants in the
        // header require.
        if (!free)
            put_u32(out, live && hc % 41 == 7 ? static_cast<std::uint32_t>(hc % 600 + 1) : 0);
        put_u16(out, live && hc % 23 == 4 ? static_cast<std::uint16_t>(1u << (hc % 15)) : 0);
    }
    return out;
}

std::vector<std::uint8_t> ArchiveStore::log_record(int archive, int entry, std::int64_t) const
{
    std::vector<std::uint8_t> out;
    out.reserve(kRecordBytes);
    // Besides the unused tail, single holes are left inside each log: entries 7, 20 and 33 in
    // doser logs, and 11, 30 and 49 in the others as far as they are filled.
    const bool empty =
        logs_cleared_ || entry >= filled_entries(archive) || (archive < kFirstNs ? entry % 13 == 7 : entry % 19 == 11);
    const std::uint64_t h = hash(static_cast<std::uint64_t>(archive) + 200, static_cast<std::uint64_t>(entry));
    // Each log starts a week after the one before. Entries lie 5400 s apart with at most 899 s
    // added, so times always rise with the entry number. The device time plays no part.
    const std::int64_t at = kLogBase + static_cast<std::int64_t>(archive) * 7 * 86400 +
                            static_cast<std::int64_t>(entry) * 5400 + static_cast<std::int64_t>(h % 900);
    put_u8(out, 0);
    if (archive < kFirstNs) {  // dose record
        if (empty) {
            put_u32(out, kEmptyTime);
            put_u32(out, kEmptyTime);
            put_u32(out, kEmptyTime);
            put_f32(out, static_cast<float>(kEmptyTime));
            put_f32(out, 255.0f);
            put_u16(out, 255);
            put_u16(out, 0);
        } else {
            static constexpr float doses[5] = {0.1f, 0.5f, 1.25f, 2.0f, 10.0f};
            std::int64_t start = at;
            std::int64_t length = 60 + static_cast<std::int64_t>(h % 3000);
            if (entry == 5) {  // across midnight
                // Starts 120 s before midnight and lasts 240 s, so the dose runs from 23:58:00 to
                // 00:02:00 of the next day.
                start = (at / 86400) * 86400 + 86400 - 120;
                length = 240;
            }
            if (entry == 8)
                length = 93784;  // more than a day: 26:03:04
            const float set = doses[h % 5];
            put_u32(out, static_cast<std::uint32_t>(start));
            put_u32(out, static_cast<std::uint32_t>(start + length));
            put_u32(out, 0);
            put_f32(out, set);
            put_f32(out, static_cast<float>(set * (1.0 + (unit(h >> 3) - 0.5) * 0.02)));
            put_u16(out, static_cast<std::uint16_t>(archive - kFirstDoser));
            put_u16(out, 0);
        }
    } else if (archive <= kFailures) {  // event record
        if (empty) {
            put_u32(out, kEmptyTime);
            put_u32(out, kEmptyTime);
            put_u16(out, 255);
            put_u16(out, 255);
        } else {
            std::uint32_t first, second;
            std::uint16_t kind, number;
            const std::uint32_t begin = static_cast<std::uint32_t>(at);
            const std::uint32_t end = static_cast<std::uint32_t>(at + 30 + static_cast<std::int64_t>(h % 2000));
            if (archive == kFailures) {
                first = begin;  // the failure began
                second = end;   // and was cleared
                kind = 1;
                number = static_cast<std::uint16_t>(entry == 9 ? 7 : entry % 4);  // 7: no such failure
            } else {
                first = end;     // the situation was cleared
                second = begin;  // it began
                kind = 2;
                if (archive == kDiscreteNs) {
                    number = static_cast<std::uint16_t>(entry % 13);
                } else {
                    number = static_cast<std::uint16_t>(entry % 15);
                    // The special cases cannot meet in one entry: a remainder of 4 by 10 needs an
                    // even number, while 9 or 13 by 16 needs an odd one.
                    if (entry % 10 == 4)
                        kind = 3;  // power loss
                    if (entry % 16 == 9) {
                        kind = 1;
                        number = 20;
                    }  // failure without a description
                    if (entry % 16 == 13)
                        number = 33;  // situation without a description
                }
                if (entry == 2)
                    first = 0;  // not cleared yet
            }
            put_u32(out, first);
            put_u32(out, second);
            put_u16(out, kind);
            put_u16(out, number);
        }
    } else {  // mode change
        if (empty) {
            put_u32(out, kEmptyTime);
            put_u16(out, 255);
        } else {
            put_u32(out, static_cast<std::uint32_t>(at));
            put_u16(out, static_cast<std::uint16_t>(entry % 4));
        }
    }
    // The fields written so far take 25 bytes for a dose, 13 for an event and 7 for a mode change;
    // zeros bring each to the common length.
    out.resize(kRecordBytes, 0);
    return out;
}

}  // namespace ksim
