// ketran-cli started as a user starts it (a child process, from "/", finding
// its device link library beside itself) against ketran-sim. Expected values
// come from the simulator: its request log holds every register value it
// answered, decoded here with the standard library alone.
#include "pages/archives/archives.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <bit>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>


namespace {

struct CliRun {
    int code = -1;
    QString out, err;
    double seconds = 0;
};

QProcess *start_cli(const QStringList &args)
{
    auto *p = new QProcess;
    p->setWorkingDirectory(QStringLiteral("/"));
    p->start(QString::fromStdString(build_program("ketran-cli")), args);
    return p;
}

CliRun run_cli(const QStringList &args, int timeout_ms = 30000)
{
    CliRun r;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProcess> p(start_cli(args));
    EXPECT_TRUE(p->waitForFinished(timeout_ms)) << args.join(' ').toStdString();
    r.seconds = timer.elapsed() / 1000.0;
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    r.err = QString::fromUtf8(p->readAllStandardError());
    return r;
}

QStringList link_args(const SimProcess &sim, const QString &timeout = QStringLiteral("0.3"))
{
    return {QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--timeout"), timeout,
            QStringLiteral("--attempts"), QStringLiteral("2")};
}

// The values the simulator last answered for (function, protocol address).
std::map<std::pair<int, int>, std::vector<int>> answered(const SimProcess &sim)
{
    std::map<std::pair<int, int>, std::vector<int>> values;
    for (const std::string &line : sim.log_lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (!o.contains(QStringLiteral("values")) || o.contains(QStringLiteral("exception")))
            continue;
        std::vector<int> v;
        for (const QJsonValue &x : o.value(QStringLiteral("values")).toArray())
            v.push_back(x.toInt());
        values[{o.value(QStringLiteral("fc")).toInt(), o.value(QStringLiteral("addr")).toInt()}] = v;
    }
    return values;
}

// A two-register float, high word first, with `decimals` decimals.
QString float_text(const std::vector<int> &words, int decimals)
{
    const float f = std::bit_cast<float>(uint32_t(words.at(0)) << 16 | uint32_t(words.at(1)));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, double(f));
    return QString::fromLatin1(buf);
}

int32_t int32_of(const std::vector<int> &words)
{
    return static_cast<int32_t>(uint32_t(words.at(0)) << 16 | uint32_t(words.at(1)));
}

QString utc_text(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%y %H:%M:%S", &parts);
    return QString::fromLatin1(buf);
}

TEST(CliSim, IdentifyPrintsWhatTheMeterHolds)
{
    SimProcess sim({"--freeze", "--name", "Стенд-7 КЕТРАН", "--channels", "2", "--config-type", "1", "--config", "7"});
    const CliRun text = run_cli(link_args(sim) << QStringLiteral("identify"));
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_EQ(text.out, QStringLiteral("Прибор: Стенд-7 КЕТРАН\nКаналов: 2\nТип конфигурации: Многолучевой\n"
                                       "Конфигурация: 2 2х лучевых канала\n"));
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    // The name came from the identification frame on the line.
    bool frame = false;
    for (const std::string &line : sim.log_lines())
        frame = frame || line.find("\"fc\":17") != std::string::npos;
    EXPECT_TRUE(frame);

    const CliRun json = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")} << link_args(sim)
                                                                                              << QStringLiteral("identify"));
    ASSERT_EQ(json.code, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("Стенд-7 КЕТРАН"));
    EXPECT_EQ(o.value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_EQ(o.value(QStringLiteral("configuration_type")).toInt(), 1);
    EXPECT_EQ(o.value(QStringLiteral("configuration")).toInt(), 7);
}

TEST(CliSim, ReadPrintsTheRegisterImage)
{
    SimProcess sim({"--freeze", "--channels", "2"});
    const CliRun r = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("csv")} << link_args(sim)
                                                                                          << QStringLiteral("read"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("time;channel;flow;velocity;volume_plus;volume_minus;volume_sum;sound_speed;"
                                       "time_difference;half_sum;state;flags;flag_names"));
    const auto image = answered(sim);
    for (int c = 1; c <= 2; ++c) {
        SCOPED_TRACE(c);
        const QStringList f = lines[c].split(QLatin1Char(';'));
        ASSERT_EQ(f.size(), 13);
        EXPECT_EQ(f[1], QString::number(c));
        const int o = 2 * (c - 1);
        EXPECT_EQ(f[2], float_text(image.at({4, 49576 + o}), 5));  // flow
        EXPECT_EQ(f[3], float_text(image.at({4, 49552 + o}), 4));  // velocity
        const QString fraction = float_text(image.at({4, 32812 + 32 * (c - 1)}), 4);
        EXPECT_EQ(f[4], QString::number(int32_of(image.at({4, 32810 + 32 * (c - 1)}))) +
                            fraction.mid(fraction.indexOf(QLatin1Char('.'))));  // V+
        EXPECT_EQ(f[7], float_text(image.at({4, 49544 + o}), 5));   // speed of sound
        EXPECT_EQ(f[8], float_text(image.at({4, 49472 + o}), 5));   // time difference
        EXPECT_EQ(f[9], float_text(image.at({4, 49480 + o}), 5));   // half sum
        const int word = image.at({4, 16492 + c - 1}).at(0);
        EXPECT_EQ(f[10], word ? QStringLiteral("есть НС") : QStringLiteral("Норма"));
        EXPECT_EQ(f[11], QString::number(word));
    }

    // One channel, as text.
    const CliRun one = run_cli(link_args(sim) << QStringLiteral("read") << QStringLiteral("--channel")
                                              << QStringLiteral("2"));
    ASSERT_EQ(one.code, 0);
    EXPECT_TRUE(one.out.startsWith(QStringLiteral("Канал 2\n  Расход, м3/ч: ") +
                                   float_text(answered(sim).at({4, 49578}), 5) + QLatin1Char('\n')))
        << one.out.toStdString();
    EXPECT_FALSE(one.out.contains(QStringLiteral("Канал 1")));
}

TEST(CliSim, ClockReadsAndSetsTheMetersClock)
{
    SimProcess sim({"--freeze"});
    const CliRun r = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")} << link_args(sim)
                                                                                          << QStringLiteral("clock"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const int32_t held = int32_of(answered(sim).at({3, 32768}));
    EXPECT_EQ(o.value(QStringLiteral("device")).toString(), utc_text(held));
    // The difference is the meter's time against the computer's wall clock.
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    EXPECT_NEAR(o.value(QStringLiteral("difference_s")).toDouble(), double(held - (now + local.tm_gmtoff)), 3);

    // --set: the seconds of that date-time, high word first, to the clock registers.
    const CliRun set = run_cli(link_args(sim) << QStringLiteral("clock") << QStringLiteral("--set")
                                              << QStringLiteral("01/02/25 10:20:30"));
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    tm want{};
    want.tm_year = 125;
    want.tm_mon = 1;
    want.tm_mday = 1;
    want.tm_hour = 10;
    want.tm_min = 20;
    want.tm_sec = 30;
    const uint32_t seconds = uint32_t(timegm(&want));
    EXPECT_EQ(answered(sim).at({16, 32768}), (std::vector<int>{int(seconds >> 16), int(seconds & 0xFFFF)}));
    const CliRun back = run_cli(link_args(sim) << QStringLiteral("clock"));
    EXPECT_TRUE(back.out.startsWith(QStringLiteral("Время прибора: 01/02/25 10:2"))) << back.out.toStdString();

    // --set-now: the computer's wall-clock time as the meter counts it.
    const CliRun now_set = run_cli(link_args(sim) << QStringLiteral("clock") << QStringLiteral("--set-now"));
    ASSERT_EQ(now_set.code, 0);
    const time_t t = time(nullptr);
    localtime_r(&t, &local);
    const auto written = answered(sim).at({16, 32768});
    EXPECT_NEAR(double(int32_of(written)), double(t + local.tm_gmtoff), 3);
}

// The file the window saves with "Сохранить архив" after reading a day of
// the hourly archive, and the file ketran-cli writes for the same day: the
// same bytes.
TEST(CliSim, HourlyArchiveIsTheWindowsFile)
{
    SimProcess sim({"--freeze"});
    QTemporaryDir dir;
    const QString window_file = dir.filePath(QStringLiteral("window.csv"));
    QString from, to;
    {
        StartedProgram program(sim, {QStringLiteral("--connect")});
        ASSERT_TRUE(program.wait_connected());
        program.window().notebook->setCurrentIndex(Tab4::page_index);
        Tab4 *page = program.window().archives_tab;
        find_named<QPushButton>(page, QStringLiteral("read_perid_archivation_nofree"))->click();
        ASSERT_TRUE(wait_until([&] {
            return page->textvariable_time_last_write.get() != QStringLiteral("01/01/70 00:00:00");
        }));
        // The whole day before the last record.
        const int64_t last = *datetime_text_to_unix(page->textvariable_time_last_write.get());
        const int64_t day = (last / 86400 - 1) * 86400;
        from = unix_to_datetime_text(day);
        to = unix_to_datetime_text(day + 23 * 3600);
        page->textvariable_date_from = from;
        page->textvariable_date_to = to;
        find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
        ASSERT_TRUE(wait_until(
            [&] { return find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->isEnabled(); },
            20000));
        QCoreApplication::processEvents();
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString cli_file = dir.filePath(QStringLiteral("cli.csv"));
    const CliRun r = run_cli(link_args(sim) << QStringLiteral("archive") << QStringLiteral("hourly")
                                            << QStringLiteral("--from") << from << QStringLiteral("--to") << to
                                            << QStringLiteral("--out") << cli_file);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    QFile a(window_file), b(cli_file);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray window_bytes = a.readAll();
    EXPECT_GE(window_bytes.count("\r\n"), 12);
    EXPECT_EQ(b.readAll(), window_bytes);
    // Not a progress line on stderr when it is no terminal.
    EXPECT_FALSE(r.err.contains(QStringLiteral("Чтение")));
}

// A read cut off by a meter that falls silent: the records read are saved,
// the exit code and stderr say how many, no temporary file is left behind.
TEST(CliSim, PartialArchiveSaysHowManyRecords)
{
    SimProcess sim({"--freeze", "--line-baud", "1200"});
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("partial.csv"));
    // An answer takes about 0.7 s on the line at 1200 bit/s.
    std::unique_ptr<QProcess> p(start_cli(link_args(sim, QStringLiteral("2")) << QStringLiteral("archive") << QStringLiteral("modes")
                                                          << QStringLiteral("--first") << QStringLiteral("0")
                                                          << QStringLiteral("--count") << QStringLiteral("512")
                                                          << QStringLiteral("--out") << out));
    QTest::qWait(2500);
    sim.pause();
    ASSERT_TRUE(p->waitForFinished(15000));
    sim.resume();
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), 4) << err.toStdString();
    const QRegularExpression said(QStringLiteral("прочитано записей (\\d+) из 512"));
    const auto m = said.match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    const int read = m.captured(1).toInt();
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 512);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const qsizetype lines = f.readAll().count("\r\n");
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, read + 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("partial.csv")});
}

// A meter that does not answer: exit 3 within attempts × timeout + 1 s, for
// every command, with the tool's own attempts and timeout (3 × 0.5 s). The
// retries of the connect probe go out one after the other: no wait for the
// line to settle between them.
TEST(CliSim, SilentMeterExitsThreeInTime)
{
    SimProcess sim({"--freeze"});
    sim.pause();
    QTemporaryDir dir;
    const std::vector<QStringList> commands = {
        {QStringLiteral("identify")},
        {QStringLiteral("read")},
        {QStringLiteral("clock")},
        {QStringLiteral("archive"), QStringLiteral("failures"), QStringLiteral("--first"), QStringLiteral("0"),
         QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--out"), dir.filePath(QStringLiteral("f.csv"))},
    };
    const QStringList port = {QStringLiteral("--port"), QString::fromStdString(sim.link())};
    for (const QStringList &c : commands) {
        SCOPED_TRACE(c.join(' ').toStdString());
        const CliRun r = run_cli(port + c);
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_LE(r.seconds, 3 * 0.5 + 1.0);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QStringLiteral("не ответил"))) << r.err.toStdString();
    }
    // Other attempts and timeouts: the time follows them. A long timeout shows
    // any wait of the link's own beyond the attempts (one more timeout).
    for (const auto &[attempts, timeout] : {std::pair{2, 0.3}, std::pair{2, 1.5}}) {
        SCOPED_TRACE(attempts);
        SCOPED_TRACE(timeout);
        const CliRun r = run_cli(port + QStringList{QStringLiteral("--attempts"), QString::number(attempts),
                                                    QStringLiteral("--timeout"), QString::number(timeout),
                                                    QStringLiteral("identify")});
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_LE(r.seconds, attempts * timeout + 1.0);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("f.csv"))));
    sim.resume();
}

TEST(Cli, MissingPortExitsTwoWithTheHint)
{
    const CliRun r = run_cli({QStringLiteral("--port"), QStringLiteral("/dev/ttyUSB-no-such-port"), QStringLiteral("read")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.isEmpty());
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Неверный номер порта: /dev/ttyUSB-no-such-port"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("sudo usermod -aG dialout $USER")));
}

TEST(Cli, WrongUsageExitsOneWithTheUsage)
{
    const QString port = QStringLiteral("/dev/ttyUSB-no-such-port");
    struct Case {
        QStringList args;
        QString says;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("identify")}, QStringLiteral("Не указан порт (--port)")},
        {{QStringLiteral("--port"), port, QStringLiteral("--speed"), QStringLiteral("9600"), QStringLiteral("identify")},
         QStringLiteral("Неизвестный параметр: --speed")},
        {{QStringLiteral("--port"), port, QStringLiteral("--baud"), QStringLiteral("12345"), QStringLiteral("identify")},
         QStringLiteral("Неверно введена скорость обмена: 12345")},
        {{QStringLiteral("--port"), port, QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("read")},
         QStringLiteral("Неверно введено время ожидания ответа: 0")},
        {{QStringLiteral("--port"), port, QStringLiteral("--attempts"), QStringLiteral("x"), QStringLiteral("read")},
         QStringLiteral("Неверно введено количество повторов: x")},
        {{QStringLiteral("--port"), port, QStringLiteral("--format"), QStringLiteral("xml"), QStringLiteral("read")},
         QStringLiteral("Неверный вид вывода: xml")},
        {{QStringLiteral("--port"), port, QStringLiteral("frobnicate")}, QStringLiteral("Неизвестная команда: frobnicate")},
        {{QStringLiteral("--port"), port}, QStringLiteral("Не задана команда")},
        {{QStringLiteral("--port"), port, QStringLiteral("read"), QStringLiteral("--watch"), QStringLiteral("0")},
         QStringLiteral("Неверно введен период: 0")},
        {{QStringLiteral("--port"), port, QStringLiteral("read"), QStringLiteral("--channel"), QStringLiteral("5")},
         QStringLiteral("Неверно введен номер канала: 5")},
        {{QStringLiteral("--port"), port, QStringLiteral("archive"), QStringLiteral("hourly"), QStringLiteral("--out"),
          QStringLiteral("/tmp/x.csv")},
         QStringLiteral("Для архива hourly нужны --from и --to")},
        {{QStringLiteral("--port"), port, QStringLiteral("archive"), QStringLiteral("weekly"), QStringLiteral("--out"),
          QStringLiteral("/tmp/x.csv")},
         QStringLiteral("Неизвестный вид архива: weekly")},
        {{QStringLiteral("--port"), port, QStringLiteral("archive"), QStringLiteral("modes"), QStringLiteral("--first"),
          QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("3")},
         QStringLiteral("Не задан файл (--out)")},
        {{QStringLiteral("--port"), port, QStringLiteral("clock"), QStringLiteral("--set-now"), QStringLiteral("--set"),
          QStringLiteral("01/01/25 00:00:00")},
         QStringLiteral("--set-now и --set вместе не задаются")},
        {{QStringLiteral("--port"), port, QStringLiteral("clock"), QStringLiteral("--set-now=1")},
         QStringLiteral("Параметр --set-now не принимает значения")},
        {{QStringLiteral("--port"), port, QStringLiteral("clock"), QStringLiteral("--set")},
         QStringLiteral("Не задано значение параметра --set")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0), c.says);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Использование: ketran-cli --port"))) << r.err.toStdString();
    }
}

TEST(Cli, HelpAndVersion)
{
    const CliRun version = run_cli({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("ketran-cli 2."))) << version.out.toStdString();
    const CliRun help = run_cli({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Коды завершения")));
    for (const char *command : {"identify", "read", "archive", "clock"}) {
        const CliRun r = run_cli({QStringLiteral("--port"), QStringLiteral("/dev/null"), QString::fromLatin1(command),
                                  QStringLiteral("--help")});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_TRUE(r.out.contains(QStringLiteral("] %1").arg(QString::fromLatin1(command)))) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty());
    }
}

// read --watch 0.5 interrupted by SIGINT: every line whole and parseable,
// whole passes only, exit 0.
TEST(CliSim, WatchInterruptedLeavesWholeLines)
{
    SimProcess sim({"--channels", "2"});
    for (const QString &format : {QStringLiteral("csv"), QStringLiteral("json")}) {
        SCOPED_TRACE(format.toStdString());
        std::unique_ptr<QProcess> p(start_cli(QStringList{QStringLiteral("--format"), format}
                                              << link_args(sim) << QStringLiteral("read") << QStringLiteral("--watch")
                                              << QStringLiteral("0.5")));
        ASSERT_TRUE(p->waitForStarted());
        QTest::qWait(1700);
        ::kill(static_cast<pid_t>(p->processId()), SIGINT);
        ASSERT_TRUE(p->waitForFinished(5000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        const QByteArray out = p->readAllStandardOutput();
        ASSERT_TRUE(out.endsWith('\n'));
        QList<QByteArray> lines = out.split('\n');
        lines.removeLast();
        if (format == QStringLiteral("csv"))
            lines.removeFirst();  // the header
        ASSERT_GE(lines.size(), 4);           // at least two passes of two channels
        EXPECT_EQ(lines.size() % 2, 0);       // whole passes
        for (const QByteArray &line : lines) {
            if (format == QStringLiteral("csv")) {
                ASSERT_TRUE(line.endsWith('\r'));
                EXPECT_EQ(line.count(';'), 12) << line.toStdString();
            } else {
                QJsonParseError e{};
                const QJsonObject o = QJsonDocument::fromJson(line, &e).object();
                EXPECT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
                EXPECT_TRUE(o.value(QStringLiteral("flow")).isDouble()) << line.toStdString();
                EXPECT_FALSE(o.value(QStringLiteral("time")).toString().isEmpty());
            }
        }
    }
}

}  // namespace

// The line search from the command line: one line per device that answered,
// the meters with the names the simulator gives them, nothing written.
TEST(CliSim, ScanListsEveryDeviceOnTheLine)
{
    SimProcess sim({"--bus", "5:19200:Расходомер 5,12:9600:Расходомер 12", "--foreign", "17:19200", "--channels",
                    "3", "--config-type", "1", "--freeze"});
    const QString port = QString::fromStdString(sim.link());
    const CliRun r = run_cli({QStringLiteral("--port"), port, QStringLiteral("--format"), QStringLiteral("csv"),
                              QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("9600,19200"),
                              QStringLiteral("--addresses"), QStringLiteral("1-20")},
                             120000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("address;baud;name;channels;configuration_type;configuration"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("5;19200;Расходомер 5;3;1;"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("17;19200;;"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("12;9600;Расходомер 12;3;1;"))) << lines[3].toStdString();
    for (const std::string &line : sim.log_lines())
        EXPECT_EQ(line.find("\"fc\":6"), std::string::npos) << line;

    // Nobody at those addresses: exit 3; a wrong range: exit 1 with the usage.
    const CliRun none = run_cli({QStringLiteral("--port"), port, QStringLiteral("scan"), QStringLiteral("--bauds"),
                                 QStringLiteral("19200"), QStringLiteral("--addresses"), QStringLiteral("30-33")});
    EXPECT_EQ(none.code, 3) << none.err.toStdString();
    EXPECT_TRUE(none.out.isEmpty());
    const CliRun wrong = run_cli({QStringLiteral("--port"), port, QStringLiteral("scan"), QStringLiteral("--addresses"),
                                  QStringLiteral("0-300")});
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("scan [--bauds"))) << wrong.err.toStdString();
}
