// ketran-cli's exit codes: one table, the same for every command. Each
// command meets each kind of failure (ketran-cli run as a process against
// ketran-sim with the real device link library) and must end with the code
// the table gives that kind of failure, the table that --help prints.
#include "cli_run.h"
#include "sim_fixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// The table as --help documents it.
constexpr int wrong_usage = 1;     // "1 неверный вызов: ..." (an unwritable file included)
constexpr int port_failed = 2;     // "2 порт отсутствует, недоступен или занят ..."
constexpr int meter_silent = 3;    // "3 прибор не ответил"
constexpr int partial = 4;         // "4 результат неполный: ..., прибор не назвал своё имя"
constexpr int history_failed = 5;  // "5 записи не сохранены в истории ..."
constexpr int differs = 6;         // "6 настройки различаются (config diff --exit-code)"

TEST(ExitCodes, HelpDocumentsTheTable)
{
    const CliRun help = run_cli({QStringLiteral("--help")});
    ASSERT_EQ(help.code, 0);
    for (const char *line : {"  1 неверный вызов", "  2 порт отсутствует", "  3 прибор не ответил",
                             "  4 результат неполный", "  5 записи не сохранены в истории",
                             "  6 настройки различаются (config diff --exit-code)"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(line))) << line << "\n" << help.out.toStdString();
}

bool wait_until(const std::function<bool()> &done, int ms)
{
    for (int waited = 0; !done(); waited += 50) {
        if (waited > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Where the port of a case leads.
enum class Line {
    meter,       // a meter that answers
    none,        // a port that does not exist
    held,        // a meter whose port another ketran-cli holds
    silent,      // a meter that answers nothing
    nameless,    // a meter that answers all but the identification
};

struct Case {
    const char *failure;
    Line line;
    QStringList command;  // after the link options; FILE, DIR stand for the test's folder
    int code;
};

TEST(ExitCodes, EveryCommandEndsWithTheTablesCodeForEachFailure)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    SimProcess meter({"--freeze", "--channels", "2"});
    SimProcess held({"--freeze"});
    SimProcess silent({"--freeze"});
    SimProcess nameless({"--freeze", "--fault-fc", "17", "--drop", "1"});
    // Another meter's configuration: a different archiving period.
    SimProcess other({"--freeze", "--channels", "2", "--set", "416388=3"});
    const QString other_file = d + QStringLiteral("/other.json");
    auto port_of = [&](Line line) {
        switch (line) {
        case Line::meter:
            return QString::fromStdString(meter.link());
        case Line::none:
            return d + QStringLiteral("/ttyUSB9");
        case Line::held:
            return QString::fromStdString(held.link());
        case Line::silent:
            return QString::fromStdString(silent.link());
        case Line::nameless:
            return QString::fromStdString(nameless.link());
        }
        return QString();
    };
    auto link_args = [&](Line line) {
        return QStringList{QStringLiteral("--port"), port_of(line), QStringLiteral("--timeout"), QStringLiteral("0.3"),
                           QStringLiteral("--attempts"), QStringLiteral("2")};
    };
    {
        const CliRun saved = run_cli(QStringList{QStringLiteral("--port"), QString::fromStdString(other.link()),
                                                 QStringLiteral("config"), QStringLiteral("save"), other_file});
        ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
    }
    // A history that holds records of the meter (for its export).
    const QString history = d + QStringLiteral("/history.db");
    {
        const CliRun stored = run_cli(link_args(Line::meter) + QStringList{
            QStringLiteral("--history"), history, QStringLiteral("archive"), QStringLiteral("modes"),
            QStringLiteral("--first"), QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("3"),
            QStringLiteral("--out"), d + QStringLiteral("/stored.csv")});
        ASSERT_EQ(stored.code, 0) << stored.err.toStdString();
    }
    // Another ketran-cli holds the port of `held` while the cases run.
    BackgroundProgram holder(QStringList{QString::fromStdString(build_program("ketran-cli")), QStringLiteral("--port"),
                                         QString::fromStdString(held.link()), QStringLiteral("read"),
                                         QStringLiteral("--watch"), QStringLiteral("1")});
    ASSERT_TRUE(wait_until([&] { return !holder.out().isEmpty() || !holder.running(); }, 20000));
    ASSERT_TRUE(holder.running()) << holder.err().toStdString();
    silent.pause();

    const QStringList modes{QStringLiteral("archive"), QStringLiteral("modes"), QStringLiteral("--first"),
                            QStringLiteral("0"),       QStringLiteral("--count"), QStringLiteral("3"),
                            QStringLiteral("--out"),   QStringLiteral("FILE.csv")};
    const QStringList scan{QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("19200"),
                           QStringLiteral("--addresses"), QStringLiteral("1-2")};
    auto with = [](QStringList c, const QStringList &more) { return c + more; };
    const QString unwritable = QStringLiteral("/proc/ketran-cli-test");
    const Case cases[] = {
        // A wrong call: an unknown option or value, a channel the meter does not measure, a bad date.
        {"bad argument", Line::meter, {QStringLiteral("identify"), QStringLiteral("--bogus")}, wrong_usage},
        {"bad argument", Line::meter, {QStringLiteral("read"), QStringLiteral("--channel"), QStringLiteral("4")}, wrong_usage},
        {"bad argument", Line::meter, {QStringLiteral("archive"), QStringLiteral("weekly"), QStringLiteral("--out"), QStringLiteral("FILE.csv")}, wrong_usage},
        {"bad argument", Line::meter, {QStringLiteral("clock"), QStringLiteral("--set"), QStringLiteral("32/13/25 00:00:00")}, wrong_usage},
        {"bad argument", Line::meter, {QStringLiteral("scan"), QStringLiteral("--addresses"), QStringLiteral("0-300")}, wrong_usage},
        {"bad argument", Line::meter, {QStringLiteral("config"), QStringLiteral("frobnicate"), QStringLiteral("FILE")}, wrong_usage},
        {"bad argument", Line::meter, {QStringLiteral("history"), QStringLiteral("export"), QStringLiteral("weekly"), QStringLiteral("--out"), QStringLiteral("FILE.csv")}, wrong_usage},
        // The port is not there.
        {"port missing", Line::none, {QStringLiteral("identify")}, port_failed},
        {"port missing", Line::none, {QStringLiteral("read")}, port_failed},
        {"port missing", Line::none, modes, port_failed},
        {"port missing", Line::none, {QStringLiteral("clock")}, port_failed},
        {"port missing", Line::none, scan, port_failed},
        {"port missing", Line::none, {QStringLiteral("config"), QStringLiteral("save"), QStringLiteral("FILE.json")}, port_failed},
        // Another program holds the port.
        {"port in use", Line::held, {QStringLiteral("identify")}, port_failed},
        {"port in use", Line::held, {QStringLiteral("read")}, port_failed},
        {"port in use", Line::held, modes, port_failed},
        {"port in use", Line::held, {QStringLiteral("clock")}, port_failed},
        {"port in use", Line::held, scan, port_failed},
        {"port in use", Line::held, {QStringLiteral("config"), QStringLiteral("diff"), other_file}, port_failed},
        // The meter does not answer.
        {"meter silent", Line::silent, {QStringLiteral("identify")}, meter_silent},
        {"meter silent", Line::silent, {QStringLiteral("read")}, meter_silent},
        {"meter silent", Line::silent, modes, meter_silent},
        {"meter silent", Line::silent, {QStringLiteral("clock")}, meter_silent},
        {"meter silent", Line::silent, scan, meter_silent},
        {"meter silent", Line::silent, {QStringLiteral("config"), QStringLiteral("save"), QStringLiteral("FILE.json")}, meter_silent},
        {"meter silent", Line::silent, {QStringLiteral("config"), QStringLiteral("report"), QStringLiteral("FILE.pdf")}, meter_silent},
        // The meter answers everything but its name: the result is not whole.
        {"no name", Line::nameless, {QStringLiteral("identify")}, partial},
        // A file the command cannot write: a wrong call, whatever the command.
        {"unwritable file", Line::meter, with(modes.mid(0, 7), {unwritable + QStringLiteral(".csv")}), wrong_usage},
        {"unwritable file", Line::meter, {QStringLiteral("config"), QStringLiteral("save"), unwritable + QStringLiteral(".json")}, wrong_usage},
        {"unwritable file", Line::meter, {QStringLiteral("config"), QStringLiteral("report"), unwritable + QStringLiteral(".pdf")}, wrong_usage},
        {"unwritable file", Line::meter, {QStringLiteral("config"), QStringLiteral("save"), QStringLiteral("DIR")}, wrong_usage},
        {"unwritable file", Line::meter,
         {QStringLiteral("--history"), history, QStringLiteral("history"), QStringLiteral("export"), QStringLiteral("modes"),
          QStringLiteral("--first"), QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("3"),
          QStringLiteral("--out"), unwritable + QStringLiteral(".csv")},
         wrong_usage},
        // The history cannot be written or read.
        {"history failure", Line::meter, with(modes, {QStringLiteral("--history=") + unwritable + QStringLiteral(".db")}), history_failed},
        {"history failure", Line::meter,
         {QStringLiteral("--history"), d + QStringLiteral("/none.db"), QStringLiteral("history"), QStringLiteral("export"),
          QStringLiteral("modes"), QStringLiteral("--first"), QStringLiteral("0"), QStringLiteral("--count"),
          QStringLiteral("3"), QStringLiteral("--out"), QStringLiteral("FILE.csv")},
         history_failed},
        // The settings differ.
        {"settings differ", Line::meter, {QStringLiteral("config"), QStringLiteral("diff"), other_file, QStringLiteral("--exit-code")}, differs},
    };
    for (const Case &c : cases) {
        QStringList command;
        for (const QString &a : c.command)
            command << (a == QStringLiteral("DIR") ? d : QString(a).replace(QStringLiteral("FILE"), d + QStringLiteral("/out")));
        // Options before the command word are link options (--history of the export).
        QStringList args = link_args(c.line);
        const qsizetype word = command.indexOf(QRegularExpression(QStringLiteral("^[a-z]+$")));
        args = command.mid(0, word) + args + command.mid(word);
        SCOPED_TRACE(std::string(c.failure) + ": " + args.join(' ').toStdString());
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.code != differs)
            EXPECT_FALSE(r.err.isEmpty());
    }
    silent.resume();
    holder.stop(SIGINT);
}

}  // namespace
