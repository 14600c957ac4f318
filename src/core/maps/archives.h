// Register map of "Архивы": which archive a sub-page reads, the checks of its
// fields, the number of requests and their keys (the archive read plan), one
// record's request with its attempts, and the registers of the last-write
// times, the archiving period and the clearing commands.
#pragma once

#include "archive_records.h"
#include "cancel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <cstdint>
#include <variant>
#include <vector>

class DeviceLink;

namespace archives {

// Sub-pages of the inner notebook, in tab order.
enum SubPage { hourly, daily, monthly, free_interval, doser, ns, failures, mode_changes, cleaning };

// One read, worked out from the sub-page's fields.
struct ReadJob {
    int archive = 0;
    int64_t count = 0;   // number of requests
    int64_t start = 0;   // From (seconds) by date, first entry number by entry
    int mode = 1;        // 1 by date, 0 by entry number
    int64_t period = 0;  // free-interval read period, seconds
};

// The fields a read starts from (texts as typed).
struct ReadFields {
    QString date_from, date_to, period_read;
    QString choice_chanel, choice_archive;
    QString first_entry, count;
};

// A read refused by a field check: the message to show (empty: none), and
// whether it is an information box rather than an error box.
struct Refusal {
    QString text;
    bool information = false;
};

// The read of a sub-page, or why it does not start.
std::variant<ReadJob, Refusal> plan_read(SubPage page, const ReadFields &fields);

// Archive number of a doser or НС choice text; -1 for none.
int doser_archive(const QString &choice);
int ns_archive(const QString &choice);

// Every doser and НС choice, before the channel visibility rule cuts them.
const QStringList &all_doser_choices();
const QStringList &all_ns_choices();

// The choice lists the channel visibility rule leaves for the doser and НС sub-pages.
QStringList doser_choices();
QStringList ns_choices();

// The archiving period texts by register value.
const QStringList &period_archivation();

// Request bytes of record k of a job: the key (6 or 2 bytes).
std::vector<uint8_t> request_key(const ReadJob &job, int64_t k);

// The kind of the lines a sub-page shows and saves.
archive::Kind page_kind(SubPage page);

// Reads record k of a job: up to `attempts` requests of one record each,
// none once `cancel` is cancelled (it is looked at before every attempt). The
// response buffer (archive::response_size bytes), or empty when no attempt
// succeeded.
std::vector<uint8_t> read_record(DeviceLink &link, const ReadJob &job, int64_t k, int attempts, int device_address,
                                 const CancelToken &cancel = CancelToken::never());

// Registers of the last-write times, the archiving period and the clearing commands.
inline constexpr int time_last_write_date_hour_reg = 332775;
inline constexpr int time_last_write_date_day_reg = 332777;
inline constexpr int time_last_write_date_month_reg = 332779;
inline constexpr int time_last_write_date_free_reg = 332781;
inline constexpr int perid_archivation_reg = 416388;
inline constexpr int clean_all_archive_reg = 400066;
inline constexpr int clean_all_journals_reg = 400067;

}  // namespace archives
