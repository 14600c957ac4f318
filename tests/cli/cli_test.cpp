// ketran-cli started as a user starts it (a child process, from "/", finding
// its device link library beside itself) against ketran-sim. Expected values
// come from the simulator: its request log holds every register value it
// answered, decoded here with the standard library alone.
#include "pages/archives/archives.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QDateTime>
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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>


namespace {

// Starts ketran-cli as a child process against simulated meters and checks what it leaves behind:
// exit code, stdout, stderr, files and run time. The usual test creates a SimProcess, hands its
// port to the tool through link_args, lets run_cli wait for the end and compares the output with
// the register values that answered decodes from the simulator's log. Tests that must act in the
// middle of a run hold the QProcess from start_cli themselves, so they can pause the simulator or
// send a signal. Two tests also drive the desktop window and compare or replace archive files with
// it.
struct CliRun {
    // Stays -1 until run_cli fills it in; a process that did not exit normally gives -2, so
    // neither value can pass for one of the tool's own exit codes.
    int code = -1;
    QString out, err;
    // Wall time of the whole child, its start and shutdown included, which is why the time limits
    // in the tests add a second to attempts × timeout.
    double seconds = 0;
};

// The caller owns the returned process and puts it in a unique_ptr: destroying a QProcess that
// still runs kills the child, so a test that leaves early through ASSERT does not leave one
// behind. The call does not wait for the start; a process id is there only after waitForStarted or
// some other wait.
QProcess *start_cli(const QStringList &args)
{
    auto *p = new QProcess;
    // A relative path among the arguments would be resolved against the root directory, so the
    // file names the tests pass are absolute.
    p->setWorkingDirectory(QStringLiteral("/"));
    p->start(QString::fromStdString(build_program("ketran-cli")), args);
    return p;
}

// Waits for the end and collects everything. EXPECT is used because ASSERT only compiles in
// functions returning void; a timeout is therefore recorded as a failure and the function still
// returns what it has gathered. Runs over many records or addresses pass a longer limit than the
// 30 s default.
CliRun run_cli(const QStringList &args, int timeout_ms = 30000)
{
    CliRun r;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProcess> p(start_cli(args));
    // While it waits, QProcess keeps reading the child's pipes into its own buffers, so a long
    // output cannot fill a pipe and block the child.
    EXPECT_TRUE(p->waitForFinished(timeout_ms)) << args.join(' ').toStdString();
    r.seconds = timer.elapsed() / 1000.0;
    // exitCode means nothing after a crash or a killing signal, so that case gets its own value
    // instead of a number that might look like a result.
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    r.err = QString::fromUtf8(p->readAllStandardError());
    return r;
}

// The short default of 0.3 s with two attempts keeps failed exchanges cheap. Tests on a 1200 bit/s
// line must pass a longer timeout, since an answer of about 0.7 s would otherwise count as
// silence. The list comes back by value, so callers append the command with << or +.
QStringList link_args(const SimProcess &sim, const QString &timeout = QStringLiteral("0.3"))
{
    return {QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--timeout"), timeout,
            QStringLiteral("--attempts"), QStringLiteral("2")};
}

// The values the simulator last answered for (function, protocol address).
std::map<std::pair<int, int>, std::vector<int>> answered(const SimProcess &sim)
{
    // The log is walked from its beginning and a later answer overwrites an earlier one with the
    // same key, so call this after the run whose values are wanted. The address is the one a
    // request started at: a register inside a longer block is no key of its own, and at() throws
    // for it.
    std::map<std::pair<int, int>, std::vector<int>> values;
    for (const std::string &line : sim.log_lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // An exception answer carries no register values and must not replace good ones. A line
        // that does not parse as JSON becomes an empty object and is dropped here too.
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
    // The words 0x4148 and 0x0000 join to 0x41480000, which is 12.5, printed as "12.5000" with
    // four decimals. The cast to uint32_t comes before the shift, because shifting a high word
    // such as 0xC148 as an int would overflow it. at() throws if the answer held fewer than two
    // words.
    const float f = std::bit_cast<float>(uint32_t(words.at(0)) << 16 | uint32_t(words.at(1)));
    // Room enough for the largest float: 39 digits before the point, a sign, the point and the
    // five decimals used here come to 46 characters.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, double(f));
    return QString::fromLatin1(buf);
}

// Joined as unsigned and only then made signed, so the top bit of the high word becomes the sign:
// 0xFFFF and 0xFFFE give -2.
int32_t int32_of(const std::vector<int> &words)
{
    return static_cast<int32_t>(uint32_t(words.at(0)) << 16 | uint32_t(words.at(1)));
}

// Breaks the count down without applying a time zone, because the meter counts wall-clock seconds
// as if they were UTC. Zero gives "01/01/70 00:00:00". The same layout is what the tests pass to
// --from, --to and --set.
QString utc_text(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%y %H:%M:%S", &parts);
    return QString::fromLatin1(buf);
}

// The expected values are the ones given on the simulator's command line. Text output turns the
// codes into words (type 1 is "Многолучевой", configuration 7 is "2 2х лучевых канала"), while
// JSON must keep the bare numbers 1 and 7.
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
    // Modbus function 17 asks a device to report its identification. Without this check a name
    // obtained in some other way would pass as well.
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

// Each printed figure checked here is rebuilt from the words the simulator sent, with the number
// of decimals the tool should show, so no sample reading is written into the test.
TEST(CliSim, ReadPrintsTheRegisterImage)
{
    SimProcess sim({"--freeze", "--channels", "2"});
    const CliRun r = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("csv")} << link_args(sim)
                                                                                          << QStringLiteral("read"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header and one line for each of the two channels. ASSERT, because the loop below indexes
    // lines[1] and lines[2].
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("time;channel;flow;velocity;volume_plus;volume_minus;volume_sum;sound_speed;"
                                       "time_difference;half_sum;state;flags;flag_names"));
    const auto image = answered(sim);
    for (int c = 1; c <= 2; ++c) {
        SCOPED_TRACE(c);
        const QStringList f = lines[c].split(QLatin1Char(';'));
        ASSERT_EQ(f.size(), 13);
        EXPECT_EQ(f[1], QString::number(c));
        // Two-register floats of neighbouring channels stand side by side, so channel 2 is two
        // registers on: its flow is at 49576 + 2 = 49578. The volume block below steps by 32
        // registers a channel instead (32810, then 32842), and the state words by one (16492, then
        // 16493).
        const int o = 2 * (c - 1);
        EXPECT_EQ(f[2], float_text(image.at({4, 49576 + o}), 5));  // flow
        EXPECT_EQ(f[3], float_text(image.at({4, 49552 + o}), 4));  // velocity
        // The meter keeps a volume as a 32-bit whole part and a separate float fraction. The
        // expected text takes the whole part and adds the fraction's text from the point on: 1234
        // and 0.5678 make "1234.5678". Adding them as floats would lose digits of a large counter.
        const QString fraction = float_text(image.at({4, 32812 + 32 * (c - 1)}), 4);
        EXPECT_EQ(f[4], QString::number(int32_of(image.at({4, 32810 + 32 * (c - 1)}))) +
                            fraction.mid(fraction.indexOf(QLatin1Char('.'))));  // V+
        EXPECT_EQ(f[7], float_text(image.at({4, 49544 + o}), 5));   // speed of sound
        EXPECT_EQ(f[8], float_text(image.at({4, 49472 + o}), 5));   // time difference
        EXPECT_EQ(f[9], float_text(image.at({4, 49480 + o}), 5));   // half sum
        // Zero is the normal state and any other word means an abnormal one; the next column must
        // show the same word as a decimal number.
        const int word = image.at({4, 16492 + c - 1}).at(0);
        EXPECT_EQ(f[10], word ? QStringLiteral("есть НС") : QStringLiteral("Норма"));
        EXPECT_EQ(f[11], QString::number(word));
    }

    // One channel, as text.
    const CliRun one = run_cli(link_args(sim) << QStringLiteral("read") << QStringLiteral("--channel")
                                              << QStringLiteral("2"));
    ASSERT_EQ(one.code, 0);
    // The log is decoded again here, so the expected flow is the one answered to this second run
    // and not the one held in image. Channel 2's flow starts at 49578.
    EXPECT_TRUE(one.out.startsWith(QStringLiteral("Канал 2\n  Расход, м3/ч: ") +
                                   float_text(answered(sim).at({4, 49578}), 5) + QLatin1Char('\n')))
        << one.out.toStdString();
    EXPECT_FALSE(one.out.contains(QStringLiteral("Канал 1")));
}

// The meter's clock is a count of seconds of wall-clock time with no zone in it, while the tool
// prints times with the computer's zone. The test checks the conversion both ways: reading,
// setting a given time, and setting the computer's time.
TEST(CliSim, ClockReadsAndSetsTheMetersClock)
{
    SimProcess sim({"--freeze"});
    const CliRun r = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")} << link_args(sim)
                                                                                          << QStringLiteral("clock"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const int32_t held = int32_of(answered(sim).at({3, 32768}));
    // ISO 8601 with the zone: the meter's wall-clock time in the computer's zone.
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"));
    for (const char *key : {"device", "computer"})
        EXPECT_TRUE(iso.match(o.value(QLatin1String(key)).toString()).hasMatch())
            << key << ": " << r.out.toStdString();
    {
        // gmtime_r recovers the date and hour the meter shows, and mktime then reads the same
        // figures as local time. With the computer at UTC+3, a held value of 36000 is 10:00 on the
        // meter, and the expected instant is 25200.
        const time_t t = static_cast<time_t>(held);
        tm wall{};
        gmtime_r(&t, &wall);
        // gmtime_r leaves this at 0, which tells mktime that no daylight saving applies; in summer
        // the result would then be an hour off. A negative value lets mktime work it out for that
        // date.
        wall.tm_isdst = -1;
        EXPECT_EQ(QDateTime::fromString(o.value(QStringLiteral("device")).toString(), Qt::ISODate).toSecsSinceEpoch(),
                  qint64(mktime(&wall)))
            << r.out.toStdString() << utc_text(held).toStdString();
    }
    // The computer's time was taken inside the child, a moment before this line runs; three
    // seconds cover the gap.
    EXPECT_NEAR(double(QDateTime::fromString(o.value(QStringLiteral("computer")).toString(), Qt::ISODate)
                           .toSecsSinceEpoch()),
                double(time(nullptr)), 3);
    // The difference is the meter's time against the computer's wall clock.
    const time_t now = time(nullptr);
    // tm_gmtoff is the zone's offset in seconds, 10800 at UTC+3. Adding it to the UTC time gives
    // the computer's wall clock counted the way the meter counts, so the two can be subtracted.
    tm local{};
    localtime_r(&now, &local);
    EXPECT_NEAR(o.value(QStringLiteral("difference_s")).toDouble(), double(held - (now + local.tm_gmtoff)), 3);

    // --set: the seconds of that date-time, high word first, to the clock registers.
    const CliRun set = run_cli(link_args(sim) << QStringLiteral("clock") << QStringLiteral("--set")
                                              << QStringLiteral("01/02/25 10:20:30"));
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    // struct tm counts years from 1900 and months from zero, so 125 and 1 mean February 2025.
    // timegm applies no zone, which matches the meter's own counting.
    tm want{};
    want.tm_year = 125;
    want.tm_mon = 1;
    want.tm_mday = 1;
    want.tm_hour = 10;
    want.tm_min = 20;
    want.tm_sec = 30;
    const uint32_t seconds = uint32_t(timegm(&want));
    // Function 16 writes several registers at once, and its logged values are the words written.
    // The date is second 1738405230, which splits into 26525 and 62830. One request has to carry
    // both words for this key to hold the pair.
    EXPECT_EQ(answered(sim).at({16, 32768}), (std::vector<int>{int(seconds >> 16), int(seconds & 0xFFFF)}));
    const CliRun back = run_cli(link_args(sim) << QStringLiteral("clock"));
    // Only the tens of the minutes are compared: the meter's clock may have moved on since
    // 10:20:30, and any reading up to 10:29:59 still matches.
    EXPECT_TRUE(back.out.startsWith(QStringLiteral("Время прибора: 01/02/25 10:2"))) << back.out.toStdString();

    // --set-now: the computer's wall-clock time as the meter counts it.
    const CliRun now_set = run_cli(link_args(sim) << QStringLiteral("clock") << QStringLiteral("--set-now"));
    ASSERT_EQ(now_set.code, 0);
    // Read after the command has ended, so the written value may lie slightly behind it; the
    // comparison below allows three seconds either way.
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
        // The program lives only inside this block. It is destroyed before ketran-cli is started
        // on the same simulator, so the two do not share the line; only the dates and the saved
        // file outlive it.
        StartedProgram program(sim, {QStringLiteral("--connect")});
        ASSERT_TRUE(program.wait_connected());
        program.window().notebook->setCurrentIndex(Tab4::page_index);
        Tab4 *page = program.window().archives_tab;
        find_named<QPushButton>(page, QStringLiteral("read_perid_archivation_nofree"))->click();
        // The field shows the text of second zero until a time of the last record has come from
        // the meter. Going on earlier would work out the day from 1970.
        ASSERT_TRUE(wait_until([&] {
            return page->textvariable_time_last_write.get() != QStringLiteral("01/01/70 00:00:00");
        }));
        // The whole day before the last record.
        const int64_t last = *datetime_text_to_unix(page->textvariable_time_last_write.get());
        // Integer division drops the time of day and the subtraction steps one day back: a last
        // record at 01/02/25 10:20:30 is in day 20120, so the range begins at day 20119, 31/01/25
        // 00:00:00. The day of the last record itself may not be complete yet.
        const int64_t day = (last / 86400 - 1) * 86400;
        from = unix_to_datetime_text(day);
        // The last hourly record of the day starts at 23:00, so the range spans 24 hourly marks
        // and does not reach into the next day.
        to = unix_to_datetime_text(day + 23 * 3600);
        page->textvariable_date_from = from;
        page->textvariable_date_to = to;
        find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
        // The read runs while events are processed, and the button becoming enabled again is the
        // sign that it has ended.
        ASSERT_TRUE(wait_until(
            [&] { return find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->isEnabled(); },
            20000));
        // Lets events still queued after the read reach the page before its data is saved.
        QCoreApplication::processEvents();
        // Stands in for the file dialog, which would otherwise wait for a user. The path is
        // captured by value, so the function does not depend on the local variable.
        page->choose_file = [window_file] { return window_file; };
        // Has to exist before the click, so that it is in place when the message box comes up.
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
    // Two empty files would be equal too; this makes sure that a real stretch of the archive is
    // being compared.
    EXPECT_GE(window_bytes.count("\r\n"), 12);
    EXPECT_EQ(b.readAll(), window_bytes);
    // Not a progress line on stderr when it is no terminal.
    EXPECT_FALSE(r.err.contains(QStringLiteral("Чтение")));
}

// A read cut off by a meter that falls silent: the records read are saved,
// the exit code and stderr say how many, no temporary file is left behind.
TEST(CliSim, PartialArchiveSaysHowManyRecords)
{
    // The slow line stretches the read of 512 records far enough that the meter can be stopped in
    // the middle. How many records arrive depends on timing, so the test takes the number from
    // stderr and checks the file against it.
    SimProcess sim({"--freeze", "--line-baud", "1200"});
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("partial.csv"));
    // An answer takes about 0.7 s on the line at 1200 bit/s.
    std::unique_ptr<QProcess> p(start_cli(link_args(sim, QStringLiteral("2")) << QStringLiteral("archive") << QStringLiteral("modes")
                                                          << QStringLiteral("--first") << QStringLiteral("0")
                                                          << QStringLiteral("--count") << QStringLiteral("512")
                                                          << QStringLiteral("--out") << out));
    // At about 0.7 s an answer, this leaves time for roughly three answers, while the full read
    // needs far longer. The 2 s timeout given above keeps those slow answers from counting as
    // lost.
    QTest::qWait(2500);
    sim.pause();
    ASSERT_TRUE(p->waitForFinished(15000));
    sim.resume();
    const QString err = QString::fromUtf8(p->readAllStandardError());
    // Code 4 reports work that was cut short, unlike 3, which the tests expect when the meter gave
    // no answer from the start.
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
    // At least the header and one record. The upper bound is the number of records read plus the
    // header; the file may hold fewer rows than that, so equality is not asked for.
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, read + 1);
    // Hidden files are listed as well, so a temporary file whose name starts with a dot would be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("partial.csv")});
}

// Counts the archive read requests (function 65) logged so far. Tests poll it as a measure of
// progress: once it reaches three, a slow read is certainly under way, with no guess about how
// long the start takes.
int archive_requests(const SimProcess &sim)
{
    int n = 0;
    for (const std::string &line : sim.log_lines())
        n += line.find("\"fc\":65") != std::string::npos;
    return n;
}

// A file that is missing or cannot be opened gives the same empty array as an empty file, so
// callers also check line counts or the directory listing where the difference matters.
QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An archive read cut off (SIGTERM, or a meter that falls silent) over a
// file already there: that file stays byte for byte, the records read go to
// FILE.partial, which stderr names. A complete read then replaces the file.
TEST(CliSim, InterruptedArchiveLeavesAnExistingFileAsItWas)
{
    // This simulator runs without a line rate limit and makes the first whole file and the last
    // complete one. The interrupted reads use slow simulators of their own, started afresh in each
    // round, so their request counts begin at zero.
    SimProcess fast({"--freeze"});
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("modes.csv"));
    const QString partial_file = out + QStringLiteral(".partial");
    auto archive = [&](const QString &count) {
        return QStringList{QStringLiteral("archive"), QStringLiteral("modes"), QStringLiteral("--first"),
                           QStringLiteral("0"),       QStringLiteral("--count"), count,
                           QStringLiteral("--out"),   out};
    };
    const CliRun whole = run_cli(link_args(fast) + archive(QStringLiteral("512")), 120000);
    ASSERT_EQ(whole.code, 0) << whole.err.toStdString();
    const QByteArray old = file_bytes(out);
    // Ensures there is real content to protect; without it, comparing the file before and after
    // would prove little.
    ASSERT_GE(old.count("\r\n"), 10);
    for (const bool terminate : {true, false}) {
        SCOPED_TRACE(terminate ? "SIGTERM" : "meter silent");
        // An answer takes about 0.7 s on the line at 1200 bit/s.
        SimProcess slow({"--freeze", "--line-baud", "1200"});
        std::unique_ptr<QProcess> p(start_cli(link_args(slow, QStringLiteral("2")) + archive(QStringLiteral("512"))));
        // Waits for requests in the log and not for a fixed time, so the interruption comes after
        // the transfer has begun and before its 512 records can be through.
        ASSERT_TRUE(QTest::qWaitFor([&] { return archive_requests(slow) >= 3; }, 30000));
        // terminate() sends SIGTERM, which the program has to handle by saving what it read. A
        // paused meter leaves the program to find out by itself, after two attempts of 2 s each,
        // well inside the 20 s allowed below.
        if (terminate)
            p->terminate();
        else
            slow.pause();
        ASSERT_TRUE(p->waitForFinished(20000));
        slow.resume();
        const QString err = QString::fromUtf8(p->readAllStandardError());
        EXPECT_EQ(p->exitCode(), 4) << err.toStdString();
        const auto m = QRegularExpression(QStringLiteral("прочитано записей (\\d+) из 512")).match(err);
        ASSERT_TRUE(m.hasMatch()) << err.toStdString();
        EXPECT_TRUE(err.contains(partial_file)) << err.toStdString();
        // The whole content is compared, so neither a truncated file nor one rewritten with fewer
        // records would pass.
        EXPECT_EQ(file_bytes(out), old);
        const qsizetype lines = file_bytes(partial_file).count("\r\n");
        EXPECT_GE(lines, 2);
        EXPECT_LE(lines, m.captured(1).toInt() + 1);
        // Sorted by name, so that the order of the two entries is fixed. In the second round the
        // .partial file of the first is already there, and there must still be just these two
        // files.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  (QStringList{QStringLiteral("modes.csv"), QStringLiteral("modes.csv.partial")}));
    }
    const CliRun again = run_cli(link_args(fast) + archive(QStringLiteral("5")));
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    // Five records and the header. The listing after it shows that a complete read also clears
    // away the .partial file left by the rounds above.
    EXPECT_EQ(file_bytes(out).count("\r\n"), 6);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("modes.csv")});
}

// "Сохранить архив" in the window after a read stopped early, onto a file
// holding a whole day: the question says how many records each holds; "Нет"
// leaves the file as it was, "Да" replaces it.
TEST(CliSim, WindowAsksBeforeAShorterArchiveReplacesAFile)
{
    // Midnight at the start of the day a week ago, as a multiple of 86400: from second 1738405230
    // this gives day 20113, 25/01/25 00:00:00. A day that far back is over whatever the zone of
    // the computer or the meter.
    const int64_t day = (int64_t(time(nullptr)) / 86400 - 7) * 86400;
    const QString from = utc_text(day), to = utc_text(day + 23 * 3600);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("day.csv"));
    {
        SimProcess fast({"--freeze"});
        const CliRun r = run_cli(link_args(fast) << QStringLiteral("archive") << QStringLiteral("hourly")
                                                 << QStringLiteral("--from") << from << QStringLiteral("--to") << to
                                                 << QStringLiteral("--out") << file);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    const QByteArray day_file = file_bytes(file);
    // One line of the file is the header, so the number of records, which the question in the
    // window must name, is one less than the number of line ends.
    const qsizetype held = day_file.count("\r\n") - 1;
    ASSERT_GE(held, 12);

    // An answer takes about 0.7 s on the line at 1200 bit/s.
    SimProcess slow({"--freeze", "--line-baud", "1200"});
    StartedProgram program(slow, {QStringLiteral("--connect")});
    // Connecting also takes several exchanges on the slow line, hence more time than the default.
    ASSERT_TRUE(program.wait_connected(30000));
    program.window().notebook->setCurrentIndex(Tab4::page_index);
    Tab4 *page = program.window().archives_tab;
    page->textvariable_date_from = from;
    page->textvariable_date_to = to;
    auto *read_button = find_named<QPushButton>(page, QStringLiteral("process_archive_settings"));
    read_button->click();
    // Cancelling after three requests gives a read that has some records but not the whole day.
    // The button is enabled again only when the read has really stopped, so the record count taken
    // below no longer changes.
    ASSERT_TRUE(wait_until([&] { return archive_requests(slow) >= 3; }, 30000));
    find_named<QPushButton>(page, QStringLiteral("cancelarchive"))->click();
    ASSERT_TRUE(wait_until([&] { return read_button->isEnabled(); }, 20000));
    QCoreApplication::processEvents();
    const qsizetype read = qsizetype(page->data_archive02.size());
    // The question is only expected if the archive in the window is shorter than the file and not
    // empty. These two lines make sure the test has reached that case before it clicks.
    ASSERT_GE(read, 1);
    ASSERT_LT(read, held);
    page->choose_file = [file] { return file; };
    auto *save = find_named<QPushButton>(page, QStringLiteral("write_data_to_file"));
    {
        // Answers the question with "Нет". Each answer has its own block, so this watcher is gone
        // before the one that answers "Да" is created.
        MessageBoxWatcher boxes(QMessageBox::No);
        save->click();
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("В файле записей: %1, в сохраняемом архиве: %2 (чтение было "
                                                            "прервано).\nПерезаписать файл архивом, в котором меньше "
                                                            "записей?")
                                                 .arg(held)
                                                 .arg(read)});
        EXPECT_EQ(file_bytes(file), day_file);
    }
    {
        MessageBoxWatcher boxes(QMessageBox::Yes);
        save->click();
        // First the question, then the report of the saving. The report must say that the archive
        // is incomplete, even though the user agreed to replace the file.
        ASSERT_EQ(boxes.texts().size(), 2);
        EXPECT_TRUE(boxes.texts()[1].startsWith(QStringLiteral("Архив сохранен не полностью"))) << boxes.texts()[1].toStdString();
        // The saved file has the header and one line for each record the page held, so here the
        // count must match exactly.
        EXPECT_EQ(file_bytes(file).count("\r\n"), read + 1);
    }
}

// The free-interval archive read at another period than the meter archives
// at: stderr names the meter's period (index 8 of the simulator: 360 s); at
// the meter's own period not a word.
TEST(CliSim, FreeArchiveAtAnotherPeriodThanTheMetersWarns)
{
    SimProcess sim({"--freeze", "--set", "416388=8"});
    QTemporaryDir dir;
    const int64_t day = (int64_t(time(nullptr)) / 86400 - 7) * 86400;
    // Reads one hour of the free archive at the period given in seconds. The period is also the
    // file's name, so the two runs write 60.csv and 360.csv and neither finds a file of the other.
    auto free_read = [&](const QString &period) {
        return run_cli(link_args(sim) << QStringLiteral("archive") << QStringLiteral("free") << QStringLiteral("--from")
                                      << utc_text(day) << QStringLiteral("--to") << utc_text(day + 3600)
                                      << QStringLiteral("--period") << period << QStringLiteral("--out")
                                      << dir.filePath(period + QStringLiteral(".csv")));
    };
    const CliRun other = free_read(QStringLiteral("60"));
    // The differing period is a warning and not an error: the read still ends with 0. Exactly one
    // line is expected, so a warning repeated for each request would fail.
    EXPECT_EQ(other.code, 0) << other.err.toStdString();
    const QStringList warned = other.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(warned.size(), 1) << other.err.toStdString();
    EXPECT_TRUE(warned[0].contains(QStringLiteral("периоду архивации прибора 6 мин (360 с)"))) << other.err.toStdString();
    const CliRun own = free_read(QStringLiteral("360"));
    EXPECT_EQ(own.code, 0) << own.err.toStdString();
    EXPECT_TRUE(own.err.isEmpty()) << own.err.toStdString();
}

// A device name holding control characters reaches the terminal escaped;
// JSON carries it as it is.
TEST(CliSim, DeviceNameWithControlCharactersIsShownEscaped)
{
    // Escape followed by [2J clears a terminal, 0x07 rings its bell, and the backslash and the tab
    // test the escaping itself. A hex escape in C++ takes in every hex digit after it; here "["
    // and the backslash end the two escapes in time.
    SimProcess sim({"--freeze", "--name", "Узел\x1b[2J\x07\\A\tB"});
    const CliRun text = run_cli(link_args(sim) << QStringLiteral("identify"));
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // The backslash is doubled in the output, so a name that really contains the characters \x07
    // can be told from one containing the bell.
    EXPECT_TRUE(text.out.startsWith(QStringLiteral("Прибор: Узел\\x1b[2J\\x07\\\\A\\tB\n"))) << text.out.toStdString();
    const CliRun scan = run_cli(link_args(sim) << QStringLiteral("scan") << QStringLiteral("--bauds")
                                               << QStringLiteral("19200") << QStringLiteral("--addresses")
                                               << QStringLiteral("1-1"));
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    EXPECT_TRUE(scan.out.contains(QStringLiteral("Узел\\x1b[2J\\x07\\\\A\\tB"))) << scan.out.toStdString();
    // Checks both outputs character by character: apart from the line ends, nothing below 0x20 may
    // remain, whichever column it might come from.
    for (const QString &shown : {text.out, scan.out})
        for (const QChar c : shown)
            EXPECT_TRUE(c == QLatin1Char('\n') || c.unicode() >= 0x20) << int(c.unicode());
    const CliRun json = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")}
                                << link_args(sim) << QStringLiteral("identify"));
    EXPECT_EQ(QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("name")).toString(),
              QStringLiteral("Узел\x1b[2J\x07\\A\tB"));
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
    // Only the port is given, with no link_args, so that the tool's own defaults apply: 3 × 0.5 s
    // and one second for the process make a limit of 2.5 s.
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
        // The limits are 1.6 s and 4 s. With the long timeout one extra wait would make 3 × 1.5 =
        // 4.5 s and fail; with the short one, 3 × 0.3 = 0.9 s would slip through, so the second
        // pair is needed.
        EXPECT_LE(r.seconds, attempts * timeout + 1.0);
    }
    // The archive command received no record at all, so it must not leave even an empty file
    // behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("f.csv"))));
    sim.resume();
}

// A port that is not there: said so, with the ports there are (the serial
// devices of /dev, and those of the folder the port was named in), and no
// word of access rights.
TEST(CliSim, MissingPortSaysSoAndListsThePortsThatExist)
{
    SimProcess sim({"--freeze"});
    QTemporaryDir dir;
    const QString there = dir.filePath(QStringLiteral("ttyUSB0"));
    // A symbolic link gives the simulator's terminal a serial port's name in the temporary folder.
    // The missing port is named in the same folder, so the tool has a neighbour to offer.
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim.link()), there));
    const QString missing = dir.filePath(QStringLiteral("ttyUSB7"));
    for (const QStringList &command :
         {QStringList{QStringLiteral("read")}, QStringList{QStringLiteral("clock")},
          QStringList{QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("19200"),
                      QStringLiteral("--addresses"), QStringLiteral("1-2")}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const CliRun r = run_cli(QStringList{QStringLiteral("--port"), missing} + command);
        // Code 2 is for a port that cannot be used, as distinct from 3 for a port that opens but
        // has no meter answering. The scan has to make the same distinction.
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.out.isEmpty());
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Порт %1 не существует").arg(missing));
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Есть порты: "))) << lines[1].toStdString();
        // Cuts off the heading up to the colon and the space after it, then splits the rest at the
        // commas. Comparing whole entries keeps a port from matching merely as part of a longer
        // name.
        const QStringList listed = lines[1].mid(lines[1].indexOf(QLatin1Char(':')) + 2).split(QStringLiteral(", "));
        EXPECT_TRUE(listed.contains(there)) << lines[1].toStdString();
        EXPECT_FALSE(listed.contains(missing));
        // dialout is the group that commonly owns serial ports on Linux; advice to join it would
        // mislead when the device does not exist.
        EXPECT_FALSE(r.err.contains(QStringLiteral("dialout")));
    }
}

// No simulator is started. The port named does not exist, so a run that opened the port before
// checking its arguments would end with 2 instead of 1.
TEST(Cli, WrongUsageExitsOneWithTheUsage)
{
    const QString port = QStringLiteral("/dev/ttyUSB-no-such-port");
    // The text must equal the first line of stderr in full, so the wording and the offending value
    // in it are part of what is tested.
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
        {{QStringLiteral("--port"), port, QStringLiteral("--address"), QStringLiteral("248"), QStringLiteral("read")},
         QStringLiteral("Неверно введен номер устройства: 248 (адрес прибора 1-247)")},
        {{QStringLiteral("--port"), port, QStringLiteral("--address"), QStringLiteral("0"), QStringLiteral("identify")},
         QStringLiteral("Неверно введен номер устройства: 0 (адрес прибора 1-247)")},
        {{QStringLiteral("--port"), port, QStringLiteral("read"), QStringLiteral("--max-failures"), QStringLiteral("3")},
         QStringLiteral("--max-failures задается вместе с --watch")},
        {{QStringLiteral("--port"), port, QStringLiteral("read"), QStringLiteral("--watch"), QStringLiteral("1"),
          QStringLiteral("--max-failures"), QStringLiteral("0")},
         QStringLiteral("Неверно введено количество неудачных проходов: 0")},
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
        // Only the first line is the complaint; the usage follows it and is looked for separately.
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0), c.says);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Использование: ketran-cli --port"))) << r.err.toStdString();
    }
}

// Needs no meter. /dev/null stands for the port with each command's --help, so these runs can only
// end with 0 if the help is printed without talking to a device.
TEST(Cli, HelpAndVersion)
{
    const CliRun version = run_cli({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("ketran-cli 2."))) << version.out.toStdString();
    const CliRun help = run_cli({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Коды завершения")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--address N          адрес прибора 1-247 (1)")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("6 настройки различаются (config diff --exit-code)")));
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
        // The signal below needs the process id, which is 0 until the child has started, and
        // kill() with 0 would signal the test's own process group.
        ASSERT_TRUE(p->waitForStarted());
        // At a period of 0.5 s there is time for about four passes. Only two are required below,
        // which leaves room for a slow start.
        QTest::qWait(1700);
        ::kill(static_cast<pid_t>(p->processId()), SIGINT);
        ASSERT_TRUE(p->waitForFinished(5000));
        // A normal exit shows that the program caught SIGINT and finished by itself; the signal's
        // default action would have ended it as a crash.
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        const QByteArray out = p->readAllStandardOutput();
        ASSERT_TRUE(out.endsWith('\n'));
        QList<QByteArray> lines = out.split('\n');
        // The output ends with a line feed, so the split leaves an empty last element that is not
        // a line.
        lines.removeLast();
        if (format == QStringLiteral("csv"))
            lines.removeFirst();  // the header
        ASSERT_GE(lines.size(), 4);           // at least two passes of two channels
        EXPECT_EQ(lines.size() % 2, 0);       // whole passes
        for (const QByteArray &line : lines) {
            if (format == QStringLiteral("csv")) {
                // The split was at the line feed alone, so a complete CSV line still carries its
                // carriage return. Twelve semicolons separate the thirteen columns of the header.
                ASSERT_TRUE(line.endsWith('\r'));
                EXPECT_EQ(line.count(';'), 12) << line.toStdString();
            } else {
                QJsonParseError e{};
                const QJsonObject o = QJsonDocument::fromJson(line, &e).object();
                EXPECT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
                // The flow has to be a JSON number and not text that merely looks like one.
                EXPECT_TRUE(o.value(QStringLiteral("flow")).isDouble()) << line.toStdString();
                EXPECT_FALSE(o.value(QStringLiteral("time")).toString().isEmpty());
            }
        }
    }
}

// What a running ketran-cli printed on stdout, gathered into `got` until
// `enough` holds; false when it does not within `ms` or the program ended first.
bool gather_until(QProcess &p, QByteArray &got, const std::function<bool()> &enough, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before anything is read, so a call whose condition already holds
    // returns at once. It usually looks at the same array as got, captured by reference, and so
    // sees each addition.
    while (!enough()) {
        if (timer.elapsed() > ms || p.state() == QProcess::NotRunning)
            return false;
        // Waiting in slices of 100 ms keeps the checks for the time limit and for an ended program
        // running even when nothing is printed. Each read empties the process's buffer, so the
        // pieces have to be appended.
        p.waitForReadyRead(100);
        got += p.readAllStandardOutput();
    }
    return true;
}

// "TIME Ошибка чтения данных: REASON": the time of a failed pass, ISO 8601
// with the zone.
const QRegularExpression failure_line(QStringLiteral(
    "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(?:Z|[+-]\\d\\d:\\d\\d)) Ошибка чтения данных: прибор не ответил$"));

// read --watch across a stall of the meter (3 s without an answer): lines
// before and after it, one stderr line with its time for each failed pass,
// every line's time in order, and exit 0 on SIGINT.
TEST(CliSim, WatchKeepsGoingAcrossAStallOfTheMeter)
{
    // With two attempts of 0.3 s and a pass each second, a stall of 3 s is long enough for at
    // least one pass to fail, and the watch must outlive it.
    SimProcess sim({"--channels", "1"});
    std::unique_ptr<QProcess> p(start_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")}
                                          << link_args(sim) << QStringLiteral("read") << QStringLiteral("--watch")
                                          << QStringLiteral("1")));
    QByteArray out;
    ASSERT_TRUE(gather_until(*p, out, [&] { return out.count('\n') >= 2; }))
        << p->readAllStandardError().toStdString();
    sim.pause();
    QTest::qWait(3000);
    sim.resume();
    // Two lines beyond those gathered so far are awaited, so the program is known to be reading
    // again before it is told to stop.
    const qsizetype at_resume = out.count('\n');
    ASSERT_TRUE(gather_until(*p, out, [&] { return out.count('\n') >= at_resume + 2; }))
        << p->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    ASSERT_TRUE(p->waitForFinished(10000));
    // Takes in whatever was printed between the last look and the exit; without it the final lines
    // would be missing from the checks.
    out += p->readAllStandardOutput();
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);

    std::vector<QDateTime> passes;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError e{};
        const QJsonObject o = QJsonDocument::fromJson(line, &e).object();
        ASSERT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
        passes.push_back(QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs));
        ASSERT_TRUE(passes.back().isValid()) << line.toStdString();
    }
    std::vector<QDateTime> failures;
    const QString err = QString::fromUtf8(p->readAllStandardError());
    for (const QString &line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Each line of stderr has to be a failure report with a time, so any other message during
        // the stall fails the test.
        const auto m = failure_line.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        failures.push_back(QDateTime::fromString(m.captured(1), Qt::ISODateWithMs));
    }
    // front() and back() are used below and need at least one element; an empty list would also
    // mean that the stall was never noticed.
    ASSERT_FALSE(failures.empty());
    EXPECT_TRUE(std::is_sorted(passes.begin(), passes.end()));
    EXPECT_TRUE(std::is_sorted(failures.begin(), failures.end()));
    // The failed passes lie between the lines before the stall and those after it.
    const auto before = std::count_if(passes.begin(), passes.end(), [&](const QDateTime &t) { return t < failures.front(); });
    const auto after = std::count_if(passes.begin(), passes.end(), [&](const QDateTime &t) { return t > failures.back(); });
    EXPECT_GE(before, 2);
    EXPECT_GE(after, 2);
    // A pass with a time between the first and the last failure would be counted on neither side
    // and make the sum too small, so equality shows that the failures form one unbroken stretch.
    EXPECT_EQ(before + after, qsizetype(passes.size()));
}

// --max-failures N: a meter silent for good ends the watch after N failed
// passes in a row, one stderr line each, exit 4; the CSV header came once.
TEST(CliSim, WatchEndsAfterTheFailedPassesAskedFor)
{
    SimProcess sim({"--channels", "1", "--freeze"});
    std::unique_ptr<QProcess> p(start_cli(QStringList{QStringLiteral("--format"), QStringLiteral("csv")}
                                          << link_args(sim) << QStringLiteral("read") << QStringLiteral("--watch")
                                          << QStringLiteral("0.5") << QStringLiteral("--max-failures")
                                          << QStringLiteral("3")));
    QByteArray out;
    // The header and the first reading, so the watch is known to be working before the meter falls
    // silent.
    ASSERT_TRUE(gather_until(*p, out, [&] { return out.count('\n') >= 2; }))
        << p->readAllStandardError().toStdString();
    sim.pause();
    ASSERT_TRUE(p->waitForFinished(20000));
    sim.resume();
    out += p->readAllStandardOutput();
    EXPECT_EQ(p->exitCode(), 4);
    const QStringList err = QString::fromUtf8(p->readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Three failed passes and the closing message. The count is checked before the lines are
    // indexed.
    ASSERT_EQ(err.size(), 4) << err.join('\n').toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(failure_line.match(err[i]).hasMatch()) << err[i].toStdString();
    EXPECT_EQ(err[3], QStringLiteral("Неудачных проходов подряд: 3, наблюдение прекращено"));
    // The header's first columns must occur once in the whole output and stand at its very start.
    EXPECT_EQ(out.count("time;channel;"), 1);
    EXPECT_TRUE(out.startsWith("time;channel;"));
}

// Runs ketran-cli with stdout appended to `path` (as ">>" does); the exit code.
int run_appending(const QStringList &args, const QString &path)
{
    // These strings own the characters that argv points to. The list is completed before the first
    // pointer is taken, because a growing vector moves its strings and would leave earlier
    // pointers dangling.
    std::vector<std::string> strings{build_program("ketran-cli")};
    for (const QString &a : args)
        strings.push_back(a.toStdString());
    std::vector<char *> argv;
    for (auto &a : strings)
        argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const std::string file = QFile::encodeName(path).toStdString();
    // Everything that allocates memory is done before the fork. The child then only calls open,
    // dup2, execv and _exit, which are allowed even if another thread held a lock at that moment.
    // Unlike start_cli, this keeps the test's working directory and its stderr.
    const pid_t pid = ::fork();
    // If the file or the program cannot be opened, the child leaves with 126 or 127, as a shell
    // would, so neither looks like success. _exit avoids flushing the test's own buffers and
    // running its exit handlers a second time.
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0)
            ::_exit(126);
        ::dup2(fd, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status word mixes the exit code with signal information, so it has to be unpacked; death
    // by a signal gives -2, as in run_cli.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// A log that a timer appends to run after run keeps one CSV header.
TEST(CliSim, CsvLogAppendedToKeepsOneHeader)
{
    SimProcess sim({"--channels", "1", "--freeze"});
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log.csv"));
    const QStringList args = QStringList{QStringLiteral("--format"), QStringLiteral("csv")} << link_args(sim)
                                                                                            << QStringLiteral("read");
    ASSERT_EQ(run_appending(args, log), 0);
    // The same command again: only the file's existing content can tell the program that the
    // header is already there.
    ASSERT_EQ(run_appending(args, log), 0);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Each run adds one reading and the first also the header. The text after the last line feed
    // is empty and counts as the fourth element.
    ASSERT_EQ(lines.size(), 4);  // header, two lines, the empty rest
    EXPECT_TRUE(lines[0].startsWith("time;channel;"));
    EXPECT_TRUE(lines[1].startsWith(QDate::currentDate().toString(Qt::ISODate).toLatin1()));
    EXPECT_TRUE(lines[2].startsWith(QDate::currentDate().toString(Qt::ISODate).toLatin1()));
}

// A line's time is when its pass ended: not before every request of the
// run had its answer, each taking at least its frames' wire time at the
// simulated line's 1200 bit/s (10 bits a byte).
TEST(CliSim, LineTimeIsWhenItsPassEnded)
{
    SimProcess sim({"--channels", "1", "--freeze", "--line-baud", "1200"});
    // Taken before the child starts, so the span up to the printed time covers each request of the
    // run.
    const QDateTime started = QDateTime::currentDateTime();
    const CliRun r = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")}
                             << link_args(sim, QStringLiteral("1")) << QStringLiteral("read"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QDateTime time = QDateTime::fromString(
        QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(time.isValid()) << r.out.toStdString();
    double wire = 0;
    for (const std::string &line : sim.log_lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // Only register reads are added up. Reading two registers costs 8 + 5 + 4 = 17 bytes, or
        // 170 bits, about 0.14 s at this rate. Leaving other requests and the pauses between
        // frames out keeps the sum a lower bound.
        const int fc = o.value(QStringLiteral("fc")).toInt();
        // A request is 8 bytes; its answer 5 and two a register (an exception 5).
        if (fc == 3 || fc == 4)
            wire += (8 + 5 + (o.contains(QStringLiteral("exception")) ? 0 : 2 * o.value(QStringLiteral("count")).toInt())) *
                    10.0 / 1200;
    }
    // Makes sure enough requests were counted; with a sum near zero the comparison below would
    // hold for a time taken at the start of the run as well.
    EXPECT_GT(wire, 1.0);
    EXPECT_GE(started.msecsTo(time), qint64(wire * 1000)) << r.out.toStdString();
}

}  // namespace

// The line search from the command line: one line per device that answered,
// the meters with the names the simulator gives them, nothing written.
TEST(CliSim, ScanListsEveryDeviceOnTheLine)
{
    // Two meters at different rates and a third-party device at 17, which answers but cannot be
    // identified. The second meter is only found if the search really changes the rate.
    SimProcess sim({"--bus", "5:19200:Расходомер 5,12:9600:Расходомер 12", "--foreign", "17:19200", "--channels",
                    "3", "--config-type", "1", "--freeze"});
    const QString port = QString::fromStdString(sim.link());
    // Twenty addresses at two rates make forty places to ask, and the empty ones each cost a wait,
    // hence the longer limit.
    const CliRun r = run_cli({QStringLiteral("--port"), port, QStringLiteral("--format"), QStringLiteral("csv"),
                              QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("9600,19200"),
                              QStringLiteral("--addresses"), QStringLiteral("1-20")},
                             120000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("address;baud;name;channels;configuration_type;configuration;identified"));
    // Devices found at 19200 come before the one at 9600, though --bauds named 9600 first, and
    // within a rate they go by address. The order here follows the rate, so 17 stands before 12.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("5;19200;Расходомер 5;3;1;"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("17;19200;;"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("12;9600;Расходомер 12;3;1;"))) << lines[3].toStdString();
    // Identified: the meters answered the identification, the third-party slave did not.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(";1"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(";0"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(";1"))) << lines[3].toStdString();
    // Function 6 writes a single register, which a search must not do. The pattern is open at its
    // end, so it also catches 60 to 69, among them the archive request 65.
    for (const std::string &line : sim.log_lines())
        EXPECT_EQ(line.find("\"fc\":6"), std::string::npos) << line;

    // Nobody at those addresses: exit 3; a wrong range: exit 1 with the usage.
    const CliRun none = run_cli({QStringLiteral("--port"), port, QStringLiteral("scan"), QStringLiteral("--bauds"),
                                 QStringLiteral("19200"), QStringLiteral("--addresses"), QStringLiteral("30-33")});
    // An empty search ends like a meter that does not answer, with 3 and nothing on stdout, not
    // even a header.
    EXPECT_EQ(none.code, 3) << none.err.toStdString();
    EXPECT_TRUE(none.out.isEmpty());
    const CliRun wrong = run_cli({QStringLiteral("--port"), port, QStringLiteral("scan"), QStringLiteral("--addresses"),
                                  QStringLiteral("0-300")});
    // The range 0-300 goes beyond the device addresses 1-247 at both ends, so it is refused as
    // wrong usage, and the help shown is the one that covers scan.
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("scan [--bauds"))) << wrong.err.toStdString();
}
