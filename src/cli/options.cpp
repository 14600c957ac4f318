/*
 * Turns the command line into filled Options, a text to print, or a refusal that carries a message
 * and a usage text. parse() first reads the link options up to the command word, then gives the
 * remaining arguments to the parse function of the matching row in commands(). Both stages write
 * into the same Options, so a value given after the command can replace one given before it. The
 * command parsers answer with an Outcome: empty means carry on, filled is returned at once. Checks
 * that span several options follow the reading of a level, and the port check comes last.
 */
#include "options.h"
#include "usage_texts.h"

#include "config.h"
#include "meter_config/catalogue.h"
#include "meter_scan.h"
#include "text_values.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <climits>
#include <cmath>
#include <functional>
#include <map>

namespace cli {

namespace {

// Besides text that is no integer, a number too large for long long gives no value, because
// toLongLong reports the overflow through ok. The callers do their own range checks before
// narrowing to int.
std::optional<long long> whole(const QString &text)
{
    if (!is_int(text))
        return std::nullopt;
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

// The upper bound is exclusive: with below = 10, a value of 9.9 passes and 10 is refused.
std::optional<double> positive_seconds(const QString &text, double below)
{
    if (!is_float(text))
        return std::nullopt;
    const double v = *float_text_value(text);
    // The condition is written as a negated range because NaN fails every comparison: it makes the
    // bracket false and is refused, where testing v <= 0 || v >= below would let it through.
    if (!(v > 0 && v < below) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// ---------------------------------------------------------------- tables

// When each exit code applies; every command returns them this way.
struct ExitCode {
    Exit code;
    const char *text;
};
// exit_code_table() prints the rows in this order, and the general help ends with that table, so a
// new exit code needs a row here to be documented.
const ExitCode exit_codes[] = {
    {done, "выполнено"},
    {usage, "неверный вызов: неизвестный параметр, неверное значение, файл не читается или не пишется"},
    {port_failed, "порт отсутствует, недоступен или занят другой программой"},
    {no_answer, "прибор не ответил"},
    {partial, "результат неполный: чтение или запись прервана, прибор не назвал своё имя"},
    {history_failed, "записи не сохранены в истории, история не открывается или не читается"},
    {differs, "настройки различаются (config diff --exit-code)"},
};

// The archive kinds: the word on the command line, the archive's sub-page
// (what it reads and how its file looks), and how its range is given.
struct ArchiveKind {
    const char *name;
    archives::SubPage page;
    bool by_date;      // --from/--to; otherwise --first/--count
    bool by_channel;   // --channel (doser, НС), 1 unless given
};
// A kind that is not by date is read by record numbers. failures and modes have both flags off, so
// they need --first and --count and refuse --channel.
const ArchiveKind archive_kinds[] = {
    {"hourly", archives::hourly, true, false},   {"daily", archives::daily, true, false},
    {"monthly", archives::monthly, true, false}, {"free", archives::free_interval, true, false},
    {"doser", archives::doser, false, true},     {"ns", archives::ns, false, true},
    {"failures", archives::failures, false, false}, {"modes", archives::mode_changes, false, false},
};

// The result points into the static table and is null for a page without a row.
const ArchiveKind *archive_kind(archives::SubPage page)
{
    for (const ArchiveKind &k : archive_kinds)
        if (k.page == page)
            return &k;
    return nullptr;
}

// One option of a parser: its long name and whether it takes a value.
struct OptionSpec {
    // Written without dashes; Level registers it under this name and reports it back the same way.
    const char *name;
    bool value;
};

// The configuration actions: the word, the files they take at most, their options.
struct ConfigActionRow {
    ConfigAction action;
    const char *name;
    int most_files;
    // The options belong to one action, so "config save --yes" is refused as an unknown option
    // although load accepts --yes.
    std::vector<OptionSpec> options;
};
// parse_config hands over the option names listed here; a new one also needs its own branch there,
// because the last branch treats whatever is left as --parts or --only.
const ConfigActionRow config_actions[] = {
    {ConfigAction::save, "save", 1, {}},
    {ConfigAction::diff, "diff", 2, {{"exit-code", false}}},
    {ConfigAction::load, "load", 1,
     {{"dry-run", false}, {"yes", false}, {"with-address", false}, {"with-baud", false}, {"parts", true},
      {"only", true}}},
    {ConfigAction::report, "report", 1, {}},
};

// ---------------------------------------------------------------- parsing

Refusal refuse(const QString &message, const QString &usage)
{
    return Refusal{message, usage};
}

// One level of the command line (the link options, or one command's own
// arguments) through QCommandLineParser: the options it knows and -h/--help.
// With `up_to_command`, the first argument that is no option ends the
// options: it and everything after it are positional (the command and its
// own arguments).
class Level {
public:
    struct Found {
        QString name;                  // "help" for -h too
        // An option that takes no value holds an empty string here, not an unset one, so the check
        // for a missing value passes it by.
        std::optional<QString> value;  // unset: a value was due and none came
    };

    // Registers the options with Qt's parser but leaves the reaction to them to the caller. Help
    // is an ordinary option here, so that each level can print its own usage text.
    Level(const std::vector<OptionSpec> &options, bool up_to_command = false) : options_(options)
    {
        // With this mode "-port" is read as "--port" and not as the four short options p, o, r and
        // t.
        parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Without this the link level would also take options that follow the command word and
        // refuse a command's own ones, such as --watch, as unknown.
        if (up_to_command)
            parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        parser_.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
        for (const OptionSpec &o : options_) {
            QCommandLineOption option(QString::fromLatin1(o.name));
            if (o.value)
                option.setValueName(QStringLiteral("value"));
            parser_.addOption(option);
        }
    }

    // The refusal's text when the arguments do not parse: an unknown option,
    // or a value given to an option that takes none.
    std::optional<QString> parse(const QStringList &args)
    {
        // Qt's parser takes the first element for the program name and skips it, so a name is put
        // in front of the arguments.
        const bool ok = parser_.parse(QStringList{QStringLiteral("ketran-cli")} + args);
        if (!parser_.unknownOptionNames().isEmpty())
            return QStringLiteral("Неизвестный параметр: %1").arg(spelled(args, parser_.unknownOptionNames().first()));
        // Qt offers no code for this error, so it is recognised by the wording of its message; the
        // pattern has to follow that wording.
        static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.+)'"));
        if (const auto m = unexpected.match(parser_.errorText()); !ok && m.hasMatch())
            return QStringLiteral("Параметр %1 не принимает значения").arg(m.captured(1));
        // A missing value is not refused here. It is recorded as unset, so that the caller can
        // refuse it in its turn after the options given before it. The map counts how many values
        // of each option have been used.
        std::map<QString, qsizetype> taken;
        for (const QString &name : parser_.optionNames()) {
            // Qt reports the spelling that was used, so -h is folded into "help" and callers test
            // one name.
            const QString key = name == QStringLiteral("h") ? QStringLiteral("help") : name;
            if (!takes_value(key)) {
                found_.append({key, QString()});
                continue;
            }
            const QStringList values = parser_.values(name);
            // optionNames() repeats an option as often as it was given, while values() returns its
            // values together; the counter pairs them up. For "--port A --baud 9600 --port B" this
            // yields port A, baud 9600, port B. In "--port A --port" the second use has index 1 in
            // a list of 1 value and stays unset.
            qsizetype &i = taken[name];
            found_.append({key, i < values.size() ? std::optional<QString>(values[i]) : std::nullopt});
            ++i;
        }
        return std::nullopt;
    }

    // The options in the order given.
    const QList<Found> &found() const { return found_; }
    QStringList positional() const { return parser_.positionalArguments(); }

private:
    // help is not among the options given to the constructor, so it falls through to false and is
    // recorded without a value.
    bool takes_value(const QString &name) const
    {
        for (const OptionSpec &o : options_)
            if (name == QLatin1String(o.name))
                return o.value;
        return false;
    }
    // An option as it was written ("--speed" of "--speed=9600").
    static QString spelled(const QStringList &args, const QString &name)
    {
        for (const QString &a : args) {
            QString n = a;
            while (n.startsWith(QLatin1Char('-')))
                n.remove(0, 1);
            if (a.startsWith(QLatin1Char('-')) && n.section(QLatin1Char('='), 0, 0) == name)
                return a.startsWith(QStringLiteral("--")) ? a.section(QLatin1Char('='), 0, 0) : a;
        }
        return QStringLiteral("--") + name;
    }

    std::vector<OptionSpec> options_;
    QCommandLineParser parser_;
    QList<Found> found_;
};

// What a command's own arguments make of the options: nothing when they are
// taken, otherwise the refusal (or the usage for --help).
using Outcome = std::optional<Parsed>;

// Parses a command's arguments with `options`, hands each option found (in
// order, with its value) to `take` and the positional arguments to
// `positional`; --help prints `usage`.
Outcome parse_level(const QStringList &args, const std::vector<OptionSpec> &options, const QString &usage,
                    const std::function<Outcome(const QString &name, const QString &value)> &take,
                    const std::function<Outcome(const QString &word)> &positional)
{
    // Errors of the whole level come before any option is handled: an unknown option is refused
    // even when --help stands in front of it.
    Level level(options);
    if (const auto refusal = level.parse(args))
        return refuse(*refusal, usage);
    // Options are handled in the order given and the first filled Outcome wins, so a bad value
    // before --help is refused, while one after it is not looked at.
    for (const Level::Found &f : level.found()) {
        if (f.name == QStringLiteral("help"))
            return Print{usage};
        if (!f.value)
            return refuse(QStringLiteral("Не задано значение параметра --%1").arg(f.name), usage);
        if (Outcome o = take(f.name, *f.value))
            return o;
    }
    // Positional words come after the options, wherever they stood on the line, so a bad option is
    // reported before a bad word.
    for (const QString &word : level.positional())
        if (Outcome o = positional(word))
            return o;
    return std::nullopt;
}

// For commands that take no positional arguments: the first such word is refused.
Outcome no_word(const QString &word, const QString &usage)
{
    return refuse(QStringLiteral("Неизвестный параметр: %1").arg(word), usage);
}

// There are no options to take, so the first callback is never reached; the level still answers
// --help and refuses anything else.
Outcome parse_identify(const QStringList &args, Options &, const QString &usage)
{
    return parse_level(
        args, {}, usage, [](const QString &, const QString &) { return Outcome(); },
        [&](const QString &w) { return no_word(w, usage); });
}

// Values are checked one by one as they arrive, and the dependence of --max-failures on --watch
// after the level, so the two can be given in either order.
Outcome parse_read(const QStringList &args, Options &o, const QString &usage)
{
    const Outcome r = parse_level(
        args, {{"channel", true}, {"watch", true}, {"max-failures", true}}, usage,
        [&](const QString &name, const QString &v) -> Outcome {
            if (name == QStringLiteral("channel")) {
                const auto n = whole(v);
                if (!n || *n < 1 || *n > 4)
                    return refuse(QStringLiteral("Неверно введен номер канала: %1").arg(v), usage);
                o.read.channel = int(*n);
            } else if (name == QStringLiteral("watch")) {
                // The period must be above 0 and below 86400 seconds; 86400 itself is refused.
                const auto s = positive_seconds(v, 86400);
                if (!s)
                    return refuse(QStringLiteral("Неверно введен период: %1").arg(v), usage);
                o.read.watch = *s;
            } else {
                const auto n = whole(v);
                // The upper limit keeps the conversion to int below from losing digits.
                if (!n || *n < 1 || *n > INT_MAX)
                    return refuse(QStringLiteral("Неверно введено количество неудачных проходов: %1").arg(v), usage);
                o.read.max_failures = int(*n);
            }
            return std::nullopt;
        },
        [&](const QString &w) { return no_word(w, usage); });
    if (r)
        return r;
    // A watch of 0 or less stands for not given, since positive_seconds lets no such value
    // through.
    if (o.read.max_failures > 0 && o.read.watch <= 0)
        return refuse(QStringLiteral("--max-failures задается вместе с --watch"), usage);
    return std::nullopt;
}

// archive and history export: the kind, its range, the file.
Outcome parse_archive(const QStringList &given, Options &o, const QString &usage, bool exporting)
{
    // The range options of all kinds are accepted here, and the ones that do not suit the chosen
    // kind are refused further down, where the message can name the kind.
    std::vector<OptionSpec> options{{"from", true},  {"to", true},      {"period", true}, {"first", true},
                                    {"count", true}, {"channel", true}, {"out", true},    {"meter", true}};
    QStringList args = given;
    if (!exporting) {
        // --history alone: the records go to the history too; --history=FILE|URL also names it.
        options.push_back({"history", false});
        for (QString &a : args)
            if (a.startsWith(QStringLiteral("--history="))) {
                o.history = a.mid(int(qstrlen("--history=")));
                a = QStringLiteral("--history");
            }
    }
    bool kind_given = false;
    const Outcome r = parse_level(
        args, options, usage,
        [&](const QString &name, const QString &v) -> Outcome {
            // Pointers to members let one loop store the plain text options. A repeated option
            // overwrites the earlier value, and "history" matches no row.
            static const std::pair<const char *, QString ArchiveOptions::*> fields[] = {
                {"from", &ArchiveOptions::from},   {"to", &ArchiveOptions::to},
                {"period", &ArchiveOptions::period}, {"first", &ArchiveOptions::first},
                {"count", &ArchiveOptions::count}, {"channel", &ArchiveOptions::channel},
                {"out", &ArchiveOptions::out},     {"meter", &ArchiveOptions::meter}};
            if (name == QStringLiteral("history"))
                o.archive.store = true;
            for (const auto &[field, member] : fields)
                if (name == QLatin1String(field))
                    o.archive.*member = v;
            return std::nullopt;
        },
        [&](const QString &w) -> Outcome {
            for (const ArchiveKind &k : archive_kinds)
                if (!kind_given && w == QLatin1String(k.name)) {
                    o.archive.kind = k.page;
                    kind_given = true;
                    return std::nullopt;
                }
            return refuse(QStringLiteral("Неизвестный вид архива: %1").arg(w), usage);
        });
    if (r)
        return r;
    if (!kind_given)
        return refuse(QStringLiteral("Не задан вид архива"), usage);
    if (o.archive.out.isEmpty())
        return refuse(QStringLiteral("Не задан файл (--out)"), usage);
    // The page came from this same table, so the lookup finds its row and the pointer is not null.
    const ArchiveKind &kind = *archive_kind(o.archive.kind);
    const QString name = QLatin1String(kind.name);
    // Missing range ends are refused first, then the ends that belong to the other way of giving a
    // range. So "hourly" with --count but no dates is told to add --from and --to, and with both
    // dates as well it is told that it is read by dates.
    if (kind.by_date && (o.archive.from.isEmpty() || o.archive.to.isEmpty()))
        return refuse(QStringLiteral("Для архива %1 нужны --from и --to").arg(name), usage);
    if (!kind.by_date && (o.archive.first.isEmpty() || o.archive.count.isEmpty()))
        return refuse(QStringLiteral("Для архива %1 нужны --first и --count").arg(name), usage);
    if (kind.by_date && (!o.archive.first.isEmpty() || !o.archive.count.isEmpty()))
        return refuse(QStringLiteral("Архив %1 читается по датам (--from, --to)").arg(name), usage);
    if (!kind.by_date && (!o.archive.from.isEmpty() || !o.archive.to.isEmpty()))
        return refuse(QStringLiteral("Архив %1 читается по номерам записей (--first, --count)").arg(name), usage);
    // The default is filled in just for doser and ns; for the other kinds the field has to stay
    // empty, or the next check would refuse it.
    if (kind.by_channel && o.archive.channel.isEmpty())
        o.archive.channel = QStringLiteral("1");
    if (!kind.by_channel && !o.archive.channel.isEmpty())
        return refuse(QStringLiteral("Архив %1 не выбирается по каналу").arg(name), usage);
    // A history named before the command is where archive's records go.
    if (!exporting && o.history)
        o.archive.store = true;
    return std::nullopt;
}

// The time after --set is kept as text and not checked here. Giving neither option is accepted;
// giving both is refused.
Outcome parse_clock(const QStringList &args, Options &o, const QString &usage)
{
    const Outcome r = parse_level(
        args, {{"set-now", false}, {"set", true}}, usage,
        [&](const QString &name, const QString &v) -> Outcome {
            if (name == QStringLiteral("set-now"))
                o.clock.set_now = true;
            else
                o.clock.set = v;
            return std::nullopt;
        },
        [&](const QString &w) { return no_word(w, usage); });
    if (r)
        return r;
    if (o.clock.set_now && o.clock.set)
        return refuse(QStringLiteral("--set-now и --set вместе не задаются"), usage);
    return std::nullopt;
}

// Both values are checked completely before the command starts: speeds against the list the
// program offers, addresses against the range 1 to 247.
Outcome parse_scan(const QStringList &args, Options &o, const QString &usage)
{
    return parse_level(
        args, {{"bauds", true}, {"addresses", true}}, usage,
        [&](const QString &name, const QString &v) -> Outcome {
            if (name == QStringLiteral("bauds")) {
                const QList<int> offered = meter_bauds();
                // Clearing first makes the list replace the earlier one, so a second --bauds does
                // not add to the first.
                o.scan.bauds.clear();
                for (const QString &part : v.split(QLatin1Char(','))) {
                    const auto n = whole(part);
                    if (!n || !offered.contains(int(*n)))
                        return refuse(QStringLiteral("Неверно введена скорость: %1").arg(part), usage);
                    // Repeats are dropped and the order is kept: 9600,19200,9600 gives 9600 and
                    // 19200, so no speed is tried twice.
                    if (!o.scan.bauds.contains(int(*n)))
                        o.scan.bauds << int(*n);
                }
            } else {
                const QStringList ends = v.split(QLatin1Char('-'));
                // There must be exactly two ends: "5" and "1-2-3" leave both unset and are
                // refused, "10-5" fails on the order, and "5-5" is a valid range of one address.
                const auto lo = ends.size() == 2 ? whole(ends[0]) : std::nullopt;
                const auto hi = ends.size() == 2 ? whole(ends[1]) : std::nullopt;
                if (!lo || !hi || *lo < 1 || *hi > 247 || *lo > *hi)
                    return refuse(QStringLiteral("Неверно введен диапазон адресов: %1").arg(v), usage);
                o.scan.first_address = int(*lo);
                o.scan.last_address = int(*hi);
            }
            return std::nullopt;
        },
        [&](const QString &w) { return no_word(w, usage); });
}

// config ACTION FILE...: the action first, then its own options and files.
Outcome parse_config(const QStringList &args, Options &o, const QString &usage)
{
    // This level knows no options but help and stops at the action word, because which options are
    // valid depends on the action.
    Level first({}, true);
    if (const auto refusal = first.parse(args))
        return refuse(*refusal, usage);
    // Nothing but help can be found here, since no other option was registered.
    if (!first.found().isEmpty())
        return Print{usage};
    const QStringList words = first.positional();
    if (words.isEmpty())
        return refuse(QStringLiteral("Не задано действие: save, diff, load или report"), usage);
    const ConfigActionRow *row = nullptr;
    for (const ConfigActionRow &r : config_actions)
        if (words.first() == QLatin1String(r.name))
            row = &r;
    if (!row)
        return refuse(QStringLiteral("Неизвестное действие: %1").arg(words.first()), usage);
    o.config.action = row->action;
    const Outcome r = parse_level(
        words.mid(1), row->options, usage,
        [&](const QString &name, const QString &v) -> Outcome {
            if (name == QStringLiteral("exit-code")) {
                o.config.exit_code = true;
            } else if (name == QStringLiteral("dry-run")) {
                o.config.dry_run = true;
            } else if (name == QStringLiteral("yes")) {
                o.config.yes = true;
            } else if (name == QStringLiteral("with-address")) {
                o.config.address = true;
            } else if (name == QStringLiteral("with-baud")) {
                o.config.baud = true;
            } else {
                // A blank value is refused so that it cannot pass for a list naming nothing.
                if (v.trimmed().isEmpty())
                    return refuse(QStringLiteral("Не задано значение параметра --%1").arg(name), usage);
                // Names are appended, so a repeated --parts adds to the earlier ones, unlike
                // --bauds of scan.
                QStringList &list = name == QStringLiteral("parts") ? o.config.parts : o.config.only;
                for (const QString &part : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
                    list << part.trimmed();
            }
            return std::nullopt;
        },
        [&](const QString &w) -> Outcome {
            o.config.files << w;
            return std::nullopt;
        });
    if (r)
        return r;
    if (o.config.files.isEmpty())
        return refuse(QStringLiteral("Не задан файл"), usage);
    // Files are collected without a limit above and counted here against the action's row: three
    // files for diff name the third as the extra one.
    if (o.config.files.size() > row->most_files)
        return refuse(QStringLiteral("Лишний параметр: %1").arg(o.config.files.last()), usage);
    // The names of --parts are checked against the known areas before the meter is touched; the
    // entries of --only are passed on unchecked.
    for (const QString &part : o.config.parts)
        if (!meter_config::area_of_name(part))
            return refuse(QStringLiteral("Неизвестная часть конфигурации: %1").arg(part), usage);
    return std::nullopt;
}

// The match is exact, in lower case, and serves both --format before the command and --format of
// history status.
std::optional<Format> format_named(const QString &value)
{
    if (value == QStringLiteral("text"))
        return Format::text;
    if (value == QStringLiteral("csv"))
        return Format::csv;
    if (value == QStringLiteral("json"))
        return Format::json;
    return std::nullopt;
}

// history status: the history, the meter, the output's kind (also after the command).
Outcome parse_history_status(const QStringList &args, Options &o, const QString &usage)
{
    // These options are also accepted before the command. This level runs later, so its values
    // win: "--format csv history status --format json" prints JSON.
    return parse_level(
        args, {{"history", true}, {"meter", true}, {"format", true}}, usage,
        [&](const QString &name, const QString &v) -> Outcome {
            if (name == QStringLiteral("history")) {
                o.history = v;
            } else if (name == QStringLiteral("meter")) {
                o.archive.meter = v;
            } else {
                const auto format = format_named(v);
                if (!format)
                    return refuse(QStringLiteral("Неверный вид вывода: %1").arg(v), usage);
                o.format = *format;
            }
            return std::nullopt;
        },
        [&](const QString &w) { return no_word(w, usage); });
}

// The commands: the word (and the word after it, for a command of a group
// such as "history export"), the usage text and the parser of the command's
// own arguments. A new command is one row here (and its case in run()).
struct CommandRow {
    // The value that run() gets in Options; command_usage looks the row up by it.
    Command command;
    const char *word;
    const char *sub;  // the second word, or nullptr
    std::function<QString()> usage;
    std::function<Outcome(const QStringList &args, Options &o, const QString &usage)> parse;
    // False for commands that work from the history, and for collect. The default means a new row
    // demands --port unless it says otherwise.
    bool needs_port = true;
};
// The pointer is captured, not the text, so it must refer to storage that lasts as long as the
// program, as the usage constants do.
std::function<QString()> text(const char *usage)
{
    return [usage] { return QString::fromUtf8(usage); };
}
const std::vector<CommandRow> &commands()
{
    // Built on the first call and constant afterwards, so parse() can keep pointers to the rows.
    static const std::vector<CommandRow> rows{
        {Command::identify, "identify", nullptr, text(identify_text), parse_identify},
        {Command::read, "read", nullptr, text(read_text), parse_read},
        {Command::archive, "archive", nullptr, text(archive_text),
         [](const QStringList &a, Options &o, const QString &u) { return parse_archive(a, o, u, false); }},
        {Command::history_export, "history", "export", text(history_text),
         [](const QStringList &a, Options &o, const QString &u) { return parse_archive(a, o, u, true); }, false},
        {Command::history_status, "history", "status", text(history_status_text), parse_history_status, false},
        {Command::clock, "clock", nullptr, text(clock_text), parse_clock},
        {Command::scan, "scan", nullptr, text(scan_text), parse_scan},
        {Command::config, "config", nullptr, text(config_text), parse_config},
        // collect reads its own options (collect_command.cpp).
        {Command::collect, "collect", nullptr, collect_usage,
         [](const QStringList &a, Options &o, const QString &) {
             o.command_args = a;
             return Outcome();
         },
         false},
    };
    return rows;
}

}  // namespace

QString general_usage()
{
    return QString::fromUtf8(general_text) + exit_code_table();
}

QString exit_code_table()
{
    QString text = QStringLiteral("Коды завершения (одни и те же у всех команд):\n");
    for (const ExitCode &c : exit_codes)
        text += QStringLiteral("  %1 %2\n").arg(int(c.code)).arg(QString::fromUtf8(c.text));
    return text;
}

// A command without a row gets the general usage, so the result can be printed in either case.
QString command_usage(Command command)
{
    for (const CommandRow &row : commands())
        if (row.command == command)
            return row.usage();
    return general_usage();
}

// Gives the word used on the command line, or an empty string for a page that is no archive kind.
QString archive_kind_name(archives::SubPage kind)
{
    const ArchiveKind *k = archive_kind(kind);
    return k ? QLatin1String(k->name) : QString();
}

// The steps are link options, command word, the command's own arguments and the port. An error
// returns at once, and the partly filled Options are then dropped.
Parsed parse(const QStringList &args)
{
    Options o;
    // Defaults for a call without --timeout and --attempts: half a second per answer and three
    // attempts.
    o.link.response_timeout = 0.5;
    o.link.attempts = 3;
    bool port_given = false;

    // Link options, up to the command.
    Level link({{"port", true},
                {"address", true},
                {"baud", true},
                {"parity", true},
                {"timeout", true},
                {"attempts", true},
                {"format", true},
                {"history", true},
                {"version", false}},
               true);
    if (const auto refusal = link.parse(args))
        return refuse(*refusal, general_usage());
    for (const Level::Found &f : link.found()) {
        const QString &name = f.name;
        if (name == QStringLiteral("help"))
            return Print{general_usage()};
        if (name == QStringLiteral("version"))
            return Print{QStringLiteral("ketran-cli %1\n").arg(QStringLiteral(KETRAN_VERSION))};
        if (!f.value)
            return refuse(QStringLiteral("Не задано значение параметра --%1").arg(name), general_usage());
        const QString &value = *f.value;
        if (name == QStringLiteral("port")) {
            o.link.port = value;
            // The last --port decides, and an empty value counts as not given, so it is refused
            // below if the command needs a port.
            port_given = !value.isEmpty();
        } else if (name == QStringLiteral("address")) {
            const auto v = whole(value);
            if (!v || *v < 1 || *v > 247)
                return refuse(QStringLiteral("Неверно введен номер устройства: %1 (адрес прибора 1-247)").arg(value),
                              general_usage());
            o.link.address = int(*v);
            // The address has a value even when none was given, so the flag is what tells a chosen
            // address from the default; picked_meters filters by address only when it is set.
            o.address_given = true;
        } else if (name == QStringLiteral("baud")) {
            // Compared as text with the list of offered speeds, so the conversion below gets
            // nothing but a known number.
            if (!config::rate_settings_list().contains(value.trimmed()))
                return refuse(QStringLiteral("Неверно введена скорость обмена: %1").arg(value), general_usage());
            o.link.baud = value.trimmed().toInt();
        } else if (name == QStringLiteral("parity")) {
            // Case and surrounding blanks do not matter: "e" is stored as the character E.
            const QString p = value.trimmed().toUpper();
            if (p != QStringLiteral("N") && p != QStringLiteral("E") && p != QStringLiteral("O"))
                return refuse(QStringLiteral("Неверно введена четность: %1").arg(value), general_usage());
            o.link.parity = p.at(0).toLatin1();
        } else if (name == QStringLiteral("timeout")) {
            const auto v = positive_seconds(value, 10);
            if (!v)
                return refuse(QStringLiteral("Неверно введено время ожидания ответа: %1").arg(value), general_usage());
            o.link.response_timeout = *v;
            // Lets later code tell a timeout the user chose from the default set above.
            o.timeout_given = true;
        } else if (name == QStringLiteral("attempts")) {
            const auto v = whole(value);
            if (!v || *v <= 0 || *v > INT_MAX)
                return refuse(QStringLiteral("Неверно введено количество повторов: %1").arg(value), general_usage());
            o.link.attempts = int(*v);
        } else if (name == QStringLiteral("history")) {
            o.history = value;
        } else if (name == QStringLiteral("format")) {
            const auto format = format_named(value);
            if (!format)
                return refuse(QStringLiteral("Неверный вид вывода: %1").arg(value), general_usage());
            o.format = *format;
        }
    }

    // The command: its word (and the second word of a group), then its own arguments.
    const QStringList words = link.positional();
    if (words.isEmpty())
        return refuse(QStringLiteral("Не задана команда"), general_usage());
    // More than one row can share the word: "history" gives export and status. The rows keep their
    // table order, so the first one's usage stands for the group.
    std::vector<const CommandRow *> group;
    for (const CommandRow &row : commands())
        if (words.first() == QLatin1String(row.word))
            group.push_back(&row);
    if (group.empty())
        return refuse(QStringLiteral("Неизвестная команда: %1").arg(words.first()), general_usage());
    const CommandRow *row = group.front();
    QStringList rest = words.mid(1);
    if (row->sub) {
        const QString usage = row->usage();
        // Lists the possible commands, for history "history export или history status".
        if (rest.isEmpty()) {
            QStringList names;
            for (const CommandRow *r : group)
                names << QStringLiteral("%1 %2").arg(QLatin1String(r->word), QLatin1String(r->sub));
            return refuse(QStringLiteral("Не задана команда %1").arg(names.join(QStringLiteral(" или "))), usage);
        }
        // The link level stopped at the command word, so a help option right after the group's
        // word is still unread and has to be recognised here.
        if (rest.first() == QStringLiteral("--help") || rest.first() == QStringLiteral("-h"))
            return Print{usage};
        // Reset before the search, so that an unknown second word leaves it null instead of
        // pointing at the first row of the group.
        row = nullptr;
        for (const CommandRow *r : group)
            if (rest.first() == QLatin1String(r->sub))
                row = r;
        if (!row)
            return refuse(QStringLiteral("Неизвестная команда: %1 %2").arg(words.first(), rest.first()), usage);
        // The second word is removed, otherwise the command's parser would meet it as a positional
        // argument and refuse it.
        rest.removeFirst();
    }
    o.command = row->command;
    const QString usage = row->usage();
    // A filled outcome is a refusal or a help text and ends the parsing. It runs before the port
    // check, so help for a command can be read without --port.
    if (Outcome outcome = row->parse(rest, o, usage))
        return std::move(*outcome);
    // Two files are compared without a meter.
    const bool needs_port =
        row->needs_port && !(o.command == Command::config && o.config.action == ConfigAction::diff &&
                             o.config.files.size() == 2);
    // "config diff a b" passes without a port, while "config diff a" has one file and needs it.
    // The check has to wait until the command's arguments are known.
    if (!port_given && needs_port)
        return refuse(QStringLiteral("Не указан порт (--port)"), general_usage());
    return o;
}

}  // namespace cli
