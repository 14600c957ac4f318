// ketran-cli collect: the archives of every meter of a meters file into the
// history, the ports at the same time, one summary line per meter.
#include "commands.h"
#include "output.h"

#include "collect/collector.h"
#include "collect/meters_file.h"
#include "history/store.h"

#include "cancel.h"
#include "device_link.h"
#include "text_values.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>

#include <unistd.h>


namespace cli {

namespace {

// Printed by collect_usage(), both for --help and under a refused call. The options in
// collect_command() are declared without descriptions of their own, so a new option or a changed
// exit code has to be written into this text by hand.
const char *const collect_text =
    "Использование: ketran-cli collect --meters ФАЙЛ [--history ФАЙЛ|URL] [--since \"дд/мм/гг ЧЧ:ММ:СС\"]\n"
    "                          [--spool ФАЙЛ] [--format text|csv|json]\n"
    "Архивы всех приборов файла приборов (JSON) в историю архивов: у каждого прибора только записи\n"
    "новее последней сохраненной (в первый раз весь архив прибора, не раньше --since); приборы на\n"
    "одном порту читаются по очереди, разные порты одновременно. Одна строка итога на прибор: метка,\n"
    "новые записи, время последней записи, пропуски, ошибка. Код 0: собраны все, 4: не все приборы\n"
    "прочитаны, 5: история не записана (прочитанное сохранено в буфере и отправляется при следующем\n"
    "запуске первым).\n"
    "  --meters ФАЙЛ        файл приборов (обязателен), см. /usr/share/doc/ketran-monitor/meters.example.json\n"
    "  --history ФАЙЛ|URL   история архивов (по умолчанию файл в папке данных)\n"
    "  --since ВРЕМЯ        первое чтение прибора начинается не раньше этого времени\n"
    "  --spool ФАЙЛ         буфер (SQLite) на время недоступности истории; по умолчанию spool.sqlite\n"
    "                       в $STATE_DIRECTORY или рядом с историей по умолчанию\n"
    "  --format text|csv|json  вид итога\n";

QString default_spool()
{
    // systemd passes a service its state folder in this variable, as a colon-separated list when
    // there are several; the first is taken. For example "/var/lib/a:/var/lib/b" gives
    // "/var/lib/a/spool.sqlite".
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return QDir(state).filePath(QStringLiteral("spool.sqlite"));
    // The folder is that of the default history file even when --history names another place: the
    // chosen history is not known here.
    return QDir(QFileInfo(history::Store::default_file()).absolutePath()).filePath(QStringLiteral("spool.sqlite"));
}

// No time gives an empty text. That suits a CSV field; the JSON summary tests the optional itself
// so that it can write null.
QString time_text(const std::optional<int64_t> &t)
{
    return t ? unix_to_datetime_text(*t) : QString();
}

// Adds one meter's result to `printer`; the caller prints once after the last meter. `from_spool`
// must be filled in before the call, as collect() does not know what was sent earlier.
void print_summary(Printer &printer, const collect::MeterResult &r)
{
    switch (printer.format()) {
    case Format::json:
        // Every key is present for every meter, with null for a missing time or error, so a reader
        // need not test for absent keys.
        printer.json(QJsonObject{{QStringLiteral("label"), r.label},
                                 {QStringLiteral("port"), r.port},
                                 {QStringLiteral("new"), qint64(r.added)},
                                 {QStringLiteral("last"), r.last_time ? QJsonValue(time_text(r.last_time)) : QJsonValue()},
                                 {QStringLiteral("gaps"), r.gaps},
                                 {QStringLiteral("spooled"), qint64(r.spooled)},
                                 {QStringLiteral("from_spool"), qint64(r.from_spool)},
                                 {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)}});
        return;
    case Format::csv:
        // The order of these eight fields must match the header that collect_command() writes.
        printer.csv({r.label, r.port, QString::number(r.added), time_text(r.last_time), QString::number(r.gaps),
                     QString::number(r.spooled), QString::number(r.from_spool), r.error});
        return;
    case Format::text: {
        // Only the text form passes the label through escaped(); CSV and JSON carry it as it
        // stands. New records and gaps are shown even when zero, the other parts only when there
        // is something to say.
        QString line = QStringLiteral("%1: новых записей %2").arg(escaped(r.label)).arg(r.added);
        if (r.last_time)
            line += QStringLiteral(", последняя %1").arg(time_text(r.last_time));
        line += QStringLiteral(", пропусков %1").arg(r.gaps);
        if (r.from_spool > 0)
            line += QStringLiteral(", из буфера %1").arg(r.from_spool);
        if (r.spooled > 0)
            line += QStringLiteral(", в буфере %1 (история недоступна)").arg(r.spooled);
        if (!r.error.isEmpty())
            line += QStringLiteral(", ошибка: %1").arg(r.error);
        printer.text(line + QLatin1Char('\n'));
        return;
    }
    }
}

}  // namespace

QString collect_usage()
{
    return QString::fromUtf8(collect_text);
}

// Checks the whole call before touching a port or the history, then sends the spool, collects from
// the meters, prints the summary and picks the exit code. Failures of the spool or of single
// meters do not stop the run; they are remembered for the code at the end.
int collect_command(const Options &o)
{
    QCommandLineParser parser;
    // With this mode "-meters" means --meters; by default Qt would read it as a bundle of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption meters_option(QStringLiteral("meters"), QString(), QStringLiteral("file"));
    const QCommandLineOption history_option(QStringLiteral("history"), QString(), QStringLiteral("location"));
    const QCommandLineOption since_option(QStringLiteral("since"), QString(), QStringLiteral("time"));
    const QCommandLineOption spool_option(QStringLiteral("spool"), QString(), QStringLiteral("file"));
    const QCommandLineOption format_option(QStringLiteral("format"), QString(), QStringLiteral("format"));
    const QCommandLineOption help_option(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({meters_option, history_option, since_option, spool_option, format_option, help_option});
    // Returns the exit code, so that each failed check can be one `return refuse(...)`.
    auto refuse = [](const QString &message) {
        err(message);
        std::fputs(collect_usage().toUtf8().constData(), stderr);
        return usage;
    };
    // parse() is used because process() would print its own message and exit the program. It takes
    // the first list element for the program name and skips it, hence the text put before the
    // arguments.
    if (!parser.parse(QStringList{QStringLiteral("ketran-cli collect")} + o.command_args)) {
        if (!parser.unknownOptionNames().isEmpty())
            return refuse(QStringLiteral("Неизвестный параметр: --%1").arg(parser.unknownOptionNames().first()));
        return refuse(QStringLiteral("Неверный вызов: %1").arg(parser.errorText()));
    }
    // Asked before the check for --meters, so that --help works alone.
    if (parser.isSet(help_option)) {
        out(collect_usage());
        return done;
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Лишний параметр: %1").arg(parser.positionalArguments().first()));
    if (!parser.isSet(meters_option))
        return refuse(QStringLiteral("Не задан файл приборов (--meters)"));
    // A --format among the command's own arguments wins over the one already in `o`; --history
    // below follows the same rule.
    Format format = o.format;
    if (parser.isSet(format_option)) {
        const QString f = parser.value(format_option);
        if (f == QStringLiteral("text"))
            format = Format::text;
        else if (f == QStringLiteral("csv"))
            format = Format::csv;
        else if (f == QStringLiteral("json"))
            format = Format::json;
        else
            return refuse(QStringLiteral("Неверный вид вывода: %1").arg(f));
    }
    collect::Settings settings;
    settings.history = parser.isSet(history_option) ? parser.value(history_option) : o.history.value_or(QString());
    settings.spool = parser.isSet(spool_option) ? parser.value(spool_option) : default_spool();
    if (parser.isSet(since_option)) {
        const QString since = parser.value(since_option);
        if (!pattern_check(since))
            return refuse(QStringLiteral("Неверно введено время --since: %1 (дд/мм/гг ЧЧ:ММ:СС)").arg(since));
        settings.since = datetime_text_to_unix(since);
    }
    // Either the message of what is wrong with the file or the list of meters. `meters` below
    // refers into this variable, so it has to live until the collection is over.
    const auto read = collect::read_meters_file(parser.value(meters_option));
    if (const QString *message = std::get_if<QString>(&read)) {
        err(*message);
        return usage;
    }
    const std::vector<collect::MeterEntry> &meters = std::get<std::vector<collect::MeterEntry>>(read);
    // SQLite creates a missing database file but not its folder. Doing this before any meter is
    // read means records are not fetched without a place to keep them. An existing folder counts
    // as success.
    if (!QDir().mkpath(QFileInfo(settings.spool).absolutePath())) {
        err(QStringLiteral("Нельзя создать папку буфера: %1").arg(QFileInfo(settings.spool).absolutePath()));
        return history_failed;
    }

    // What an earlier run could not store goes first.
    QString spool_error;
    // The counts per label are kept for the summary below. An error here does not end the run: the
    // meters are still read, and the error sets the exit code at the end.
    const std::vector<std::pair<QString, int64_t>> sent = collect::send_spool(settings, &spool_error);
    int64_t sent_total = 0;
    for (const auto &[label, count] : sent)
        sent_total += count;
    if (sent_total > 0)
        err(QStringLiteral("Из буфера %1 отправлено в историю записей: %2").arg(settings.spool).arg(sent_total));
    if (!spool_error.isEmpty())
        err(QStringLiteral("Буфер %1 не отправлен в историю (%2): %3")
                .arg(settings.spool, history::Store::display_location(settings.history),
                     history::error_summary(spool_error)));

    // Each port gets a copy of the device link library of its own (the
    // library holds one link per process).
    std::string library;
    // The first path that exists is taken. Whether the library in it can be loaded shows only when
    // `make_link` is called.
    for (const std::string &path : device_link_paths(program_dir()))
        if (::access(path.c_str(), F_OK) == 0) {
            library = path;
            break;
        }
    // Gives a new link on each call, or null with `*error` filled in. `library` is captured by
    // reference, so it must stay unchanged and in scope until collect() returns.
    const collect::LinkMaker make_link = [&library](QString *error) -> std::unique_ptr<DeviceLink> {
        LinkLoadResult loaded = load_private_device_link(library);
        if (!loaded.link)
            *error = QStringLiteral("Не загружена библиотека связи с прибором: %1")
                         .arg(QString::fromStdString(loaded.error));
        // The move is needed because `loaded.link` is a member, which a return statement does not
        // move by itself.
        return std::move(loaded.link);
    };

    // Ctrl-C and SIGTERM end every port at its next record.
    std::vector<collect::MeterResult> results = collect::collect(meters, settings, make_link, interrupted);

    Printer printer(format);
    if (format == Format::csv)
        printer.csv({QStringLiteral("label"), QStringLiteral("port"), QStringLiteral("new"), QStringLiteral("last"),
                     QStringLiteral("gaps"), QStringLiteral("spooled"), QStringLiteral("from_spool"),
                     QStringLiteral("error")});
    // A spool that could not be sent counts as unstored from the start, even if every meter below
    // goes well.
    bool failed = false, unstored = !spool_error.isEmpty();
    // Holds the first history error met: the spool's, else that of the first meter that has one.
    // Only this one is reported after the summary.
    QString history_error = spool_error;
    for (collect::MeterResult &r : results) {
        if (history_error.isEmpty())
            history_error = r.history_error;
        // Labels tie the records sent earlier to this run's meters. Records of a label that is no
        // longer in the meters file appear only in the total written above.
        for (const auto &[label, count] : sent)
            if (label == r.label)
                r.from_spool = count;
        print_summary(printer, r);
        failed = failed || !r.error.isEmpty();
        unstored = unstored || r.history_failed;
    }
    printer.print();
    if (unstored) {
        err(QStringLiteral("История не записана (%1): %2. Прочитанные записи в буфере %3, они будут отправлены "
                           "при следующем запуске")
                .arg(history::Store::display_location(settings.history), history::error_summary(history_error),
                     settings.spool));
        if (!history::error_details(history_error).isEmpty())
            err(history::error_details(history_error));
    }
    // A history failure outranks an unread meter: with one meter silent and another's records
    // unstored the code is `history_failed`.
    return unstored ? history_failed : failed ? partial : done;
}

}  // namespace cli
