// The meter's archive records: what each of the fifteen archives holds, how a
// record in the answer to an archive request becomes a line of cells, and the
// request keys and record counts of a read.
//
// A response buffer is what read_archive fills: address, function code, then
// the record from byte 2. Multi-byte fields are big-endian; times are seconds
// since 01/01/70 00:00:00 shown without any time-zone shift.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace archive {

inline constexpr int archive_count = 15;

// How an archive's records are laid out and shown.
enum class Kind {
    interval,       // 0 hourly, 1 daily, 2 monthly totals
    free_interval,  // 3 free-interval totals
    dose,           // 4-7 doser logs
    ns_event,       // 8-12 abnormal-situation logs (channels 1-4, discrete outputs)
    failure_event,  // 13 failure log
    mode_change,    // 14 mode change log
};

Kind kind_of(int archive);
// Size of the response buffer of a request: 51 for archive 3, 67 otherwise.
int response_size(int archive);
// Cells of a line of the kind, the line number included (20, 16, 7, 4, 4, 3).
int cell_count(Kind kind);

// Table headings of the kind's line, the line number first.
const QStringList &table_headings(Kind kind);
// Header of the kind's CSV file (volume headings with "." for ",").
const QStringList &file_header(Kind kind);

inline constexpr uint32_t empty_time = 831586304u;         // 0x31910000: slot without a record
inline constexpr uint32_t empty_time_other = 2421227520u;  // 0x90510000: interval archives only
inline const QString no_record_text = QStringLiteral("Архивная запись отсутствует");
inline const QString length_mismatch_text = QStringLiteral("Длина ответа не соответствует запросу");

// One decoded line: its cells (line number first) and whether it joins the
// saved lines of its kind.
struct Line {
    QStringList cells;
    bool saved = false;
};

// Decodes the record in `response` (the buffer read_archive filled; bytes past
// its end read as 0) into the line numbered `line_number`. A pure function of
// its arguments: any bytes give a line.
Line decode_line(int archive, std::span<const uint8_t> response, int line_number);

// Display forms.
QString flags_text(uint16_t flags);   // 0b101
QString volume_text(float value);     // shortest round-trip: 0.10000000149011612, 1e-05
QString dose_text(float value);       // 6 decimals, then shortest: 0.1
QString shortest_text(double value);  // 5.0, 1e+16, inf, nan
// Duration of a dose from its start and end times: whole seconds between them
// as HH:MM:SS, hours growing past 24 for a dose longer than a day.
QString dosing_time(uint32_t start, uint32_t end);

// Description texts.
const QStringList &ns_channel();
const QStringList &ns_discrete();
const QStringList &failure_texts();
const QStringList &mode_texts();

// Reads by date: the record count of a range and the request times.
// `from` and `to` are seconds since 01/01/70; `period` the free-interval read
// period in seconds. Counts are whole steps in the range, at least 1.
int64_t date_record_count(int archive, int64_t from, int64_t to, int64_t period);
// Time of record k of a read by date from `from`: hourly, daily and free
// interval step by their seconds; monthly adds k calendar months to `from`
// (a day the month lacks becomes its last day).
int64_t record_time(int archive, int64_t from, int64_t k, int64_t period);
// Adds `months` calendar months to a time, day clamped, time of day kept.
int64_t add_months(int64_t t, int64_t months);
// The 6-byte date key of a time: second, minute, hour, day, month, two-digit year.
std::array<uint8_t, 6> date_key(int64_t t);

}  // namespace archive
