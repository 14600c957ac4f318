/*
 * Runs one parsed command and turns its outcome into an exit code. Commands that need no open
 * link, or see to it themselves, are handed on at once by run(); for the others it opens and
 * identifies the meter, runs the command and closes the link whatever came of it. The link is the
 * process-wide one of device_link(), so register reads and writes name no link and work only
 * between open_link() and close_link(). Results go through Printer as text, CSV or JSON, while
 * messages go to stderr. The shared token `interrupted` ends scans, waits and register attempts.
 */
#include "commands.h"
#include "output.h"

#include "meter_scan.h"

#include "archive_csv.h"
#include "config.h"
#include "device_link.h"
#include "maps/clock.h"
#include "maps/measure.h"
#include "maps/status.h"
#include "register_map/runner.h"
#include "registers.h"
#include "text_values.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace cli {

// One token for the whole process: the watch loop polls it, scans and collections get it as an
// argument, and run() puts it in force for register calls. Nothing here resets it, so once
// cancelled it stays so for every later check.
CancelToken interrupted;

// Writes the message and yields the exit code, so that a caller can return both in one statement.
int file_refused(const QString &message)
{
    err(message);
    return usage;
}

// A file that cannot be written ends with the same code as a wrong call, `usage`.
int file_not_written(const QString &path)
{
    return file_refused(QStringLiteral("Ошибка сохранения файла: %1").arg(path));
}

namespace {

// Now on the computer, ISO 8601 with the zone offset.
QString timestamp()
{
    // Qt prints no offset for a plain local time, so the value is first tied to its offset: noon
    // at UTC+3 ends in "T12:00:00.000+03:00". The offset is taken from `now` itself and so fits
    // that very moment.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The computer's wall-clock time as dd/mm/yy HH:MM:SS: the meter counts
// wall-clock time, so no zone is applied either way.
QString computer_time_text()
{
    // In Qt's format "MM" is the month and "mm" the minutes. The result has to stay readable by
    // pattern_check() and datetime_text_to_unix(), which clock_command() applies to it.
    return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yy HH:mm:ss"));
}

// A wall-clock time of the meter (dd/mm/yy HH:MM:SS) as ISO 8601 with the
// zone offset: the meter's clock is taken to run in the computer's zone.
QString wall_clock_iso(const QString &text)
{
    // The seconds count wall-clock time as if it were UTC, so they are opened as UTC to get the
    // same digits back. Those digits are then taken as local time, which finds the offset in force
    // on that date: "01/07/24 10:00:00" at UTC+3 becomes "2024-07-01T10:00:00+03:00". A text that
    // cannot be converted is returned unchanged.
    const auto seconds = datetime_text_to_unix(text);
    if (!seconds)
        return text;
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
    const QDateTime local(wall.date(), wall.time());
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// ---------------------------------------------------------------- identify

int identify(const Options &o, const connection::Identity &id)
{
    // A type outside the known list gets an empty text; its number is still given in CSV and JSON.
    const QString type = id.type >= 0 && id.type < config::configuration_device_list().size()
                             ? config::configuration_device_list().at(id.type)
                             : QString();
    const QString configuration = id.configuration >= 0 ? config::configuration_list().at(id.configuration) : QString();
    switch (o.format) {
    case Format::text:
        out(QStringLiteral("Прибор: %1\nКаналов: %2\nТип конфигурации: %3\nКонфигурация: %4\n")
                .arg(escaped(id.name.trimmed()))
                .arg(id.channels)
                .arg(type, configuration));
        break;
    case Format::csv:
        Printer(o.format)
            .csv({QStringLiteral("name"), QStringLiteral("channels"), QStringLiteral("configuration_type"),
                  QStringLiteral("configuration_type_text"), QStringLiteral("configuration"),
                  QStringLiteral("configuration_text")})
            .csv({id.name.trimmed(), QString::number(id.channels), QString::number(id.type), type,
                  QString::number(id.configuration), configuration});
        break;
    case Format::json:
        out_json({{QStringLiteral("name"), id.name.trimmed()},
                  {QStringLiteral("channels"), id.channels},
                  {QStringLiteral("configuration_type"), id.type},
                  {QStringLiteral("configuration_type_text"), type},
                  {QStringLiteral("configuration"), id.configuration},
                  {QStringLiteral("configuration_text"), configuration}});
        break;
    }
    // The rest of the identity is known without the name, so it has been printed already; the
    // message and the code `partial` tell the caller that the name is missing.
    if (!id.name_answered) {
        err(QStringLiteral("Прибор не ответил на запрос идентификации: имя неизвестно"));
        return partial;
    }
    return done;
}

// ---------------------------------------------------------------- read

const char *const read_fields[] = {"flow",        "velocity",        "volume_plus", "volume_minus", "volume_sum",
                                   "sound_speed", "time_difference", "half_sum"};

// What a pass yields for one channel: the display texts, and the state word as a number, from
// which print_pass() makes the flag names.
struct ChannelPass {
    int channel = 0;
    measure::ChannelTexts texts;
    int word = 0;
};

// One pass over the channels, in the measurements page's order; empty when a
// read failed.
std::optional<std::vector<ChannelPass>> read_pass(const std::vector<int> &channels)
{
    // Each channel's reads are gathered first, because channel_texts() works on the full set of
    // them.
    std::vector<ChannelPass> pass;
    for (int channel : channels) {
        measure::ChannelReads reads;
        for (measure::Quantity q : measure::read_order(channel)) {
            const regmap::ReadResult r = regmap::read(measure::quantities[q], channel);
            // A single failed read drops the whole pass, finished channels included, so
            // print_pass() gets either all the channels asked for or none.
            if (!r.ok)
                return std::nullopt;
            reads[q] = *r.text;
        }
        pass.push_back({channel, measure::channel_texts(reads), reads[measure::channel_state].toInt()});
    }
    return pass;
}

// One pass as the lines of its channels, added to `p`.
void print_pass(Printer &p, const std::vector<ChannelPass> &pass, const QString &time, bool watching)
{
    // All channels of a pass carry the same `time`, which lets a reader of the log group the lines
    // again.
    for (const ChannelPass &c : pass) {
        const QString state = QString::fromUtf8(c.texts.alarm ? measure::state_alarm : measure::state_normal);
        const QStringList flags = status::set_flag_names(c.word);
        switch (p.format()) {
        case Format::text: {
            QString s;
            // Text shows the time only while watching, where it separates one pass from the next;
            // CSV and JSON lines have it in both cases.
            if (watching)
                s += QStringLiteral("Время: %1\n").arg(time);
            s += QStringLiteral("Канал %1\n").arg(c.channel);
            for (size_t r = 0; r < measure::value_rows.size(); ++r)
                s += QStringLiteral("  %1: %2\n").arg(QString::fromUtf8(measure::value_rows[r].caption), c.texts.values[r]);
            s += QStringLiteral("  %1: %2\n").arg(QString::fromUtf8(measure::state_caption), state);
            s += QStringLiteral("  Нештатные ситуации: %1\n")
                     .arg(flags.isEmpty() ? QStringLiteral("нет") : flags.join(QStringLiteral(", ")));
            p.text(s);
            break;
        }
        case Format::csv: {
            // The columns must keep the order of the header written by read(): time, channel, the
            // values in the order of `read_fields`, state, flags, flag names.
            QStringList fields{time, QString::number(c.channel)};
            for (const QString &v : c.texts.values)
                fields << v;
            fields << state << QString::number(c.word) << flags.join(QStringLiteral(", "));
            p.csv(fields);
            break;
        }
        case Format::json: {
            JsonLine line;
            line.add(QStringLiteral("time"), time).add(QStringLiteral("channel"), c.channel);
            // `read_fields` is indexed in step with the values, so a value added to the
            // measurements needs its name there, at the same position.
            for (size_t r = 0; r < c.texts.values.size(); ++r)
                line.add_number(QLatin1String(read_fields[r]), c.texts.values[r]);
            line.add(QStringLiteral("state"), state)
                .add(QStringLiteral("flags"), c.word)
                .add(QStringLiteral("flag_names"), QJsonArray::fromStringList(flags));
            p.json(line);
            break;
        }
        }
    }
}

// Sleeps `seconds` in short slices; false when interrupted meanwhile.
bool wait_for(double seconds, std::chrono::steady_clock::time_point from)
{
    // The interval runs from the start of the pass, not from its end. With 5 seconds asked and a
    // pass of 2 the wait is 3; after a pass of 7 there is no wait, and the next interval counts
    // from the new start, so missed passes are not made up.
    const auto until = from + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    while (std::chrono::steady_clock::now() < until) {
        if (interrupted.cancelled())
            return false;
        // A slice is at most 20 ms, which bounds how late a cancel is noticed, and the last one is
        // cut to the time left. If the moment has just passed, the negative duration returns at
        // once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    }
    // Asked once more for a cancel during the last slice, or when there was nothing to wait for.
    return !interrupted.cancelled();
}

// True when stdout is a regular file that already holds data (a log
// appended to with ">>"): its CSV header is there already.
bool appending_to_data()
{
    // All the conditions are needed: ">>" sets O_APPEND, but a pipe or terminal holds no earlier
    // header, and a log just created is empty and still needs one. If the flags cannot be read the
    // answer is false, and the header is written.
    struct stat st {};
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size > 0;
}

// Why a pass failed, as far as the program can tell.
QString failure_reason(const QString &port)
{
    // Only a port without "://" is a path that can be looked up, for example an adapter's device
    // file that vanished when it was unplugged.
    if (!port.contains(QStringLiteral("://")) && !QFileInfo::exists(port))
        return QStringLiteral("порт %1 отсутствует").arg(port);
    return QStringLiteral("прибор не ответил");
}

// Prints one pass, or with a watch interval above zero repeats passes until interrupted or until
// too many fail in a row. Needs the link open, as run() leaves it.
int read(const Options &o)
{
    std::vector<int> channels = measure::channels_read(live_channels_built());
    if (o.read.channel) {
        // A channel the meter does not measure is refused here, with the valid ones listed, before
        // anything is read or printed.
        if (std::find(channels.begin(), channels.end(), o.read.channel) == channels.end()) {
            err(QStringLiteral("Канал %1 не измеряется прибором (каналы: %2)")
                    .arg(o.read.channel)
                    .arg([&] {
                        QStringList l;
                        for (int c : channels)
                            l << QString::number(c);
                        return l.join(QStringLiteral(", "));
                    }()));
            return usage;
        }
        channels = {o.read.channel};
    }
    // The header is written once, ahead of the loop, so it comes out even if the first pass fails.
    if (o.format == Format::csv && !appending_to_data()) {
        QStringList header{QStringLiteral("time"), QStringLiteral("channel")};
        for (const char *f : read_fields)
            header << QString::fromLatin1(f);
        header << QStringLiteral("state") << QStringLiteral("flags") << QStringLiteral("flag_names");
        Printer(o.format).csv(header);
    }
    // An interruption cuts the attempts of the pass under way short; that
    // pass is then not printed, and the lines printed are all whole. While
    // watching, a failed pass is one line on stderr and the next one comes
    // on schedule: a logger keeps its log across a glitch of the line.
    bool printed = false;
    // Used only to choose the exit code after an interruption: nothing printed and a failure seen
    // gives `no_answer`, nothing printed and no failure gives `partial`.
    bool failed = false;
    int failures_in_a_row = 0;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        const auto pass = read_pass(channels);
        // The values are those of the moment the pass ended.
        const QString time = timestamp();
        // Tested before the result is looked at: an interrupted pass may come back empty because
        // its attempts were cut short, which must not be reported or counted as a failure of the
        // meter.
        if (interrupted.cancelled())
            break;
        if (!pass) {
            failed = true;
            if (o.read.watch <= 0) {
                err(QStringLiteral("Ошибка чтения данных"));
                return no_answer;
            }
            err(QStringLiteral("%1 Ошибка чтения данных: %2").arg(time, failure_reason(o.link.port)));
            // A limit of zero means none, and the counter then does not move. With a limit of 3,
            // two failures, a good pass and another failure go on, since a good pass sets the
            // count back to zero.
            if (o.read.max_failures > 0 && ++failures_in_a_row >= o.read.max_failures) {
                err(QStringLiteral("Неудачных проходов подряд: %1, наблюдение прекращено").arg(failures_in_a_row));
                return partial;
            }
        } else {
            // A printer for each pass, printed before the wait, so a watched value does not lie
            // waiting for the next one.
            Printer p(o.format);
            print_pass(p, *pass, time, o.read.watch > 0);
            p.print();
            printed = true;
            failures_in_a_row = 0;
            if (o.read.watch <= 0)
                return done;
        }
        if (!wait_for(o.read.watch, started))
            break;
    }
    // Interrupted: a watch that printed something did its job.
    return printed ? done : failed ? no_answer : partial;
}

// ---------------------------------------------------------------- clock

int clock_command(const Options &o)
{
    // Sets the clock when a time is given or the computer's is asked for, otherwise reads it and
    // compares it with the computer's.
    Printer p(o.format);
    if (o.clock.set_now || o.clock.set) {
        // A time given explicitly wins over the computer's when both are set.
        const QString text = o.clock.set ? o.clock.set->trimmed() : computer_time_text();
        // The form is checked first, then the conversion and the clock's range below, so the
        // message can tell a mistyped time from one the meter cannot hold. Nothing is written to
        // the meter until both have passed.
        if (!pattern_check(text)) {
            err(QStringLiteral("Неверно введена дата: %1 (нужно дд/мм/гг ЧЧ:ММ:СС)").arg(text));
            return usage;
        }
        const auto seconds = datetime_text_to_unix(text);
        if (!seconds || !device_clock::device_time_in_range(*seconds)) {
            err(QStringLiteral("Дата вне диапазона часов прибора: %1").arg(text));
            return usage;
        }
        // Zero means success. The value is fixed before the first attempt, so a repeat writes the
        // same time and the text printed below is the one that was sent.
        if (reg::with_attempts([&] { return device_clock::write_date(device_clock::clock, *seconds); }) != 0) {
            err(QStringLiteral("Ошибка записи"));
            return no_answer;
        }
        switch (o.format) {
        case Format::text:
            p.text(QStringLiteral("Часы прибора установлены: %1\n").arg(text));
            break;
        case Format::csv:
            p.csv({QStringLiteral("set")}).csv({text});
            break;
        case Format::json:
            p.json({{QStringLiteral("set"), wall_clock_iso(text)}});
            break;
        }
        return done;
    }
    int32_t seconds = 0;
    if (reg::with_attempts([&] { return device_clock::read_date(device_clock::clock, seconds); }) != 0) {
        err(QStringLiteral("Ошибка чтения времени"));
        return no_answer;
    }
    // Taken straight after the meter's answer, so that little besides the exchange itself enters
    // the difference.
    const QString computer = computer_time_text();
    // The meter did answer, only not with a usable date, hence `partial` and not `no_answer`.
    if (seconds < 0) {
        err(QStringLiteral("Считанная дата недопустима"));
        return partial;
    }
    const QString device = unix_to_datetime_text(seconds);
    // Both sides count wall-clock seconds without a zone, so the zone drops out. A meter at
    // 10:00:05 against a computer at 10:00:00 gives 5: positive means the meter is ahead.
    const int64_t difference = int64_t(seconds) - datetime_text_to_unix(computer).value_or(0);
    switch (o.format) {
    case Format::text:
        p.text(QStringLiteral("Время прибора: %1\nВремя компьютера: %2\nРазница (прибор - компьютер), с: %3\n")
                   .arg(device, computer)
                   .arg(difference));
        break;
    case Format::csv:
        p.csv({QStringLiteral("device"), QStringLiteral("computer"), QStringLiteral("difference_s")})
            .csv({device, computer, QString::number(difference)});
        break;
    case Format::json:
        p.json({{QStringLiteral("device"), wall_clock_iso(device)},
                {QStringLiteral("computer"), wall_clock_iso(computer)},
                {QStringLiteral("difference_s"), qint64(difference)}});
        break;
    }
    return done;
}

// ---------------------------------------------------------------- ports

// The serial ports there are: the tty devices of /dev that stand for a
// serial line (USB adapters, modems, on-board UARTs that are present), and,
// for a port named in another folder (/dev/serial/by-id, a link made for a
// meter), the character devices that folder holds.
QStringList existing_ports(const QString &port)
{
    auto char_device = [](const QString &path) {
        struct stat st {};
        // stat() follows links, so an entry of /dev/serial/by-id counts by the device it leads to,
        // and a dangling link is left out.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
    };
    QStringList found;
    const QString folder = QFileInfo(port).absolutePath();
    // The folder /dev is skipped here because the filtered pass below covers it; otherwise its
    // serial ports would be listed twice, among every other character device.
    if (folder != QStringLiteral("/dev"))
        for (const QFileInfo &f :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            if (char_device(f.absoluteFilePath()))
                found << f.absoluteFilePath();
    // Matches names such as ttyUSB0, ttyACM1 or ttyS3, but not the virtual consoles such as tty1.
    static const QRegularExpression serial(QStringLiteral("^tty(USB|ACM|AMA|XRUSB|S)\\d+$"));
    // Without QDir::System Qt leaves device files out of the listing.
    for (const QString &name : QDir(QStringLiteral("/dev")).entryList(QDir::AllEntries | QDir::System, QDir::Name)) {
        if (!serial.match(name).hasMatch() || !char_device(QStringLiteral("/dev/") + name))
            continue;
        // The kernel keeps slots for on-board UARTs that are not fitted: type 0.
        if (name.startsWith(QStringLiteral("ttyS"))) {
            // A type that cannot be read is treated like type 0, and the port is not offered.
            QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
            if (!type.open(QIODevice::ReadOnly) || type.readAll().trimmed() == "0")
                continue;
        }
        found << QStringLiteral("/dev/") + name;
    }
    return found;
}

void say_missing_port(const QString &port)
{
    // A network port is no file of this computer: its local ports are no help.
    if (network_port(port)) {
        err(QStringLiteral("Неверный номер порта: %1").arg(port));
        return;
    }
    err(QStringLiteral("Порт %1 не существует").arg(port));
    const QStringList ports = existing_ports(port);
    err(ports.isEmpty() ? QStringLiteral("Последовательных портов не найдено")
                        : QStringLiteral("Есть порты: %1").arg(ports.join(QStringLiteral(", "))));
}

// Why `port` could not be opened (build_server's result `code`, or the port
// failing): the missing port with the ports there are, the network host
// unreachable, otherwise the link's text naming the port and, for a serial
// port, how to get access to it.
void say_open_failure(const QString &port, int code)
{
    if (code == -4) {
        say_missing_port(port);
        return;
    }
    if (code == link_host_unreachable) {
        err(connection::open_error_text(code, port));
        return;
    }
    // The access hint below is kept for cases where rights may be the cause; for a port already in
    // use they are not.
    err(QStringLiteral("%1: %2").arg(connection::open_error_text(code, port), port));
    // A network port has no access rights of this machine to mend.
    if (code != link_port_in_use && !network_port(port))
        err(connection::access_hint());
}

// ---------------------------------------------------------------- scan

// The line is searched without opening a link to one meter: the scan opens
// the port at each rate and address itself and closes it at the end.
int scan_command(const Options &o)
{
    ScanOptions so;
    so.port = o.link.port;
    so.bauds = o.scan.bauds;
    so.first_address = o.scan.first_address;
    so.last_address = o.scan.last_address;
    so.parity = o.link.parity;
    so.current_address = o.link.address;
    so.current_baud = o.link.baud;
    // Seconds become microseconds, so 0.5 gives 500000. Without a timeout on the command line the
    // scan keeps the default of ScanOptions.
    if (o.timeout_given)
        so.response_timeout_us = static_cast<int>(o.link.response_timeout * 1e6);
    // A device server sets the line's rate itself: only the address is searched,
    // at --baud (--bauds has nothing to try there).
    if (network_port(so.port))
        err(QStringLiteral("Поиск по сети: скорость задаёт сервер, перебираются только адреса"));
    // Progress is drawn only on a terminal, so a redirected stderr holds messages alone.
    const bool progress = ::isatty(STDERR_FILENO);
    if (o.format == Format::csv)
        Printer(o.format).csv({QStringLiteral("address"), QStringLiteral("baud"), QStringLiteral("name"),
                               QStringLiteral("channels"), QStringLiteral("configuration_type"),
                               QStringLiteral("configuration"), QStringLiteral("identified")});
    // No percentage equals -1, so the first report is drawn even at 0 %.
    int last_percent = -1;
    // The first callback draws progress, the second prints each meter as it is found, so an
    // interrupted scan has already shown what it got.
    const ScanResult r = scan_line(
        *device_link(), so, interrupted,
        [&](const ScanProgress &p) {
            const int percent = p.total > 0 ? p.done * 100 / p.total : 0;
            if (progress && percent != last_percent) {
                last_percent = percent;
                // The line is redrawn in place after "\r"; the trailing spaces cover what a longer
                // earlier line leaves behind, as when 115200 is followed by 9600.
                std::fprintf(stderr, "\r%d бит/с, адрес %d: %d %%, найдено %d   ", p.baud, p.address, percent,
                             p.found);
                std::fflush(stderr);
            }
        },
        [&](const FoundMeter &m) {
            Printer p(o.format);
            switch (o.format) {
            case Format::text: {
                // A copy, because only the text form shows the name escaped; CSV and JSON give it
                // as the meter sent it.
                FoundMeter shown = m;
                shown.name = escaped(m.name);
                p.text(describe(shown) + QLatin1Char('\n'));
                break;
            }
            case Format::csv:
                p.csv({QString::number(m.address), QString::number(m.baud), m.name, QString::number(m.channels),
                       QString::number(m.device_type), QString::number(m.configuration),
                       QString::number(m.identified ? 1 : 0)});
                break;
            case Format::json:
                p.json({{QStringLiteral("address"), m.address},
                          {QStringLiteral("baud"), m.baud},
                          {QStringLiteral("identified"), m.identified},
                          {QStringLiteral("name"), m.name},
                          {QStringLiteral("channels"), m.channels},
                          {QStringLiteral("configuration_type"), m.device_type},
                          {QStringLiteral("configuration"), m.configuration}});
                break;
            }
        });
    if (progress)
        std::fputs("\n", stderr);
    // An interrupted scan ends with `partial` whether or not it found anything; `no_answer` is
    // left for a finished scan without a meter.
    switch (r.end) {
    case ScanEnd::port_failed:
        say_open_failure(o.link.port, r.open_error);
        return port_failed;
    case ScanEnd::cancelled:
        err(QStringLiteral("Поиск прерван: найдено приборов %1").arg(r.found.size()));
        return partial;
    case ScanEnd::finished:
        break;
    }
    if (r.found.isEmpty()) {
        err(QStringLiteral("Ни один прибор не ответил на %1").arg(o.link.port));
        return no_answer;
    }
    return done;
}

}  // namespace

// Opens the link with the settings of `o` and leaves the result in `opened`, whose identity the
// commands use. Every outcome but `ok` has its message written here, so callers only pass the code
// on.
int open_link(const Options &o, connection::OpenResult &opened)
{
    // A copy, since the choice below depends on the command and `o` is const. Of these commands
    // run() brings only identify and archive here; it hands config to config_command() before
    // opening a link.
    connection::LinkSettings settings = o.link;
    // The history keys records by the meter's name: archive --history identifies it.
    settings.identification_frame =
        o.command == Command::identify ||
        (o.command == Command::config && o.config.action != ConfigAction::load) ||
        (o.command == Command::archive && o.archive.store);
    opened = connection::open_and_identify(device_link(), settings);
    switch (opened.outcome) {
    case connection::Opened::ok:
        return done;
    case connection::Opened::no_access:
    case connection::Opened::no_port:
    case connection::Opened::port_in_use:
    case connection::Opened::host_unreachable:
    case connection::Opened::not_opened:
        say_open_failure(o.link.port, opened.code);
        return port_failed;
    case connection::Opened::identify_failed:
    case connection::Opened::port_not_chosen:
        err(QStringLiteral("%1: %2").arg(connection::outcome_text(opened.outcome), o.link.port));
        if (!network_port(o.link.port))
            err(connection::access_hint());
        return port_failed;
    case connection::Opened::no_answer:
        err(QStringLiteral("%1: прибор с адресом %2 не ответил на %3")
                .arg(connection::outcome_text(opened.outcome))
                .arg(o.link.address)
                .arg(o.link.port));
        return no_answer;
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new outcome is not handled.
    return port_failed;
}

void close_link()
{
    connection::close_link(device_link());
}

int run(const Options &o)
{
    // These four return before the link is opened: the scan opens the port itself, the collection
    // makes a link per port, and the history commands work on stored records.
    if (o.command == Command::scan)
        return scan_command(o);
    if (o.command == Command::history_export)
        return history_export(o);
    if (o.command == Command::history_status)
        return history_status(o);
    if (o.command == Command::collect)
        return collect_command(o);
    // While this object lives, a cancel also cuts register attempts short. It has to be a named
    // local, as a temporary would end with this statement.
    const reg::ScopedCancel stop_scope(interrupted);
    if (o.command == Command::config)
        return config_command(o);
    connection::OpenResult opened;
    int code = open_link(o, opened);
    if (code == done) {
        switch (o.command) {
        case Command::identify:
            code = identify(o, opened.identity);
            break;
        case Command::read:
            code = read(o);
            break;
        case Command::archive:
            // The trimmed name becomes part of the key under which the history files the records,
            // so stray spaces must not make a second meter of it.
            code = archive_command(o, opened.identity.name.trimmed());
            break;
        case Command::clock:
            code = clock_command(o);
            break;
        // Handled above and listed only so that the switch names every command and the compiler
        // can point out a new one.
        case Command::scan:
        case Command::config:
        case Command::history_export:
        case Command::history_status:
        case Command::collect:
            break;
        }
    }
    // Reached after a failed open as well, so every path from open_link() on ends with the link
    // closed; `code` is set before and is not changed by it.
    close_link();
    return code;
}

}  // namespace cli
