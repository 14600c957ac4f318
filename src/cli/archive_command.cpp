// ketran-cli archive and history export: an archive read from the meter into
// a CSV file (and, asked to, into the archive history), and a range of the
// history written out as the same CSV file.
#include "commands.h"
#include "output.h"

#include "history/export.h"
#include "history/store.h"

#include "archive_csv.h"
#include "archive_read.h"
#include "archive_records.h"
#include "config.h"
#include "device_link.h"
#include "job_queue.h"
#include "maps/archives.h"
#include "registers.h"

#include <QFile>
#include <QFileInfo>

#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace cli {

namespace {

// The read the archive options ask for; nullopt (with the message written)
// when they are wrong.
std::optional<archives::ReadJob> plan_job(const Options &o)
{
    const archives::SubPage page = o.archive.kind;
    archives::ReadFields fields;
    fields.date_from = o.archive.from;
    fields.date_to = o.archive.to;
    fields.period_read = o.archive.period;
    fields.first_entry = o.archive.first;
    fields.count = o.archive.count;
    if (page == archives::doser) {
        const int n = o.archive.channel.toInt();
        fields.choice_chanel = n >= 1 && n <= 4 ? archives::all_doser_choices().at(n - 1) : QString();
        if (fields.choice_chanel.isEmpty()) {
            err(QStringLiteral("Неверно введен номер дозатора: %1").arg(o.archive.channel));
            return std::nullopt;
        }
    } else if (page == archives::ns) {
        const int n = o.archive.channel.toInt();
        fields.choice_archive = o.archive.channel == QStringLiteral("discrete") ? archives::all_ns_choices().last()
                                : n >= 1 && n <= 4                             ? archives::all_ns_choices().at(n - 1)
                                                                               : QString();
        if (fields.choice_archive.isEmpty()) {
            err(QStringLiteral("Неверно введен канал: %1").arg(o.archive.channel));
            return std::nullopt;
        }
    }
    const auto plan = archives::plan_read(page, fields);
    if (const auto *refusal = std::get_if<archives::Refusal>(&plan)) {
        err(refusal->text.isEmpty() ? QStringLiteral("Неверно введен диапазон записей")
                                    : QString(refusal->text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return std::nullopt;
    }
    return std::get<archives::ReadJob>(plan);
}

// Seconds of an archiving period text ("6 мин", "2 часа").
int64_t period_seconds(const QString &text)
{
    const int64_t n = text.section(QLatin1Char(' '), 0, 0).toLongLong();
    const QString unit = text.section(QLatin1Char(' '), 1);
    return n * (unit.startsWith(QStringLiteral("час")) ? 3600 : unit.startsWith(QStringLiteral("мин")) ? 60 : 1);
}

// A free-interval read at another period than the meter archives at gives
// each record several times (or skips records): said on stderr with the
// meter's period. Nothing when the period cannot be read.
void warn_of_other_period(int64_t read_period)
{
    const Reading<int> index = reg::read_16(archives::perid_archivation_reg);
    if (!index || *index < 0 || *index >= archives::period_archivation().size())
        return;
    const QString text = archives::period_archivation().at(*index);
    const int64_t period = period_seconds(text);
    if (period == read_period)
        return;
    err(QStringLiteral("Внимание: период чтения %1 с не равен периоду архивации прибора %2 (%3 с): записи будут %4")
            .arg(read_period)
            .arg(text)
            .arg(period)
            .arg(read_period < period ? QStringLiteral("повторяться") : QStringLiteral("пропущены")));
}

}  // namespace

int archive_command(const Options &o, const QString &meter_name)
{
    const archives::SubPage page = o.archive.kind;
    const std::optional<archives::ReadJob> planned = plan_job(o);
    if (!planned)
        return usage;
    const archives::ReadJob job = *planned;
    std::vector<history::Record> records;  // what the history keeps of the read
    if (page == archives::free_interval)
        warn_of_other_period(job.period);

    // A file already at --out is replaced only by a complete read: the read
    // goes to FILE.partial, which takes the file's name once it is whole.
    // (A link is followed: the file it leads to is the one kept or replaced.)
    const QFileInfo out_info(o.archive.out);
    const bool had_file = out_info.isFile();
    const QString kept = had_file ? out_info.canonicalFilePath() : o.archive.out;
    const QString target = had_file ? kept + QStringLiteral(".partial") : o.archive.out;
    archive::CsvFileWriter file(target, archive::file_header(archives::page_kind(page)));
    if (!file.ok())
        return file_not_written(target);
    const bool progress = ::isatty(STDERR_FILENO);
    int64_t lines_written = 0;  // by the writer's jobs, read once they have run
    // Answers are decoded and written on a job queue while the next request
    // is on the line: the download takes the line's time, not the line's
    // time plus the decoding. At most 256 answers wait, so memory stays flat
    // however long the range.
    auto writer = std::make_unique<JobQueue>(256);
    DeviceLink *link = device_link();
    archives::ArchiveRead read(job, config::device_num.load());
    read.run(
        *link, interrupted,
        [&](int percent) {
            if (progress) {
                std::fprintf(stderr, "\r%s", QStringLiteral("Чтение %1 %").arg(percent).toUtf8().constData());
                std::fflush(stderr);
            }
        },
        [&](int64_t k, std::vector<uint8_t> response) {
            writer->put([&, k, response = std::move(response)] {
                archives::DecodedRecord d = archives::decode_record(job, k, response, o.archive.store);
                if (d.line.saved) {
                    file.add_line(d.line.cells);
                    ++lines_written;
                }
                if (d.record)
                    records.push_back(std::move(*d.record));
            });
        });
    const int64_t read_count = read.read();
    writer.reset();  // every answer written
    if (progress)
        std::fprintf(stderr, "\r%s\n",
                     (read_count == job.count ? QStringLiteral("Чтение завершено") : QStringLiteral("Чтение прервано"))
                         .toUtf8()
                         .constData());
    if (read_count == 0 && job.count > 0) {
        if (!interrupted.cancelled() && link->archive_function_refused()) {
            err(QStringLiteral("Ошибка чтения архива: шлюз не передаёт функцию 65, файл не записан"));
            return no_answer;
        }
        err(interrupted.cancelled() ? QStringLiteral("Чтение прервано: файл не записан")
                                    : QStringLiteral("Ошибка чтения архива: прибор не ответил, файл не записан"));
        return interrupted.cancelled() ? partial : no_answer;
    }
    const bool complete = read_count == job.count;
    if (!file.commit())
        return file_not_written(target);
    QString written = target;
    if (had_file && complete) {
        // The old file's permissions stay with its name.
        QFile::setPermissions(target, QFile::permissions(kept));
        if (::rename(QFile::encodeName(target).constData(), QFile::encodeName(kept).constData()) != 0) {
            return file_not_written(QStringLiteral("%1 (прочитанное в %2)").arg(o.archive.out, target));
        }
        written = o.archive.out;
    }
    // The file is in place whatever the history does: a history failure is
    // one line (and the driver's text on the next) and its own exit code.
    bool stored = true;
    if (o.archive.store && !records.empty()) {
        const QString location = o.history.value_or(QString());
        QString error;
        std::unique_ptr<history::Store> store = history::Store::open(location, &error);
        history::Store::Added added;
        std::vector<int64_t> conflicts;
        if (store) {
            // The meter's label: --meter, else the one remembered for the
            // port and address, else the default (which never takes over a
            // label of a meter on another port).
            history::MeterKey meter{o.archive.meter, meter_name, o.link.address, o.link.port};
            if (meter.label.isEmpty())
                meter.label = store->remembered_label(meter.port, meter.address, &error)
                                  .value_or(store->default_label(meter.name, meter.address, meter.port, &error));
            if (error.isEmpty())
                added = store->add(meter, records, &error, &conflicts);
        }
        if (!error.isEmpty()) {
            err(QStringLiteral("История не сохранена (%1): %2. Записи есть в файле %3; чтобы сохранить их в "
                               "истории, повторите команду, когда история будет доступна (сохранённые записи "
                               "не повторятся)")
                    .arg(history::Store::display_location(location), history::error_summary(error), o.archive.out));
            if (!history::error_details(error).isEmpty())
                err(history::error_details(error));
            stored = false;
        } else if (added.conflicts > 0) {
            QStringList times;
            for (const history::Record &r : records)
                if (std::find(conflicts.begin(), conflicts.end(), r.key) != conflicts.end())
                    times << r.cells.value(0);
            err(QStringLiteral("История: записи прочитаны иначе, чем сохранены ранее (сохранены обе версии): %1")
                    .arg(times.join(QStringLiteral(", "))));
        }
    }
    if (o.format == Format::json)
        Printer(o.format).json({{QStringLiteral("saved"), qint64(lines_written)},
                                {QStringLiteral("read"), qint64(read_count)},
                                {QStringLiteral("file"), written},
                                {QStringLiteral("complete"), complete}});
    if (!complete) {
        err(QStringLiteral("%1: прочитано записей %2 из %3, %4")
                .arg(interrupted.cancelled() ? QStringLiteral("Чтение прервано")
                                             : QStringLiteral("Ошибка чтения архива"))
                .arg(read_count)
                .arg(job.count)
                .arg(had_file ? QStringLiteral("прочитанные записи в файле %1, файл %2 не изменен").arg(target, o.archive.out)
                              : QStringLiteral("файл содержит прочитанные")));
        return partial;
    }
    return stored ? done : history_failed;
}

int history_export(const Options &o)
{
    const std::optional<archives::ReadJob> job = plan_job(o);
    if (!job)
        return usage;
    std::vector<history::MeterKey> known;
    const std::unique_ptr<history::Store> store = open_history_to_read(o, known);
    if (!store)
        return history_failed;
    QString error;
    // --meter names a label; a device name (as before labels) also picks its meters.
    const std::vector<history::MeterKey> meters = picked_meters(o, known);
    if (meters.size() != 1) {
        QStringList all;
        for (const history::MeterKey &m : known)
            all << QStringLiteral("\"%1\" (%2, адрес %3%4)")
                       .arg(m.label, m.name)
                       .arg(m.address)
                       .arg(m.port.isEmpty() ? QString() : QStringLiteral(", порт ") + m.port);
        err(meters.empty() ? QStringLiteral("В истории нет записей этого прибора; в ней: %1")
                                 .arg(all.isEmpty() ? QStringLiteral("ничего") : all.join(QStringLiteral(", ")))
                           : QStringLiteral("В истории несколько приборов, укажите --meter: %1")
                                 .arg(all.join(QStringLiteral(", "))));
        return usage;
    }
    const auto lines = history::export_lines(*store, meters.front(), *job, &error);
    if (!lines)
        return history_read_failed(QStringLiteral("Ошибка чтения истории: "), error);
    // Through a temporary file: a file at --out is replaced only by a complete one.
    if (!archive::save_csv(o.archive.out, archive::file_header(archives::page_kind(o.archive.kind)), *lines))
        return file_not_written(o.archive.out);
    return done;
}

}  // namespace cli
