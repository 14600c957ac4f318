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

// Over a device server the server sets the line's rate: the meters on its
// line are found at the rate given, each once, whatever rates are listed, and
// the search says so. A meter at another rate does not hear that line.
TEST(CliOverNetwork, ScanThroughADeviceServerSearchesAddressesOnly)
{
    SimProcess sim({"--freeze", "--tcp", "0", "--bus", "3:19200:Прибор 3,7:19200:Прибор 7,9:9600:Прибор 9"});
    const CliRun r = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.tcp_url()), QStringLiteral("--baud"),
                       QStringLiteral("19200"), QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("scan"),
                       QStringLiteral("--bauds"), QStringLiteral("9600,19200"), QStringLiteral("--addresses"),
                       QStringLiteral("1-12")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("3;19200;Прибор 3;"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("7;19200;Прибор 7;"))) << lines[2].toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Поиск по сети: скорость задаёт сервер, перебираются только адреса")))
        << r.err.toStdString();
}

}  // namespace cli_over_network_test
