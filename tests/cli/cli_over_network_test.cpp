// ketran-cli started as a process on the real c_files/main.so, its port a
// URL: the simulated meter behind a serial device server (tcp://) and behind
// a Modbus TCP gateway (modbus-tcp://) answers every command exactly as on
// its pty, and the line search over a device server tries addresses only.
#include "cli_run.h"
#include "sim_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cli_over_network_test {

namespace {

// What may differ between two runs a moment apart: the times and dates the
// meter's clock and the computer's give, their difference, and the port's own
// name.
QString masked(QString text, const QString &port, const QString &file)
{
    text.replace(port, QStringLiteral("PORT"));
    text.replace(file, QStringLiteral("FILE"));
    static const QRegularExpression clock(QStringLiteral("\\d{1,4}([:./-])\\d{2}\\1\\d{2,4}(\\.\\d+)?"));
    text.replace(clock, QStringLiteral("T"));
    // The clocks' difference in whole seconds may fall either side of a second.
    static const QRegularExpression difference(QStringLiteral("(Разница[^:\\n]*: )-?\\d+"));
    text.replace(difference, QStringLiteral("\\1D"));
    return text;
}

}  // namespace

TEST(CliOverNetwork, EveryCommandAnswersAsOverThePty)
{
    SimProcess sim({"--freeze", "--name", "Сетевой 1", "--tcp", "0", "--modbus-tcp", "0"});
    ASSERT_FALSE(sim.tcp_url().empty());
    ASSERT_FALSE(sim.modbus_tcp_url().empty());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out"));
    const QList<QStringList> commands = {
        {QStringLiteral("identify")},
        {QStringLiteral("read")},
        {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("read"), QStringLiteral("--channel"),
         QStringLiteral("2")},
        {QStringLiteral("archive"), QStringLiteral("modes"), QStringLiteral("--first"), QStringLiteral("0"),
         QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--out"), file},
        {QStringLiteral("config"), QStringLiteral("save"), file},
        {QStringLiteral("clock")},
    };
    const QString pty = QString::fromStdString(sim.link());
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        QFile::remove(file);
        const QStringList link{QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--attempts"),
                               QStringLiteral("2")};
        const CliRun local = run_cli(QStringList{QStringLiteral("--port"), pty} + link + command);
        ASSERT_EQ(local.code, 0) << local.err.toStdString();
        const QString local_file = file_text(file);
        for (const std::string &url : {sim.tcp_url(), sim.modbus_tcp_url()}) {
            SCOPED_TRACE(url);
            const QString port = QString::fromStdString(url);
            QFile::remove(file);
            const CliRun network = run_cli(QStringList{QStringLiteral("--port"), port} + link + command);
            EXPECT_EQ(network.code, 0) << network.err.toStdString();
            EXPECT_EQ(masked(network.out, port, file).toStdString(), masked(local.out, pty, file).toStdString());
            EXPECT_EQ(masked(network.err, port, file).toStdString(), masked(local.err, pty, file).toStdString());
            EXPECT_EQ(masked(file_text(file), port, file).toStdString(), masked(local_file, pty, file).toStdString());
        }
    }
}

// A configuration saved from one meter on its pty is restored through the
// network into a second meter set up otherwise (a float and an archiving
// period of its own): written over tcp://, equal to the file when compared
// over modbus-tcp://. The second meter's archive read over the network is
// stored in the history under its port's URL and exported as read.
TEST(CliOverNetwork, ConfigurationRestoreAndHistoryThroughTheNetwork)
{
    QTemporaryDir dir;
    SimProcess a({"--freeze"});
    SimProcess b({"--freeze", "--set-float", "449913=12.5", "--set", "416388=13", "--tcp", "0", "--modbus-tcp", "0"});
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const CliRun saved = run_cli({QStringLiteral("--port"), QString::fromStdString(a.link()), QStringLiteral("config"),
                                  QStringLiteral("save"), file});
    ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
    const QString tcp = QString::fromStdString(b.tcp_url());
    const QString gateway = QString::fromStdString(b.modbus_tcp_url());

    const CliRun before = run_cli({QStringLiteral("--port"), gateway, QStringLiteral("config"), QStringLiteral("diff"),
                                   file, QStringLiteral("--exit-code")});
    EXPECT_EQ(before.code, 6) << before.out.toStdString() << before.err.toStdString();
    const CliRun load = run_cli({QStringLiteral("--port"), tcp, QStringLiteral("config"), QStringLiteral("load"), file,
                                 QStringLiteral("--yes")});
    ASSERT_EQ(load.code, 0) << load.out.toStdString() << load.err.toStdString();
    const CliRun after = run_cli({QStringLiteral("--port"), gateway, QStringLiteral("config"), QStringLiteral("diff"),
                                  file, QStringLiteral("--exit-code")});
    EXPECT_EQ(after.code, 0) << after.out.toStdString() << after.err.toStdString();
    EXPECT_EQ(after.out, QStringLiteral("Различий нет\n"));

    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    const QString read = dir.filePath(QStringLiteral("read.csv"));
    const QStringList range{QStringLiteral("modes"), QStringLiteral("--first"), QStringLiteral("0"),
                            QStringLiteral("--count"), QStringLiteral("5")};
    const CliRun archive = run_cli(QStringList{QStringLiteral("--port"), gateway, QStringLiteral("--history"), history,
                                               QStringLiteral("archive")} +
                                   range + QStringList{QStringLiteral("--out"), read});
    ASSERT_EQ(archive.code, 0) << archive.err.toStdString();
    const QString exported = dir.filePath(QStringLiteral("export.csv"));
    const CliRun ex =
        run_cli({QStringLiteral("--history"), history, QStringLiteral("history"), QStringLiteral("export"),
                 QStringLiteral("modes"), QStringLiteral("--first"), QStringLiteral("0"), QStringLiteral("--count"),
                 QStringLiteral("5"), QStringLiteral("--out"), exported});
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    EXPECT_EQ(file_text(exported), file_text(read));
    EXPECT_GT(file_text(read).count(QLatin1Char('\n')), 1);
}

// Over a device server the server sets the line's rate: the meters on its
// line are found at the rate given, each once, whatever rates are listed, and
// the search says so. A meter at another rate does not hear that line.
TEST(CliOverNetwork, ScanThroughADeviceServerSearchesAddressesOnly)
{
    SimProcess sim({"--freeze", "--tcp", "0", "--bus", "3:19200:Прибор 3,7:19200:Прибор 7,9:9600:Прибор 9"});
    const CliRun r = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.tcp_url()), QStringLiteral("--baud"),
                              QStringLiteral("19200"), QStringLiteral("--format"), QStringLiteral("csv"),
                              QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("9600,19200"),
                              QStringLiteral("--addresses"), QStringLiteral("1-12")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("3;19200;Прибор 3;"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("7;19200;Прибор 7;"))) << lines[2].toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Поиск по сети: скорость задаёт сервер, перебираются только адреса")))
        << r.err.toStdString();
}

}  // namespace cli_over_network_test
