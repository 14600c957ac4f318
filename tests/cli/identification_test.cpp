// The meter's identification as the engineer gets it, from ketran-cli run as a
// process and from the window through the program's own start-up, against
// ketran-sim: a name only from an answer that checks, and the request on the
// link that is open, the port opened once.
#include "cli_run.h"
#include "history/store.h"
#include "main_window.h"
#include "pages/program_params/program_params.h"
#include "sim_link.h"
#include "started_program.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Every identification answer of the simulator has one byte spoilt.
std::vector<std::string> garbled_identification()
{
    return {"--freeze", "--name", "КЕТРАН ОЛМИ-7", "--fault-fc", "17", "--corrupt", "1"};
}

bool answered_garbled(const SimProcess &sim)
{
    for (const std::string &line : sim.log_lines())
        if (line.find("\"fc\":17") != std::string::npos && line.find("\"corrupted\":true") != std::string::npos)
            return true;
    return false;
}

QStringList port_of(const SimProcess &sim)
{
    return {QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--timeout"),
            QStringLiteral("0.3")};
}

TEST(GarbledIdentification, IdentifyPrintsNoNameAndExitsFour)
{
    SimProcess sim(garbled_identification());
    const CliRun text = run_cli(port_of(sim) << QStringLiteral("identify"));
    EXPECT_EQ(text.code, 4) << text.out.toStdString() << text.err.toStdString();
    const QStringList lines = text.out.split(QLatin1Char('\n'));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().trimmed(), QStringLiteral("Прибор:")) << text.out.toStdString();
    EXPECT_TRUE(answered_garbled(sim));

    const CliRun json =
        run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")} << port_of(sim) << QStringLiteral("identify"));
    EXPECT_EQ(json.code, 4) << json.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("name")).toString(), QString())
        << json.out.toStdString();
}

TEST(GarbledIdentification, ArchiveStoresNoRecordUnderAGarbledName)
{
    SimProcess sim(garbled_identification());
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    const CliRun archive = run_cli(port_of(sim) << QStringLiteral("--history") << history << QStringLiteral("archive")
                                                << QStringLiteral("modes") << QStringLiteral("--first")
                                                << QStringLiteral("0") << QStringLiteral("--count") << QStringLiteral("5")
                                                << QStringLiteral("--out") << dir.filePath(QStringLiteral("modes.csv")));
    ASSERT_EQ(archive.code, 0) << archive.err.toStdString();
    EXPECT_TRUE(answered_garbled(sim));
    QString error;
    const std::unique_ptr<history::Store> store = history::Store::open(history, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const std::vector<history::MeterKey> meters = store->meters(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(meters.size(), 1u);
    // No name came that checks: the records are the unnamed meter's.
    EXPECT_EQ(meters[0].name, QString()) << meters[0].label.toStdString();
}

TEST(GarbledIdentification, WindowShowsNoName)
{
    SimProcess sim(garbled_identification());
    StartedProgram program(sim, {QStringLiteral("--connect")});
    ASSERT_TRUE(program.wait_connected());
    EXPECT_TRUE(answered_garbled(sim));
    EXPECT_EQ(program.window().device_name->text(), QString());
    EXPECT_EQ(program.window().parametres_prog_tab->answer_parsed, QString());
}

// The library's own identification read, on the link open over each
// transport: the name the simulator was given (its Windows-1251 bytes as
// Qt encodes them, padded with blanks as the meter pads it), and nothing
// from an answer with a spoilt byte.
TEST(IdentificationOnTheLink, EveryTransportReadsTheCheckedName)
{
    const QString name = QStringLiteral("КЕТРАН ОЛМИ-7");
    QStringEncoder windows1251("windows-1251");
    QByteArray expected = windows1251.encode(name);
    ASSERT_EQ(expected.size(), name.size());
    expected.append(QByteArray(18 - expected.size(), ' '));
    DeviceLink *link = real_device_link();
    for (const bool garbled : {false, true}) {
        std::vector<std::string> args{"--freeze", "--name", name.toStdString(), "--tcp", "0", "--modbus-tcp", "0"};
        if (garbled)
            args.insert(args.end(), {"--fault-fc", "17", "--corrupt", "1"});
        SimProcess sim(args);
        for (const std::string &port : {sim.link(), sim.tcp_url(), sim.modbus_tcp_url()}) {
            SCOPED_TRACE(port);
            SCOPED_TRACE(garbled);
            ASSERT_EQ(link->build_server(1, port.c_str(), 19200, 'N', 0, 300000, 0, 20000), 0);
            uint8_t bytes[DeviceLink::identification_name_size] = {};
            const int rc = link->read_identification(bytes, 1);
            if (garbled) {
                EXPECT_EQ(rc, -1);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes), expected);
            }
            // The link goes on after a spoilt answer.
            uint16_t word = 0;
            EXPECT_EQ(link->read_discrete_output_type(&word, 0), 0);
            EXPECT_EQ(word, 1);
            link->close_connection();
        }
        EXPECT_EQ(answered_garbled(sim), garbled);
    }
}

// The window connected and identified the meter (the configuration, read
// after the name, reached the simulator) as a process traced by strace: the
// port was opened once, by the link; the identification went on that link.
TEST(IdentificationOnTheLink, WindowOpensThePortOnce)
{
    SimProcess sim({"--freeze", "--name", "КЕТРАН ОЛМИ-7"});
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace"));
    // LeakSanitizer cannot run under a tracer; the program is ended by a signal.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const QByteArray kept = asan ? QByteArray(asan) : QByteArray();
    qputenv("ASAN_OPTIONS", kept + (kept.isEmpty() ? "" : ":") + "detect_leaks=0");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    BackgroundProgram traced({QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"),
                              QStringLiteral("-e"), QStringLiteral("trace=openat"), QStringLiteral("-o"), trace,
                              QString::fromStdString(build_program("ketran-monitor")), QStringLiteral("--port"),
                              QString::fromStdString(sim.link()), QStringLiteral("--connect")});
    if (asan)
        qputenv("ASAN_OPTIONS", kept);
    else
        qunsetenv("ASAN_OPTIONS");
    qunsetenv("XDG_CONFIG_HOME");

    // configuration_reg (300028) is read once the name is known.
    const auto configuration_read = [&] {
        for (const std::string &line : sim.log_lines())
            if (line.find("\"fc\":4,\"addr\":27,") != std::string::npos)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!configuration_read() && traced.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(configuration_read()) << traced.err().toStdString();

    const auto trace_text = [&] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The program's own process id starts the first line; ending it ends strace.
    const long long program = trace_text().section(QLatin1Char(' '), 0, 0).toLongLong();
    ASSERT_GT(program, 0);
    ::kill(static_cast<pid_t>(program), SIGTERM);
    traced.wait();
    const QString lines = trace_text();

    bool identified = false;
    for (const std::string &line : sim.log_lines())
        identified = identified || line.find("\"fc\":17") != std::string::npos;
    EXPECT_TRUE(identified);
    const QString port = QRegularExpression::escape(QString::fromStdString(sim.link()));
    const QRegularExpression open_of_port(QStringLiteral("openat\\([^,]*, \"%1\"").arg(port));
    int opens = 0;
    for (const QString &line : lines.split(QLatin1Char('\n')))
        if (open_of_port.match(line).hasMatch())
            ++opens;
    EXPECT_EQ(opens, 1) << lines.toStdString();
}

}  // namespace
