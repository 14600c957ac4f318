#include "collect/collector.h"

#include "archive_read.h"
#include "archive_records.h"
#include "history/store.h"
#include "identification.h"
#include "job_queue.h"
#include "maps/archives.h"
#include "maps/connection.h"
#include "port_lock.h"
#include "serial_identify.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace collect {

namespace {

// Records stored in one transaction at most: a long first read is stored as
// it goes, and memory stays flat.
constexpr size_t store_batch = 512;

// The earliest time a date key can name (its year has two digits).
constexpr int64_t earliest_key_time = 946684800;  // 01/01/00 00:00:00

// Input registers of the last-write times of the hourly, daily and monthly
// archives (protocol addresses).
int last_write_register(int archive)
{
    const int refs[3] = {archives::time_last_write_date_hour_reg, archives::time_last_write_date_day_reg,
                         archives::time_last_write_date_month_reg};
    return refs[archive] - 300001;
}

bool by_date(int archive)
{
    return archive <= monthly_archive;
}

// Start of the interval of `archive` holding time `t`.
int64_t slot_of(int archive, int64_t t)
{
    if (archive == hourly_archive)
        return t - ((t % 3600) + 3600) % 3600;
    if (archive == daily_archive)
        return t - ((t % 86400) + 86400) % 86400;
    const QDate d = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date();
    return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
}

// The slot `n` steps after (negative: before) slot `t`.
int64_t slot_step(int archive, int64_t t, int64_t n)
{
    if (archive == monthly_archive)
        return archive::add_months(t, n);
    return t + n * (archive == hourly_archive ? 3600 : 86400);
}

// Slots from `from` to `last`, both included.
int64_t slot_count(int archive, int64_t from, int64_t last)
{
    if (last < from)
        return 0;
    if (archive != monthly_archive)
        return (last - from) / (archive == hourly_archive ? 3600 : 86400) + 1;
    int64_t n = 0;
    for (int64_t t = from; t <= last; t = archive::add_months(t, 1))
        ++n;
    return n;
}

uint32_t record_time_field(const std::vector<uint8_t> &response)
{
    return response.size() < 7 ? 0u
                                : uint32_t(response[3]) << 24 | uint32_t(response[4]) << 16 |
                                      uint32_t(response[5]) << 8 | uint32_t(response[6]);
}

// The link's words for a port that did not open, naming the port.
QString open_error_text(int rc, const QString &port)
{
    const QString text = connection::open_error_text(rc, port);
    return text.contains(port) ? text : QStringLiteral("%1: %2").arg(text, port);
}

// Where one port's thread stores: the history, and the spool once the
// history cannot be written. Both are opened on the thread that uses them.
class Sink {
public:
    explicit Sink(const Settings &s) : s_(s)
    {
        main_ = history::Store::open(s_.history, &main_error_);
    }

    // The newest key stored for the meter, in the history or in the spool.
    std::optional<int64_t> last_key(const QString &label, int archive)
    {
        std::optional<int64_t> key;
        if (main_) {
            QString error;
            key = main_->last_key(label, archive, &error);
            if (!error.isEmpty())
                lose_main(error);
        }
        if (QFileInfo::exists(s_.spool) && open_spool()) {
            QString error;
            const std::optional<int64_t> spooled = spool_->last_key(label, archive, &error);
            if (spooled && (!key || *spooled > *key))
                key = spooled;
        }
        return key;
    }

    // Stores `records` in the history, or in the spool when the history
    // cannot take them.
    void put(const history::MeterKey &meter, const std::vector<history::Record> &records, MeterResult &r)
    {
        if (records.empty())
            return;
        if (main_) {
            QString error;
            const history::Store::Added added = main_->add(meter, records, &error);
            if (error.isEmpty()) {
                r.added += added.added;
                return;
            }
            lose_main(error);
        }
        r.history_failed = true;
        r.history_error = main_error_;
        QString error;
        if (open_spool()) {
            spool_->add(meter, records, &error);
            if (error.isEmpty()) {
                r.spooled += int64_t(records.size());
                return;
            }
        } else {
            error = spool_error_;
        }
        if (r.error.isEmpty())
            r.error = QStringLiteral("История не сохранена (%1): %2; буфер %3 не записан: %4")
                          .arg(history::Store::display_location(s_.history), history::error_summary(main_error_),
                               s_.spool, history::error_summary(error));
    }

    const QString &main_error() const { return main_error_; }

private:
    void lose_main(const QString &error)
    {
        main_error_ = error;
        main_.reset();
    }
    bool open_spool()
    {
        if (!spool_)
            spool_ = history::Store::open(s_.spool, &spool_error_);
        return spool_ != nullptr;
    }

    const Settings &s_;
    std::unique_ptr<history::Store> main_, spool_;
    QString main_error_, spool_error_;
};

// A port's stores on a thread of their own: a batch of records is stored
// while the next records are on the line. Jobs run in the order posted.
// The store of one port's thread: its Sink lives on a job queue of its own
// (opened, used and closed there), so the next records are read while the
// last ones are stored.
class StoreThread {
public:
    using Job = std::function<void(Sink &)>;

    explicit StoreThread(const Settings &s) : queue_(max_waiting)
    {
        queue_.put([this, &s] { sink_.emplace(s); });
    }
    ~StoreThread()
    {
        queue_.put([this] { sink_.reset(); });  // the end, after every job posted before it
    }
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    // Queues `job`; waits while a few are waiting already.
    void post(Job job)
    {
        queue_.put([this, job = std::move(job)] { job(*sink_); });
    }
    // Runs `job` after every job posted before it, and waits for it.
    void call(const Job &job)
    {
        post(job);
        queue_.wait_idle();
    }

private:
    static constexpr size_t max_waiting = 4;

    std::optional<Sink> sink_;  // on the queue's thread only
    JobQueue queue_;            // last: its thread ends before the sink goes
};

class MeterReader {
public:
    MeterReader(DeviceLink &link, StoreThread &store, const MeterEntry &m, const Settings &s,
                const CancelToken &cancel)
        : link_(link), store_(store), m_(m), s_(s), cancel_(cancel)
    {
    }

    MeterResult run()
    {
        r_.label = m_.label;
        r_.port = m_.port;
        const auto split = [](double s, uint32_t &sec, uint32_t &usec) {
            const auto us = static_cast<uint64_t>(std::llround(s * 1e6));
            sec = static_cast<uint32_t>(us / 1000000);
            usec = static_cast<uint32_t>(us % 1000000);
        };
        uint32_t rs, rus, bs, bus;
        split(m_.timeout, rs, rus);
        split(m_.byte_timeout, bs, bus);
        const int rc = link_.build_server(m_.address, m_.port.toLocal8Bit().constData(), m_.baud, m_.parity, rs, rus,
                                          bs, bus);
        if (rc != 0) {
            r_.error = open_error_text(rc, m_.port);
            return r_;
        }
        // The meter answers at all: its hourly last-write time.
        if (!last_write(hourly_archive)) {
            r_.error = not_answered();
            return r_;
        }
        meter_ = history::MeterKey{m_.label, QString(), m_.address, m_.port};
        const Identification id =
            identify_meter(link_, m_.address, m_.port, m_.baud, m_.parity, static_cast<int>(m_.timeout * 1000));
        if (id.outcome == Identification::Outcome::named)
            meter_.name = id.name.trimmed();
        for (int archive : m_.archives) {
            if (cancel_.cancelled()) {
                r_.error = QStringLiteral("Сбор прерван");
                break;
            }
            if (!read_archive(archive))
                break;
        }
        // Every batch stored (or spooled): what became of them.
        store_.call([](Sink &) {});
        r_.added = stored_.added;
        r_.spooled = stored_.spooled;
        r_.history_failed = stored_.history_failed;
        r_.history_error = stored_.history_error;
        if (r_.error.isEmpty())
            r_.error = stored_.error;
        return r_;
    }

private:
    QString not_answered() const
    {
        return QStringLiteral("прибор с адресом %1 не ответил на %2").arg(m_.address).arg(m_.port);
    }

    std::optional<int64_t> last_write(int archive)
    {
        uint16_t words[2] = {0, 0};
        for (int attempt = 0; attempt < m_.attempts && !cancel_.cancelled(); ++attempt) {
            const int rc = link_.read_reg_entry_input(words, last_write_register(archive));
            if (rc == 0)
                return int64_t(int32_t(uint32_t(words[0]) << 16 | words[1]));
            if (rc == link_port_failed)
                break;
        }
        return std::nullopt;
    }

    // Whether slot `t` of `archive` holds a record or an interval the meter
    // was off (it is inside the archive), rather than a slot never written.
    bool inside_archive(int archive, int64_t t)
    {
        if (t < earliest_key_time)
            return false;
        const archives::ReadJob probe{archive, 1, t, 1, 0};
        const std::vector<uint8_t> response = archives::read_record(link_, probe, 0, m_.attempts, m_.address, cancel_);
        return !response.empty() && record_time_field(response) != archive::empty_time;
    }

    // The oldest slot of the meter's archive, from its newest `last`: back
    // in doubling steps to a slot never written, then halving between.
    int64_t oldest_slot(int archive, int64_t last)
    {
        int64_t inside = 0, outside = 1;
        while (outside < (int64_t(1) << 24) && inside_archive(archive, slot_step(archive, last, -outside))) {
            inside = outside;
            outside *= 2;
        }
        while (outside - inside > 1) {
            const int64_t mid = inside + (outside - inside) / 2;
            (inside_archive(archive, slot_step(archive, last, -mid)) ? inside : outside) = mid;
        }
        return slot_step(archive, last, -inside);
    }

    void note_time(int64_t t)
    {
        if (!r_.last_time || t > *r_.last_time)
            r_.last_time = t;
    }

    // Reads the records of `archive` newer than the last stored one and
    // stores them. False when the meter stopped answering (the error set).
    bool read_archive(int archive)
    {
        std::optional<int64_t> stored;
        store_.call([&](Sink &sink) { stored = sink.last_key(m_.label, archive); });
        archives::ReadJob job;
        job.archive = archive;
        if (by_date(archive)) {
            const std::optional<int64_t> last = last_write(archive);
            if (!last) {
                r_.error = not_answered();
                return false;
            }
            if (stored)
                note_time(*stored);
            job.mode = 1;
            job.start = stored ? slot_step(archive, *stored, 1)
                        : s_.since ? std::max(slot_of(archive, *s_.since), earliest_key_time)
                                   : oldest_slot(archive, *last);
            job.count = slot_count(archive, job.start, *last);
        } else {
            job.mode = 0;
            job.start = stored ? *stored + 1 : 0;
            job.count = std::max<int64_t>(0, (archive == 13 ? 60 : 512) - job.start);
        }
        std::vector<history::Record> records;
        bool missing = false;
        archives::ArchiveRead read(job, m_.address, m_.attempts);
        while (!read.complete()) {
            if (cancel_.cancelled()) {
                r_.error = QStringLiteral("Сбор прерван");
                break;
            }
            const int64_t k = read.read();
            const std::vector<uint8_t> response = read.next(link_, cancel_);
            if (response.empty()) {
                if (!cancel_.cancelled())
                    r_.error = QStringLiteral("%1 (архив %2: прочитано записей %3 из %4)")
                                   .arg(not_answered())
                                   .arg(archive)
                                   .arg(k)
                                   .arg(job.count);
                break;
            }
            std::optional<history::Record> record = archives::decode_record(job, k, response).record;
            if (by_date(archive)) {
                if (!record && !missing)
                    ++r_.gaps;
                missing = !record;
            }
            if (record) {
                note_time(record->time);
                records.push_back(std::move(*record));
            }
            if (records.size() >= store_batch)
                store(records);
        }
        store(records);
        return r_.error.isEmpty();
    }

    // Hands the records to the store thread; `records` is left empty.
    void store(std::vector<history::Record> &records)
    {
        if (records.empty())
            return;
        store_.post([this, batch = std::move(records)](Sink &sink) { sink.put(meter_, batch, stored_); });
        records.clear();
    }

    DeviceLink &link_;
    StoreThread &store_;
    const MeterEntry &m_;
    const Settings &s_;
    const CancelToken &cancel_;
    history::MeterKey meter_;
    MeterResult r_;
    MeterResult stored_;  // what the store thread made of the batches: touched there only
};

}  // namespace

std::vector<std::pair<QString, int64_t>> send_spool(const Settings &settings, QString *error)
{
    std::vector<std::pair<QString, int64_t>> sent;
    if (!QFileInfo::exists(settings.spool))
        return sent;
    QString e;
    {
        std::unique_ptr<history::Store> spool = history::Store::open(settings.spool, &e);
        std::unique_ptr<history::Store> main = spool ? history::Store::open(settings.history, &e) : nullptr;
        if (!main) {
            if (error)
                *error = e;
            return {};
        }
        const std::vector<history::MeterKey> meters = spool->meters(&e);
        for (const history::MeterKey &m : meters) {
            int64_t count = 0;
            for (int archive = 0; archive <= last_log_archive && e.isEmpty(); ++archive) {
                const std::vector<history::Record> records = spool->records(
                    m, archive, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), &e);
                if (!records.empty() && e.isEmpty())
                    main->add(m, records, &e);
                if (e.isEmpty())
                    count += int64_t(records.size());
            }
            if (!e.isEmpty())
                break;
            sent.emplace_back(m.label, count);
        }
        if (!e.isEmpty()) {
            if (error)
                *error = e;
            return {};
        }
    }
    // Everything went: the spool starts empty.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(settings.spool + QLatin1String(suffix));
    return sent;
}

std::vector<MeterResult> collect(const std::vector<MeterEntry> &meters, const Settings &settings,
                                 const LinkMaker &make_link, const CancelToken &cancel)
{
    std::vector<MeterResult> results(meters.size());
    // The meters of each port, in the file's order.
    std::vector<std::pair<QString, std::vector<size_t>>> ports;
    for (size_t i = 0; i < meters.size(); ++i) {
        auto it = std::find_if(ports.begin(), ports.end(), [&](const auto &p) { return p.first == meters[i].port; });
        if (it == ports.end())
            ports.push_back({meters[i].port, {i}});
        else
            it->second.push_back(i);
    }
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    for (const auto &[port, indices] : ports)
        threads.emplace_back([&, &indices = indices] {
            QString error;
            std::unique_ptr<DeviceLink> link = make_link(&error);
            StoreThread store(settings);
            for (size_t i : indices) {
                if (!link) {
                    results[i].label = meters[i].label;
                    results[i].port = meters[i].port;
                    results[i].error = error;
                    continue;
                }
                results[i] = MeterReader(*link, store, meters[i], settings, cancel).run();
            }
            if (link)
                link->close_connection();
        });
    for (std::thread &t : threads)
        t.join();
    return results;
}

}  // namespace collect
