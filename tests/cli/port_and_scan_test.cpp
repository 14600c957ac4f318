// Two programs on one line, and the line search, as an administrator meets
// them: ketran-cli started as a process (from "/", finding its library
// beside itself) and the window through its own start-up, on the real
// c_files/main.so against ketran-sim.
//  - A port is one program's at a time: a second ketran-cli, or the window,
//    is refused at once and names the holder, while the first finishes its
//    work with every record.
//  - The search waits as long as it is told and finds every device on a
//    busy machine.
#include "config.h"
#include "pages/program_params/program_params.h"
#include "cli_run.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

QStringList port_args(const SimProcess &sim)
{
    return {QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--timeout"),
            QStringLiteral("0.5")};
}

// ketran-cli reading the first records of the log of mode changes into
// `file`, in the background.
std::unique_ptr<BackgroundProgram> start_archive(const SimProcess &sim, const QString &file)
{
    return std::make_unique<BackgroundProgram>(QStringList{QString::fromStdString(build_program("ketran-cli"))} + port_args(sim) +
                                   QStringList{QStringLiteral("archive"), QStringLiteral("modes"),
                                               QStringLiteral("--first"), QStringLiteral("0"),
                                               QStringLiteral("--count"), QStringLiteral("120"),
                                               QStringLiteral("--out"), file});
}

// About 40 ms an entry on the line at 19200 bit/s: some five seconds in all.
constexpr int archive_entries = 120;

int archive_requests(const SimProcess &sim)
{
    int n = 0;
    for (const std::string &line : sim.log_lines())
        n += line.find("\"fc\":65") != std::string::npos;
    return n;
}

// Runs the event loop until the simulator has served `n` archive requests.
bool archive_under_way(const SimProcess &sim, int n = 3)
{
    return wait_until([&] { return archive_requests(sim) >= n; }, 20000);
}

// The entries of the log the simulator served, each once.
std::set<int> served_entries(const SimProcess &sim)
{
    std::set<int> entries;
    for (const std::string &line : sim.log_lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.value(QStringLiteral("fc")).toInt() == 65)
            entries.insert(o.value(QStringLiteral("entry")).toInt());
    }
    return entries;
}

std::set<int> every_entry()
{
    std::set<int> all;
    for (int i = 0; i < archive_entries; ++i)
        all.insert(i);
    return all;
}

QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The archive read the second program met ended whole: exit 0, every entry
// of the range served by the meter, and the file as the same read gives it
// with the line to itself.
void expect_whole_archive(BackgroundProgram &archive, const SimProcess &sim, const QString &file)
{
    EXPECT_EQ(archive.wait(), 0) << archive.err().toStdString();
    EXPECT_TRUE(archive.err().isEmpty()) << archive.err().toStdString();
    EXPECT_EQ(served_entries(sim), every_entry());
    const QString alone = file + QStringLiteral(".alone");
    std::unique_ptr<BackgroundProgram> again = start_archive(sim, alone);
    ASSERT_EQ(again->wait(), 0) << again->err().toStdString();
    EXPECT_GT(contents(alone).count("\r\n"), 1);
    EXPECT_EQ(contents(file), contents(alone));
}

QString comm_of(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

constexpr uid_t nobody = 65534;

// A second ketran-cli on the port of a running archive read is refused at
// once, names the first, and leaves its read alone: every record arrives.
TEST(PortLock, SecondCliIsRefusedWhileTheFirstReadsItsArchive)
{
    SimProcess sim({"--freeze", "--line-baud", "19200"});
    const QString port = QString::fromStdString(sim.link());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("modes.csv"));
    std::unique_ptr<BackgroundProgram> archive = start_archive(sim, file);
    ASSERT_TRUE(archive_under_way(sim));
    for (int i = 0; i < 3; ++i) {
        const CliRun second = run_cli(port_args(sim) << QStringLiteral("identify"));
        EXPECT_EQ(second.code, 2) << second.out.toStdString() << second.err.toStdString();
        EXPECT_EQ(second.err.trimmed(),
                  QStringLiteral("Порт занят другой программой (PID %1, ketran-cli): %2").arg(archive->pid()).arg(port));
        EXPECT_TRUE(second.out.isEmpty());
    }
    ASSERT_LT(archive_requests(sim), archive_entries) << "the archive read ended before the second program ran";
    expect_whole_archive(*archive, sim, file);
    // The port is free again once its holder ended.
    const CliRun after = run_cli(port_args(sim) << QStringLiteral("identify"));
    EXPECT_EQ(after.code, 0) << after.err.toStdString();
}

// The window connected holds the port against ketran-cli, and ketran-cli
// reading an archive holds it against the window; closing frees it, also
// for a user other than root (who passes the tty's exclusive mode).
TEST(PortLock, WindowAndCliRefuseEachOther)
{
    SimProcess sim({"--freeze", "--line-baud", "19200"});
    const QString port = QString::fromStdString(sim.link());
    // Any user may open this line, as the dialout group may a real one.
    ASSERT_EQ(::chmod(sim.link().c_str(), 0666), 0);
    const bool root = ::geteuid() == 0;
    StartedProgram program(sim, {QStringLiteral("--connect")});
    MainWindow &window = program.window();
    ASSERT_TRUE(program.wait_connected());

    const CliRun refused = run_cli(port_args(sim) << QStringLiteral("identify"));
    EXPECT_EQ(refused.code, 2) << refused.err.toStdString();
    EXPECT_EQ(refused.err.trimmed(), QStringLiteral("Порт занят другой программой (PID %1, %2): %3")
                                         .arg(::getpid())
                                         .arg(comm_of(::getpid()), port));
    if (root) {
        const CliRun other_user = run_cli(port_args(sim) << QStringLiteral("identify"), nobody);
        EXPECT_EQ(other_user.code, 2) << other_user.err.toStdString();
        EXPECT_TRUE(other_user.err.startsWith(QStringLiteral("Порт занят другой программой"))) << other_user.err.toStdString();
    }

    // Closed from the bar: the port is free, for every user.
    window.open_close_channel->click();
    ASSERT_EQ(window.status_channel->text(), QStringLiteral("Канал закрыт"));
    const CliRun freed = run_cli(port_args(sim) << QStringLiteral("identify"));
    EXPECT_EQ(freed.code, 0) << freed.err.toStdString();
    if (root) {
        const CliRun other_user = run_cli(port_args(sim) << QStringLiteral("identify"), nobody);
        EXPECT_EQ(other_user.code, 0) << other_user.err.toStdString();
    }

    // ketran-cli first: the window's connect is refused and names it.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("modes.csv"));
    std::unique_ptr<BackgroundProgram> archive = start_archive(sim, file);
    ASSERT_TRUE(archive_under_way(sim));
    window.open_close_channel->click();
    Tab11 *page = window.parametres_prog_tab;
    EXPECT_EQ(find_named<QLabel>(page, "answer_label")->text(),
              QStringLiteral("Порт занят другой программой\n(PID %1, ketran-cli)").arg(archive->pid()));
    EXPECT_EQ(window.open_close_channel->text(), QStringLiteral("Соединение"));
    EXPECT_NE(window.status_channel->text(), QStringLiteral("Канал открыт"));
    EXPECT_FALSE(find_named<QLabel>(page, "access_hint")->isVisibleTo(page));
    save_screenshot(&window, QStringLiteral("port_in_use"));
    ASSERT_LT(archive_requests(sim), archive_entries) << "the archive read ended before the window tried";
    expect_whole_archive(*archive, sim, file);

    // Free again: the window connects.
    window.open_close_channel->click();
    EXPECT_TRUE(program.wait_connected());
}

// Busy loops while alive, two for every core, at the programs' own
// priority: a machine kept busy, where an answer may come later than the
// line alone would make it.
class BusyMachine {
public:
    BusyMachine()
    {
        const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (;;)
                    asm volatile("" ::: "memory");
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> pids_;
};

// scan --timeout: a meter that answers 60 ms late is found, and one 120 ms
// late, which the search's own wait would miss, too. Each is the one address
// searched: no later probe follows that could hear its late answer.
TEST(Scan, WaitsAsLongAsTheTimeoutSays)
{
    for (const char *delay : {"60", "120"}) {
        SimProcess sim({"--freeze", "--delay-ms", delay});
        const CliRun r = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()),
                                  QStringLiteral("--timeout"), QStringLiteral("0.2"), QStringLiteral("--format"),
                                  QStringLiteral("csv"), QStringLiteral("scan"), QStringLiteral("--bauds"),
                                  QStringLiteral("19200"), QStringLiteral("--addresses"), QStringLiteral("1-1")});
        EXPECT_EQ(r.code, 0) << delay << " ms: " << r.err.toStdString();
        const QStringList lines = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << delay << " ms: " << r.out.toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1;19200;"))) << lines[1].toStdString();
    }
}

// A line of three devices scanned ten times over on a busy machine, with
// the search's own wait: every scan finds all three.
TEST(Scan, FindsEveryDeviceEveryTimeOnABusyMachine)
{
    SimProcess sim({"--bus", "5:19200,12:9600", "--foreign", "17:19200", "--freeze"});
    BusyMachine busy;
    for (int i = 0; i < 10; ++i) {
        const CliRun r = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--format"),
                               QStringLiteral("csv"), QStringLiteral("scan"), QStringLiteral("--bauds"),
                               QStringLiteral("9600,19200"), QStringLiteral("--addresses"), QStringLiteral("5-17")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        QStringList found;
        for (const QString &line : r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1))
            found << line.section(QLatin1Char(';'), 0, 1);
        found.sort();
        EXPECT_EQ(found, (QStringList{QStringLiteral("12;9600"), QStringLiteral("17;19200"), QStringLiteral("5;19200")}))
            << "scan " << i << ": " << r.out.toStdString() << r.err.toStdString();
    }
}

}  // namespace
