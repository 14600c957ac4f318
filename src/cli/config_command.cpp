// ketran-cli config save|diff|load: the meter's configuration to a file, a
// file compared with the meter (or another file), a file written to the meter.
// Files are checked whole before the link is opened: a refused file puts
// nothing on the line.
#include "archive_csv.h"
#include "commands.h"
#include "output.h"
#include "config_report.h"

#include "meter_config/file.h"
#include "meter_config/reader.h"
#include "meter_config/writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace cli {

namespace {

using namespace meter_config;

// What a saved file holds, in the chosen output form.
void print_saved(Format format, qsizetype count, const QString &file, const QString &text)
{
    // `text` is a ready sentence used in the text format alone; CSV and JSON build their own
    // fields from `count` and `file`. CSV carries the count as a string, JSON as a number.
    Printer p(format);
    switch (format) {
    case Format::text:
        p.text(text + QLatin1Char('\n'));
        break;
    case Format::csv:
        p.csv({QStringLiteral("saved"), QStringLiteral("file")}).csv({QString::number(count), file});
        break;
    case Format::json:
        p.json({{QStringLiteral("saved"), qint64(count)}, {QStringLiteral("file"), file}});
        break;
    }
}

// Why no file can be made in the folder of `path` (the file itself is
// written later, whole, through a temporary file beside it); nothing when one can.
std::optional<QString> folder_refuses_files(const QString &path)
{
    // The template sits in the target's own folder, and the trailing X's are replaced with a
    // unique name, so the probe cannot hit an existing file. The object deletes the probe file
    // when it goes out of scope, on either return.
    QTemporaryFile probe(QFileInfo(path).absolutePath() + QStringLiteral("/.ketran-cli-XXXXXX"));
    if (probe.open())
        return std::nullopt;
    return QStringLiteral("Не удалось создать файл %1: %2").arg(path, probe.errorString());
}

// A side without the entry shows as a dash, which keeps it apart from an entry whose text is
// empty.
QString value_text(const std::optional<Entry> &e)
{
    return e ? e->text : QStringLiteral("—");
}

// Differences of two snapshots: what the first holds beside what the second
// does. The exit code: `differs` when asked for and there are differences.
int print_differences(const Options &o, const Snapshot &first, const Snapshot &second, const QString &first_name,
                      const QString &second_name)
{
    // A Difference has at least one of `before` (from `first`) and `after` (from `second`); the
    // code below reads `after` whenever `before` is absent.
    const std::vector<Difference> diffs = compare(first, second);
    // Without the exit-code option the result is `done` even when differences are printed, so a
    // caller that wants to branch on them has to ask for it.
    const int code = o.config.exit_code && !diffs.empty() ? differs : done;
    // The CSV header is that of the JSON keys: fixed, whatever the files.
    const QStringList keys{QStringLiteral("key"),     QStringLiteral("page"),  QStringLiteral("group"),
                           QStringLiteral("caption"), QStringLiteral("first"), QStringLiteral("second")};
    Printer p(o.format);
    switch (o.format) {
    case Format::text:
        if (diffs.empty()) {
            p.text(QStringLiteral("Различий нет\n"));
            break;
        }
        // The count goes in first, then both names in one two-argument call. That call substitutes
        // in a single pass, so a file name that itself contains something like %3 is not taken for
        // a placeholder.
        p.text(QStringLiteral("Различий: %1 (%2 | %3)\n").arg(diffs.size()).arg(first_name, second_name));
        for (const Difference &d : diffs)
            p.text(QStringLiteral("%1: %2 | %3\n")
                       .arg(place_of(d.before ? *d.before : *d.after), value_text(d.before), value_text(d.after)));
        break;
    case Format::csv:
    case Format::json:
        // The header is printed even when there are no differences, so a CSV reader still sees the
        // columns; in JSON no object is printed then.
        if (o.format == Format::csv)
            p.csv(keys);
        for (const Difference &d : diffs) {
            // Page, group and caption come from whichever side holds the entry, since a setting
            // present on one side alone still has to be named.
            const Entry &any = d.before ? *d.before : *d.after;
            // The order must follow `keys`: the CSV header and the JSON loop both pair the two
            // lists by index. A missing value is the dash string in JSON too, not null.
            const QStringList row{d.key, any.page, any.group, any.caption, value_text(d.before), value_text(d.after)};
            if (o.format == Format::csv) {
                p.csv(row);
                continue;
            }
            QJsonObject object;
            for (qsizetype i = 0; i < keys.size(); ++i)
                object.insert(keys[i], row[i]);
            p.json(object);
        }
        break;
    }
    return code;
}

// Loads a file or prints why it was refused, prefixed with its path. Callers turn the empty result
// into the `usage` exit code.
std::optional<Snapshot> load_checked(const QString &path)
{
    Loaded loaded = load_file(path);
    if (!loaded.snapshot) {
        err(QStringLiteral("%1: %2").arg(path, loaded.error));
        return std::nullopt;
    }
    // The snapshot is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(loaded.snapshot);
}

// Reads the meter's configuration with a progress line on a terminal.
std::optional<Snapshot> read_meter(const Options &o, const connection::Identity &identity, int &code)
{
    ReadRequest request;
    request.name = identity.name.trimmed();
    request.address = o.link.address;
    request.baud = o.link.baud;
    request.program_version = QStringLiteral(KETRAN_VERSION);
    // The test is on stderr, where progress is drawn, so redirecting stdout keeps the progress
    // line, while a redirected stderr gets no carriage returns or escape codes.
    const bool terminal = ::isatty(STDERR_FILENO);
    Progress progress;
    if (terminal)
        progress = [](int done_count, int total, const QString &) {
            // Nothing is drawn until the total is known to be above zero, which avoids a line such
            // as "0 из 0".
            if (total > 0)
                std::fprintf(stderr, "\rЧтение конфигурации: %d из %d", done_count, total);
        };
    ReadOutcome r = read_snapshot(request, progress, interrupted);
    // Returns to the first column and erases the progress line. This has to come before any
    // message, or the message would be printed over what is left of the progress text.
    if (terminal)
        std::fputs("\r\033[K", stderr);
    if (!r.ok) {
        err(QStringLiteral("Конфигурация не прочитана: %1").arg(r.error));
        // `code` is touched on failure alone, so callers set it to `done` beforehand and can
        // return it unchanged when no snapshot comes back.
        code = partial;
        return std::nullopt;
    }
    return std::move(r.snapshot);
}

// The question goes to stderr, leaving stdout to the command's own output. End of input counts as
// a refusal, as does an empty line or any answer not listed below.
bool ask_yes(const QString &question)
{
    std::fputs((question + QStringLiteral(" (да/нет): ")).toUtf8().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line))
        return false;
    const QString a = QString::fromStdString(line).trimmed().toLower();
    return a == QStringLiteral("да") || a == QStringLiteral("д") || a == QStringLiteral("y") ||
           a == QStringLiteral("yes");
}

// These names go into the CSV and JSON output and are also the keys of the `counts` object, so
// renaming one changes what scripts read. The text format takes its wording from status_text
// instead.
QString status_name(Status s)
{
    switch (s) {
    case Status::write:
        return QStringLiteral("write");
    case Status::unchanged:
        return QStringLiteral("unchanged");
    case Status::refused:
        return QStringLiteral("refused");
    case Status::skipped:
        return QStringLiteral("skipped");
    case Status::written:
        return QStringLiteral("written");
    case Status::failed:
        return QStringLiteral("failed");
    case Status::unknown:
        return QStringLiteral("unknown");
    case Status::not_written:
        return QStringLiteral("not_written");
    }
    return QString();
}

// The CSV row in print_steps is filled by position, so a column added or moved here must change
// there as well.
const QStringList step_keys{QStringLiteral("key"),    QStringLiteral("page"), QStringLiteral("group"),
                            QStringLiteral("caption"), QStringLiteral("reference"), QStringLiteral("status"),
                            QStringLiteral("file"),   QStringLiteral("meter"), QStringLiteral("reason")};

// Every step but the unchanged ones, one line each: JSON Lines, then one
// line with the counts of every status (and why the write stopped); or CSV
// with a header, the reason of a stop on stderr.
void print_steps(Format format, const std::vector<Step> &steps, const QString &stopped)
{
    QJsonObject counts;
    Printer p(format);
    if (format == Format::csv)
        p.csv(step_keys);
    for (const Step &s : steps) {
        const QString name = status_name(s.status);
        // A status not met yet reads as 0 and becomes 1. Counting comes before the skip below, so
        // three unchanged steps and two to write give two step lines but counts of unchanged 3 and
        // write 2.
        counts.insert(name, counts.value(name).toInt() + 1);
        if (s.status == Status::unchanged)
            continue;
        if (format == Format::csv) {
            // A setting the meter has no entry for leaves an empty cell here; the JSON object
            // below gives null, which can be told from an empty text.
            p.csv({s.entry.key, s.entry.page, s.entry.group, s.entry.caption, QString::number(s.entry.reference), name,
                   s.entry.text, s.meter ? s.meter->text : QString(), s.reason});
            continue;
        }
        p.json(QJsonObject{{QStringLiteral("key"), s.entry.key},
                                      {QStringLiteral("page"), s.entry.page},
                                      {QStringLiteral("group"), s.entry.group},
                                      {QStringLiteral("caption"), s.entry.caption},
                                      {QStringLiteral("reference"), s.entry.reference},
                                      {QStringLiteral("status"), name},
                                      {QStringLiteral("file"), s.entry.text},
                                      {QStringLiteral("meter"), s.meter ? QJsonValue(s.meter->text) : QJsonValue()},
                                      {QStringLiteral("reason"), s.reason}});
    }
    if (format == Format::json) {
        QJsonObject summary{{QStringLiteral("counts"), counts}};
        if (!stopped.isEmpty())
            summary.insert(QStringLiteral("stopped"), stopped);
        p.json(summary);
    } else if (!stopped.isEmpty()) {
        err(stopped);
    }
}

// Shows what would be written, as old value -> new value, and what was refused with its reason.
// Steps of other statuses print nothing.
void print_plan(const Plan &plan)
{
    QString text;
    for (const Step &s : plan.steps) {
        if (s.status == Status::write)
            text += QStringLiteral("%1: %2 -> %3\n").arg(place_of(s.entry), value_text(s.meter), s.entry.text);
        else if (s.status == Status::refused)
            text += QStringLiteral("отклонено: %1: %2 (%3)\n").arg(place_of(s.entry), s.entry.text, s.reason);
    }
    out(text);
}

void print_result(const WriteResult &result)
{
    QString text;
    for (const Step &s : result.steps) {
        switch (s.status) {
        case Status::written:
        case Status::failed:
        case Status::unknown:
        case Status::not_written:
        case Status::refused:
            // All four values are substituted in one call, so percent signs inside a setting's
            // text are left as they are. The bracketed reason is dropped entirely when empty.
            text += QStringLiteral("%1: %2: %3%4\n")
                        .arg(status_text(s.status), place_of(s.entry), s.entry.text,
                             s.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.reason));
            break;
        default:
            break;
        }
    }
    out(text);
    out(result.summary() + QLatin1Char('\n'));
}

// The meter is read completely before save_file is called, so a failed or interrupted read leaves
// a file already at that path as it was.
int save(const Options &o, const connection::Identity &identity)
{
    int code = done;
    const auto snapshot = read_meter(o, identity, code);
    if (!snapshot) {
        err(QStringLiteral("Файл %1 не записан").arg(o.config.files[0]));
        return code;
    }
    if (const auto problem = save_file(*snapshot, o.config.files[0]))
        return file_refused(*problem);
    print_saved(o.format, qsizetype(snapshot->entries.size()), o.config.files[0],
                QStringLiteral("Сохранено настроек: %1 в %2").arg(snapshot->entries.size()).arg(o.config.files[0]));
    return done;
}

// Reads the meter first, because the plan compares the file with its present values; then come the
// plan, the confirmation and the write. Every return before execute leaves the meter's settings
// unwritten.
int load(const Options &o, const Snapshot &file, const connection::Identity &identity)
{
    int code = done;
    const auto meter = read_meter(o, identity, code);
    if (!meter)
        return code;
    PlanOptions options;
    options.address = o.config.address;
    options.baud = o.config.baud;
    // The result of area_of_name is dereferenced directly, so the names in `parts` must be known
    // ones by the time this runs.
    for (const QString &p : o.config.parts)
        options.parts.insert(*area_of_name(p));
    if (!o.config.only.isEmpty())
        options.only = QSet<QString>(o.config.only.begin(), o.config.only.end());
    const Plan plan = make_plan(file, *meter, options);
    // This is a refusal of the plan as a whole, unlike a single step with the status `refused`,
    // which is listed while the other steps go on.
    if (plan.refused) {
        err(plan.refusal);
        err(QStringLiteral("Ничего не записано; части выбираются параметром --parts"));
        return usage;
    }
    const bool data = o.format != Format::text;
    const int changes = plan.to_write();
    if (data) {
        // In CSV and JSON the steps are printed once per run: the plan here when nothing will be
        // written, otherwise the result after the write. Printing both would put two tables or two
        // summaries on stdout.
        if (changes == 0 || o.config.dry_run) {
            print_steps(o.format, plan.steps, QString());
            return done;
        }
    } else {
        print_plan(plan);
        if (changes == 0) {
            out(QStringLiteral("Записывать нечего: прибор уже хранит эти значения\n"));
            return done;
        }
        out(QStringLiteral("Изменится настроек: %1\n").arg(changes));
        if (o.config.dry_run)
            return done;
    }
    // Without --yes an answer is accepted from a terminal alone, so a run from a script or a pipe
    // ends with a message rather than waiting or taking piped data for consent. A declined
    // question also returns `usage`.
    if (!o.config.yes) {
        if (!::isatty(STDIN_FILENO)) {
            err(QStringLiteral("Запись не выполнена: без терминала подтвердите её параметром --yes"));
            return usage;
        }
        if (!ask_yes(QStringLiteral("Записать %1 настроек в прибор?").arg(changes))) {
            err(QStringLiteral("Запись отменена"));
            return usage;
        }
    }
    const bool terminal = ::isatty(STDERR_FILENO);
    Progress progress;
    if (terminal)
        progress = [](int done_count, int total, const QString &) {
            std::fprintf(stderr, "\rЗапись: %d из %d", done_count, total);
        };
    const WriteResult result = execute(plan, progress, interrupted);
    if (terminal)
        std::fputs("\r\033[K", stderr);
    if (data)
        print_steps(o.format, result.steps, result.stopped);
    else
        print_result(result);
    // A write that did not complete gives `partial`, the same code as a configuration read that
    // failed.
    return result.complete ? done : partial;
}

}  // namespace

// For save and report `files[0]` is the target, for diff and load it is the source. `file` is
// therefore set exactly for the latter two, and their branches below dereference it on that
// ground.
int config_command(const Options &o)
{
    const ConfigOptions &c = o.config;
    std::optional<Snapshot> file;
    if (c.action == ConfigAction::report || c.action == ConfigAction::save) {
        // A file that cannot be written costs no read of the meter.
        if (const auto problem = target_problem(c.files[0], c.action == ConfigAction::report
                                                                ? QStringLiteral("файла отчёта")
                                                                : QStringLiteral("файла конфигурации")))
            return file_refused(*problem);
        if (const auto problem = folder_refuses_files(c.files[0]))
            return file_refused(*problem);
    } else {
        file = load_checked(c.files[0]);
        if (!file)
            return usage;
    }
    // Comparing two files needs no meter, so this returns before open_link and has no link to
    // close.
    if (c.action == ConfigAction::diff && c.files.size() == 2) {
        const auto second = load_checked(c.files[1]);
        if (!second)
            return usage;
        return print_differences(o, *file, *second, c.files[0], c.files[1]);
    }
    connection::OpenResult opened;
    int code = open_link(o, opened);
    if (code == done) {
        switch (c.action) {
        case ConfigAction::save:
            code = save(o, opened.identity);
            break;
        case ConfigAction::report:
            code = config_report(o, opened.identity);
            break;
        case ConfigAction::diff:
            // When the read fails, read_meter has already put `partial` into `code`, so no else
            // branch is needed.
            if (const auto meter = read_meter(o, opened.identity, code))
                code = print_differences(o, *file, *meter, c.files[0], QStringLiteral("прибор"));
            break;
        case ConfigAction::load:
            code = load(o, *file, opened.identity);
            break;
        }
    }
    // The actions return their codes rather than leaving the function, so each one that started on
    // the link passes through here. It also runs after open_link has failed.
    close_link();
    return code;
}

}  // namespace cli
