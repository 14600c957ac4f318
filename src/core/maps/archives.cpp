/*
 * Turns the fields of an archive page into a checked read job, and the job into one device request
 * per record. plan_read() picks the archive number and returns either a job or a refusal;
 * read_record() then fetches record k under the key that request_key() derives from the job.
 * Archives 0 to 3 are read by date (mode 1), those from 4 up by entry number (mode 0), and this
 * split decides which fields are checked and how the key is built.
 */
#include "maps/archives.h"

#include "device_link.h"

#include "archive_records.h"
#include "config.h"
#include "text_values.h"

#include <algorithm>
#include <limits>

namespace archives {

namespace {

constexpr int64_t max_free_records = 14400;

// Position in these two lists gives the archive number, so their order and length are fixed:
// dosers take 4 to 7, the channels and the discrete output 8 to 12.
const QStringList full_doser_list{QStringLiteral("№1"), QStringLiteral("№2"), QStringLiteral("№3"),
                                  QStringLiteral("№4")};
const QStringList full_ns_list{QStringLiteral("Канал 1"), QStringLiteral("Канал 2"), QStringLiteral("Канал 3"),
                               QStringLiteral("Канал 4"), QStringLiteral("Дискр. выход")};

// Text that is no whole number and a number beyond 64 bits both give nothing here, unlike
// entry_number(); plan_read() refuses either with the same message.
std::optional<long long> whole_number(const QString &text)
{
    if (!is_int(text))
        return std::nullopt;
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

// An entry number or count: a whole number however long. One beyond the
// 64-bit range stands as the largest (or smallest) value, so that the range
// check refuses it aloud like any other number outside the archive.
std::optional<long long> entry_number(const QString &text)
{
    if (!is_int(text))
        return std::nullopt;
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    if (ok)
        return v;
    return text.trimmed().startsWith(QLatin1Char('-')) ? std::numeric_limits<long long>::min()
                                                       : std::numeric_limits<long long>::max();
}

// Gives -1 for a page without an archive and for a choice not found in its list; plan_read() then
// refuses without a text.
int page_archive(SubPage page, const ReadFields &f)
{
    switch (page) {
    case hourly:
        return 0;
    case daily:
        return 1;
    case monthly:
        return 2;
    case free_interval:
        return 3;
    case doser:
        return doser_archive(f.choice_chanel);
    case ns:
        return ns_archive(f.choice_archive);
    case failures:
        return 13;
    case mode_changes:
        return 14;
    case cleaning:
        break;
    }
    return -1;
}

}  // namespace

int doser_archive(const QString &choice)
{
    const int i = full_doser_list.indexOf(choice);
    // The third doser has index 2 and so archive 6.
    return i < 0 ? -1 : 4 + i;
}

int ns_archive(const QString &choice)
{
    const int i = full_ns_list.indexOf(choice);
    return i < 0 ? -1 : 8 + i;
}

// Shortens the full list from its end, so the choices left keep their archive numbers. A channel
// number outside 1 to 3 gives all four.
QStringList doser_choices()
{
    const int n = [] {
        if (config::configuration_device == 1)
            return config::configuration_dev == 7 ? 2 : 1;
        const int c = config::number_channel;
        return c >= 1 && c <= 3 ? c : 4;
    }();
    return full_doser_list.mid(0, n);
}

QStringList ns_choices()
{
    // As many channels as there are dosers, then the discrete output: with two dosers the list has
    // three choices. The output still maps to archive 12, because ns_archive() searches the full
    // list and not this one.
    QStringList r = full_ns_list.mid(0, doser_choices().size());
    r << full_ns_list.last();
    return r;
}

const QStringList &period_archivation()
{
    static const QStringList l{QStringLiteral("5 сек"),   QStringLiteral("10 сек"),   QStringLiteral("15 сек"),
                               QStringLiteral("20 сек"),  QStringLiteral("30 сек"),   QStringLiteral("1 мин"),
                               QStringLiteral("2 мин"),   QStringLiteral("5 мин"),    QStringLiteral("6 мин"),
                               QStringLiteral("10 мин"),  QStringLiteral("15 мин"),   QStringLiteral("20 мин"),
                               QStringLiteral("30 мин"),  QStringLiteral("1 час"),    QStringLiteral("2 часа"),
                               QStringLiteral("3 часа"),  QStringLiteral("4 часа"),   QStringLiteral("6 часов"),
                               QStringLiteral("8 часов"), QStringLiteral("12 часов"), QStringLiteral("24 часа")};
    return l;
}

std::variant<ReadJob, Refusal> plan_read(SubPage page, const ReadFields &f)
{
    ReadJob job;
    job.archive = page_archive(page, f);
    if (job.archive < 0)
        return Refusal{};
    if (job.archive >= 4) {
        job.mode = 0;
        const auto first = entry_number(f.first_entry);
        const auto count = entry_number(f.count);
        if (!first || !count)
            return Refusal{};  // not whole numbers: the read does not start
        // Entries count from 0: up to 59 in archive 13, up to 511 in the others. First entry 500
        // with a count of 12 just fits, 13 is refused; a count of 0 passes and gives a job without
        // records.
        const long long limit = job.archive == 13 ? 60 : 512;
        // Negative numbers name no entry of the archive either. Checked
        // first, so that the sum below never leaves the 64-bit range.
        if (*first < 0 || *count < 0 || *first > limit - 1 || *count > limit || *first + *count > limit)
            return Refusal{QStringLiteral("Запрашиваемые записи находятся за пределами архива")};
        job.start = *first;
        job.count = *count;
        return job;
    }
    job.mode = 1;
    if (!pattern_check(f.date_from))
        return Refusal{QStringLiteral("Дата 1 введена неверно")};
    if (!pattern_check(f.date_to))
        return Refusal{QStringLiteral("Дата 2 введена неверно")};
    // Dereferenced without a test: this relies on pattern_check() having refused every text that
    // does not convert, so the checks above must stay in front.
    const int64_t from = *datetime_text_to_unix(f.date_from);
    const int64_t to = *datetime_text_to_unix(f.date_to);
    // Equal dates are accepted.
    if (to < from)
        return Refusal{QStringLiteral("Дата 'До' меньше даты 'От'")};
    job.start = from;
    if (job.archive == 3) {
        // Only the free-interval archive takes its step from the user; for archives 0 to 2 the
        // period passed on is 0.
        const auto period = whole_number(f.period_read);
        // A negative period would walk backwards from From: refused like 0.
        if (!period || *period <= 0)
            return Refusal{QStringLiteral("Неверно введен интервал")};
        job.period = *period;
        job.count = archive::date_record_count(3, from, to, job.period);
        // The limit can be checked only after counting, as it depends on both dates and the
        // period. Exactly 14400 records are still allowed.
        if (job.count > max_free_records)
            return Refusal{QStringLiteral("Слишком большое время считывания"), true};
        return job;
    }
    job.count = archive::date_record_count(job.archive, from, to, 0);
    return job;
}

// `k` counts the job's records from 0. In mode 0 the key is the entry number in two bytes, high
// byte first: start 290 and k 10 give entry 300, bytes 0x01 0x2C. In mode 1 it is the date key of
// the record's computed time.
std::vector<uint8_t> request_key(const ReadJob &job, int64_t k)
{
    if (job.mode == 0) {
        const int64_t entry = job.start + k;
        return {static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry & 0xFF)};
    }
    const auto key = archive::date_key(archive::record_time(job.archive, job.start, k, job.period));
    return {key.begin(), key.end()};
}

archive::Kind page_kind(SubPage page)
{
    static const archive::Kind kinds[] = {
        archive::Kind::interval, archive::Kind::interval, archive::Kind::interval,      archive::Kind::free_interval,
        archive::Kind::dose,     archive::Kind::ns_event, archive::Kind::failure_event, archive::Kind::mode_change};
    // The table is indexed by the page's value, so its order has to follow SubPage. Pages beyond
    // mode_changes get the last kind instead of reading past the table.
    return kinds[std::min<int>(page, mode_changes)];
}

// Tries up to `attempts` times and returns the whole response buffer of the first try that does
// not give -1. An empty vector means that every try failed, that the read was cancelled, or that
// no attempts were allowed. Cancelling is noticed between tries, not during one.
std::vector<uint8_t> read_record(DeviceLink &link, const ReadJob &job, int64_t k, int attempts, int device_address,
                                 const CancelToken &cancel)
{
    const uint8_t archive_bytes[2] = {static_cast<uint8_t>(job.archive >> 8), static_cast<uint8_t>(job.archive & 0xFF)};
    // Asks for a single record per request, high byte first like the archive number.
    const uint8_t count_bytes[2] = {0, 1};
    const std::vector<uint8_t> key = request_key(job, k);
    std::vector<uint8_t> response;
    for (int attempt = 0; attempt < attempts && !cancel.cancelled(); ++attempt) {
        // Sized and zeroed anew for each try, so nothing a failed try wrote is left in the next
        // one's response.
        response.assign(static_cast<size_t>(archive::response_size(job.archive)), 0);
        if (link.read_archive(archive_bytes, count_bytes, key.data(), job.mode, response.data(), device_address) != -1)
            return response;
    }
    return {};
}

// The full list whatever the configured device, where doser_choices() gives only the dosers it
// has.
const QStringList &all_doser_choices()
{
    return full_doser_list;
}

const QStringList &all_ns_choices()
{
    return full_ns_list;
}

}  // namespace archives
