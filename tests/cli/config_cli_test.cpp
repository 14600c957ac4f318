// ketran-cli config save|diff|load as a user runs it (the real binary on the
// real device link library) against ketran-sim. What the meters hold is taken
// from the simulators' register images (--dump) and request logs, never from
// our own decoding.
#include "sim_fixture.h"
#include "sim_log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>


namespace {

// Every scripted run ends up here: the exit code and both output streams, decoded as UTF-8, so a
// test can check messages and codes together.
struct CliRun {
    int code = -1;
    QString out, err;
};

CliRun run_cli(const QStringList &args, int timeout_ms = 60000)
{
    CliRun r;
    QProcess p;
    // Running from the root directory means file arguments have to be absolute; the tests build
    // them from the fixture's temporary directory.
    p.setWorkingDirectory(QStringLiteral("/"));
    // With the null device as input the program has no terminal to ask on, which is the case the
    // load without --yes relies on. Questions are tested through run_on_terminal instead.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QString::fromStdString(build_program("ketran-cli")), args);
    // EXPECT rather than ASSERT, here and in the other helpers that return a value: a googletest
    // ASSERT leaves the function with a plain return, so it compiles only in void functions.
    EXPECT_TRUE(p.waitForFinished(timeout_ms)) << args.join(' ').toStdString();
    // A crash becomes -2, which cannot be mistaken for an exit code the tests expect (0, 1, 4 or
    // 6).
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList link_args(const SimProcess &sim)
{
    // Keep --attempts and its value last: EveryCommandPrintsJsonLines finds where the command
    // itself begins by skipping two places from --attempts. The short timeout and two attempts
    // also bound the wait when a meter falls silent.
    return {QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--timeout"),
            QStringLiteral("0.2"),    QStringLiteral("--attempts"),       QStringLiteral("2")};
}

// The simulator's holding registers as it left them: protocol address → value.
std::map<int, unsigned> read_dump(const QString &path)
{
    // Pairs are read until the end of the file or the first text that is not a number. A dump that
    // cannot be opened gives an empty map, which SetUp rejects for meter A.
    std::map<int, unsigned> image;
    std::ifstream in(path.toStdString());
    int addr = 0;
    unsigned value = 0;
    while (in >> addr >> value)
        image[addr] = value;
    return image;
}

unsigned at(const std::map<int, unsigned> &image, int addr)
{
    // A register the dump does not list counts as 0. The lookup uses find because operator[] would
    // insert the address and does not work on a const map.
    const auto it = image.find(addr);
    return it == image.end() ? 0 : it->second;
}

QJsonObject load_json(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    // Text that does not parse gives an empty object, not an error, so callers must check that
    // what they expect is there, as the entry count check does after the load.
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Settings that meter B holds differently from meter A, in the order the
// pages write them: universal output 0 (frequency type: Fmax, pulse
// constant, Qвп), current output 1 (filter coefficient, then the range),
// dose preset 2, the archiving period, channel 2's scan range and К1,
// channel 1 (clamp-on: viscosity before roughness; upper filter before the
// lower one), the RTS delay.
struct Different {
    // The six-digit register number, which is the protocol address plus 400001: reference 449915
    // is address 49914 in the dumps and request logs.
    int reference;
    // One word holds a code, two words hold a float; other_values picks the way to change the
    // value by this.
    int width;    // words
    int choices;  // codes 0 … choices-1; 0 for a float
};
// The order is part of the expectations, not just the set: written references are compared with it
// one by one. Adding or moving an entry also affects the test where the meter falls silent, which
// expects the sixth entry to be dose 2, and the terminal test, whose question has the number 15
// written out.
const std::vector<Different> differences = {
    {450177, 2, 0}, {449153, 2, 0},  {449171, 2, 0},   {400383, 1, 256}, {400379, 1, 3},
    {449915, 2, 0}, {416388, 1, 21}, {400348, 1, 46},  {400352, 1, 46},  {449787, 2, 0},
    {449285, 2, 0}, {449287, 2, 0},  {400124, 1, 121}, {400123, 1, 121}, {400003, 1, 256},
};

// Options that start meter B with A's values changed at `differences`: codes
// to the next code, floats by their lowest mantissa bit.
std::vector<std::string> other_values(const std::map<int, unsigned> &a)
{
    std::vector<std::string> args;
    for (const Different &d : differences) {
        const int addr = d.reference - 400001;
        std::string words;
        // The remainder keeps the new code in range and still different from the old one: with 3
        // choices, code 2 becomes 0, and with 256, 255 becomes 0. Only one-word entries get here,
        // so choices is not zero.
        if (d.width == 1)
            words = std::to_string((at(a, addr) + 1) % unsigned(d.choices));
        else
            words = std::to_string(at(a, addr)) + "," + std::to_string(at(a, addr + 1) ^ 1u);
        args.push_back("--set");
        // Gives arguments such as 400379=0 for a code, or 449915=16256,1 for a float that was 1.0
        // (words 16256 and 0). The change is tiny, so the load must notice a difference of a
        // single bit.
        args.push_back(std::to_string(d.reference) + "=" + words);
    }
    return args;
}

// Output that must be JSON Lines: each line one whole JSON object. A line
// that is not fails the test.
std::vector<QJsonObject> json_lines(const QString &out)
{
    std::vector<QJsonObject> objects;
    // A last line without its newline counts as cut off. Empty output passes here, so tests that
    // need lines check the count themselves.
    EXPECT_TRUE(out.isEmpty() || out.endsWith(QLatin1Char('\n'))) << out.toStdString();
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(d.isObject()) << line.toStdString();
        // A bad line still adds an (empty) object, so the positions of the later lines stay right
        // while the failure is reported.
        objects.push_back(d.object());
    }
    return objects;
}

std::vector<int> written_references(const SimProcess &sim)
{
    std::vector<int> refs;
    // The log holds protocol addresses; adding 400001 turns them back into the references used in
    // `differences`, so 49914 becomes 449915. Log order is kept, which lets the tests check the
    // order of writing.
    for (const LoggedRequest &w : writes_since(sim))
        refs.push_back(w.addr + 400001);
    return refs;
}

std::vector<int> expected_order(std::size_t n)
{
    std::vector<int> refs;
    // Stops at the end of the list if n is larger. For n = 5 the result is 450177, 449153, 449171,
    // 400383, 400379.
    for (std::size_t i = 0; i < n && i < differences.size(); ++i)
        refs.push_back(differences[i].reference);
    return refs;
}

// Runs ketran-cli on a pseudo-terminal, as an engineer at a terminal does,
// answering its question with `answer`. The exit code, and all it showed.
struct TerminalRun {
    // Stays -1 if the terminal could not be created; -2 means the program was ended by a signal.
    int code = -1;
    // Standard output and standard error arrive mixed, as on a real screen, along with whatever
    // the terminal echoes, so tests search it for fragments instead of comparing it whole.
    std::string screen;
};

TerminalRun run_on_terminal(const QStringList &args, const std::string &answer)
{
    TerminalRun r;
    std::vector<std::string> argv_s{build_program("ketran-cli")};
    for (const QString &a : args)
        argv_s.push_back(a.toStdString());
    // Pointers are taken only after argv_s is complete, because its growth would move the strings
    // and leave them dangling. argv_s must also outlive the execv call.
    std::vector<char *> argv;
    for (std::string &a : argv_s)
        argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int master = -1;
    // The child gets the new terminal as its input, output and error output, so ketran-cli sees a
    // terminal and asks its question. The parent talks to it through `master`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return r;
    // If execv returns, it has failed; _exit then ends the child at once, without running the test
    // program's exit handlers or flushing its copied buffers a second time. The test sees code
    // 127.
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // Waiting in steps of 200 ms lets the loop look at the deadline even when the program
        // prints nothing.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // the program ended: its side of the terminal closed
        r.screen.append(buf, std::size_t(n));
        // The whole screen is searched, not just the last piece, because the question may be split
        // between two reads. The flag is needed since the question stays in `screen` and would
        // otherwise be answered again with each later piece.
        if (!answered && r.screen.find("(да/нет): ") != std::string::npos) {
            const std::string line = answer + "\n";
            EXPECT_EQ(::write(master, line.data(), line.size()), ssize_t(line.size()));
            answered = true;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return r;
}

// Each test starts with a fresh temporary directory, a configuration saved from a meter A of its
// own, and A's registers. Meter A has stopped by the time the test body runs; a test starts the
// simulators it needs, usually a meter B altered by other_values.
class ConfigCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes googletest skip the test body, so the tests can rely on
        // the saved file and on a filled image_a.
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("a.json"));
        const QString dump = dir.filePath(QStringLiteral("a.dump"));
        SimProcess a({"--freeze", "--dump", dump.toStdString()});
        const CliRun saved = run_cli(link_args(a) << QStringLiteral("config") << QStringLiteral("save") << file);
        ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
        EXPECT_TRUE(writes_since(a).empty());  // saving writes nothing
        // The dump is read only after the simulator has stopped, and the same order is kept for
        // meter B.
        a.stop();
        image_a = read_dump(dump);
        ASSERT_FALSE(image_a.empty());
    }

    QTemporaryDir dir;
    // Path of the configuration saved from meter A, the file most tests load or compare.
    QString file;
    // A's registers from the simulator's own dump, so they can show a mistake that saving and
    // loading would both make.
    std::map<int, unsigned> image_a;
};

// The steps share one meter B and build on each other: comparing, the dry run and the unconfirmed
// load must leave it untouched, or the real load would have fewer than the full set of differences
// to write.
TEST_F(ConfigCli, LoadIntoAnotherMeterWritesOnlyDifferencesInWriteOrderAndMakesItEqual)
{
    const QString dump_b = dir.filePath(QStringLiteral("b.dump"));
    std::vector<std::string> args{"--freeze", "--dump", dump_b.toStdString()};
    const std::vector<std::string> values = other_values(image_a);
    args.insert(args.end(), values.begin(), values.end());
    SimProcess b(args);

    const CliRun before = run_cli(link_args(b) << QStringLiteral("config") << QStringLiteral("diff") << file);
    ASSERT_EQ(before.code, 0) << before.err.toStdString();
    // The space after the number matters: without it a count of 150 would also match 15.
    EXPECT_TRUE(before.out.startsWith(QStringLiteral("Различий: %1 ").arg(differences.size())))
        << before.out.toStdString();
    EXPECT_TRUE(writes_since(b).empty());

    // A dry run shows the changes and writes nothing.
    const CliRun dry = run_cli(link_args(b) << QStringLiteral("config") << QStringLiteral("load") << file
                                            << QStringLiteral("--dry-run"));
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.out.contains(QStringLiteral("Изменится настроек: %1").arg(differences.size())));
    EXPECT_TRUE(writes_since(b).empty());

    // Without a terminal and without --yes nothing is written.
    const CliRun unconfirmed = run_cli(link_args(b) << QStringLiteral("config") << QStringLiteral("load") << file);
    EXPECT_EQ(unconfirmed.code, 1);
    EXPECT_TRUE(unconfirmed.err.contains(QStringLiteral("--yes"))) << unconfirmed.err.toStdString();
    EXPECT_TRUE(writes_since(b).empty());

    const CliRun load =
        run_cli(link_args(b) << QStringLiteral("config") << QStringLiteral("load") << file << QStringLiteral("--yes"));
    ASSERT_EQ(load.code, 0) << load.err.toStdString() << load.out.toStdString();
    // Compares the whole list, so a missing, extra, repeated or misplaced write fails.
    EXPECT_EQ(written_references(b), expected_order(differences.size()));
    EXPECT_TRUE(load.out.contains(QStringLiteral("Записано: %1, без изменений: ").arg(differences.size())))
        << load.out.toStdString();

    const CliRun after = run_cli(link_args(b) << QStringLiteral("config") << QStringLiteral("diff") << file);
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.out, QStringLiteral("Различий нет\n"));

    b.stop();
    const std::map<int, unsigned> image_b = read_dump(dump_b);
    const QJsonArray entries = load_json(file).value(QStringLiteral("entries")).toArray();
    // Without a lower limit an empty or unreadable file would skip the loop below and the test
    // would pass having compared nothing.
    ASSERT_GT(entries.size(), 200);
    for (const QJsonValue &v : entries) {
        const QJsonObject e = v.toObject();
        const int addr = e.value(QStringLiteral("reference")).toInt() - 400001;
        // An entry covers as many registers as it has words: dose preset 2 at 449915 is checked at
        // addresses 49914 and 49915. Registers that belong to no entry are not compared, since
        // loading does not promise to make them equal.
        for (int i = 0; i < e.value(QStringLiteral("words")).toArray().size(); ++i)
            EXPECT_EQ(at(image_b, addr + i), at(image_a, addr + i))
                << e.value(QStringLiteral("key")).toString().toStdString();
    }
}

TEST_F(ConfigCli, MeterFallingSilentMidLoadListsExactlyTheEntriesWrittenAndExits4)
{
    std::vector<std::string> args{"--freeze", "--silent-after-writes", "5"};
    const std::vector<std::string> values = other_values(image_a);
    args.insert(args.end(), values.begin(), values.end());
    SimProcess b(args);

    // The simulator stops answering after five writes, so the 15 changes must split into 5
    // written, 1 unknown and 9 not written.
    const CliRun load =
        run_cli(link_args(b) << QStringLiteral("--format") << QStringLiteral("json") << QStringLiteral("config")
                             << QStringLiteral("load") << file << QStringLiteral("--yes"));
    EXPECT_EQ(load.code, 4) << load.err.toStdString();
    const std::vector<int> logged = written_references(b);
    EXPECT_EQ(logged, expected_order(5));

    // One object a line: the steps, then the counts (and why the write stopped).
    const std::vector<QJsonObject> lines = json_lines(load.out);
    ASSERT_GE(lines.size(), 2u) << load.out.toStdString();
    const QJsonObject result = lines.back();
    EXPECT_TRUE(result.contains(QStringLiteral("counts"))) << load.out.toStdString();
    std::map<QString, std::vector<int>> by_status;
    // The last line is left out because it holds the counts, not a step. Each status keeps its
    // references in printed order, so the comparisons below check order too.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        by_status[lines[i][QStringLiteral("status")].toString()].push_back(lines[i][QStringLiteral("reference")].toInt());
    EXPECT_EQ(by_status[QStringLiteral("written")], logged);
    // Sent but never answered: the meter may hold it.
    EXPECT_EQ(by_status[QStringLiteral("unknown")], std::vector<int>{differences[5].reference});
    std::vector<int> rest;
    for (std::size_t i = 6; i < differences.size(); ++i)
        rest.push_back(differences[i].reference);
    EXPECT_EQ(by_status[QStringLiteral("not_written")], rest);
    // The reason for stopping must name the setting being written at that moment, the sixth in
    // `differences`.
    EXPECT_TRUE(result.value(QStringLiteral("stopped")).toString().contains(QStringLiteral("Доза 2")))
        << load.out.toStdString();
}

TEST_F(ConfigCli, RefusedFilesPutNothingOnTheLine)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    // The filter coefficient of current output 1 edited to 300 (the meter keeps 0-255).
    QList<QByteArray> lines = good.split('\n');
    for (QByteArray &l : lines)
        if (l.contains("\"current_outputs/kfilter/1\"")) {
            // The 9 is the length of the searched text, so t points at the first character of the
            // value; the part up to the next quote is replaced. This needs the key and its text to
            // be on one line of the saved file.
            const int t = l.indexOf("\"text\": \"") + 9;
            l = l.left(t) + "300" + l.mid(l.indexOf('"', t));
        }
    struct Case {
        const char *name;
        QByteArray content;
        const char *message;
    };
    // Three ways to spoil a good file: a value out of range, a missing closing brace and a higher
    // format version. The replacement works on a copy because replace changes its object and
    // `good` is still needed.
    const Case cases[] = {
        {"out_of_range.json", lines.join('\n'), "Недопустимое значение"},
        {"broken.json", good.left(good.lastIndexOf('}')), "Файл повреждён"},
        {"newer.json", QByteArray(good).replace("\"format_version\": 1", "\"format_version\": 3"), "более новой"},
    };
    // One simulator serves all the cases, and its log has to stay empty until the last one. The
    // channel count case talks to the meter, so it must stay at the end.
    SimProcess c({"--freeze"});
    for (const Case &k : cases) {
        const QString path = dir.filePath(QString::fromLatin1(k.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(k.content);
        // Closing writes the buffered content to disk before the program opens the file.
        out.close();
        // An unconfirmed load also exits with 1. Passing --yes rules that cause out, and the
        // message check shows which refusal it was.
        const CliRun load = run_cli(link_args(c) << QStringLiteral("config") << QStringLiteral("load") << path
                                                 << QStringLiteral("--yes"));
        EXPECT_EQ(load.code, 1) << k.name;
        EXPECT_TRUE(load.err.contains(QString::fromUtf8(k.message))) << k.name << ": " << load.err.toStdString();
        // Not a single request: the file is checked before the link opens.
        EXPECT_TRUE(c.log_lines().empty()) << k.name;
    }

    // A configuration file that cannot be written: refused before the link opens.
    const CliRun save = run_cli(link_args(c) << QStringLiteral("config") << QStringLiteral("save")
                                             << QStringLiteral("/nonexistent/c.json"));
    EXPECT_EQ(save.code, 1);
    EXPECT_EQ(save.err, QStringLiteral("Нет папки /nonexistent\n"));
    EXPECT_TRUE(c.log_lines().empty());

    // A file from a meter with another channel count is refused unless parts are chosen.
    const QString foreign = dir.filePath(QStringLiteral("foreign.json"));
    QFile ff(foreign);
    ASSERT_TRUE(ff.open(QIODevice::WriteOnly));
    ff.write(QByteArray(good).replace("\"channels\": 4", "\"channels\": 3"));
    ff.close();
    const CliRun refused = run_cli(link_args(c) << QStringLiteral("config") << QStringLiteral("load") << foreign
                                                << QStringLiteral("--yes"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("число каналов: в файле 3, в приборе 4")))
        << refused.err.toStdString();
    // Only writes are ruled out here: the meter has to be asked for its channel count before the
    // two numbers can be compared.
    EXPECT_TRUE(writes_since(c).empty());
}

TEST_F(ConfigCli, OnATerminalTheLoadAsksFirst)
{
    const std::vector<std::string> values = other_values(image_a);
    std::vector<std::string> args{"--freeze"};
    args.insert(args.end(), values.begin(), values.end());
    SimProcess b(args);
    // No --yes, so the load has to ask. The same arguments serve both runs.
    const QStringList load = link_args(b) << QStringLiteral("config") << QStringLiteral("load") << file;

    const TerminalRun declined = run_on_terminal(load, "нет");
    EXPECT_EQ(declined.code, 1) << declined.screen;
    // The 15 is the size of `differences` written out; change both together.
    EXPECT_NE(declined.screen.find("Записать 15 настроек в прибор?"), std::string::npos) << declined.screen;
    EXPECT_NE(declined.screen.find("Запись отменена"), std::string::npos) << declined.screen;
    EXPECT_TRUE(writes_since(b).empty());

    const TerminalRun confirmed = run_on_terminal(load, "да");
    EXPECT_EQ(confirmed.code, 0) << confirmed.screen;
    // The full list is expected because the declined run left every difference in place.
    EXPECT_EQ(written_references(b), expected_order(differences.size()));
}

TEST_F(ConfigCli, TwoFilesCompareWithoutAMeter)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray changed = f.readAll();
    f.close();
    const QString second = dir.filePath(QStringLiteral("b.json"));
    const int at_line = changed.indexOf("\"doser/preset/2\"");
    ASSERT_GE(at_line, 0);
    // The search starts at the key, so it finds the text of this entry and not of an earlier one.
    // Only the text is edited and the entry's words stay as saved, so the expected row depends on
    // the text being read.
    const int t = changed.indexOf("\"text\": \"", at_line) + 9;
    changed = changed.left(t) + "7.5" + changed.mid(changed.indexOf('"', t));
    QFile out(second);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(changed);
    out.close();
    // No link options are given and no meter B is started: both sides come from files.
    const CliRun diff = run_cli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("config"),
                                 QStringLiteral("diff"), file, second});
    ASSERT_EQ(diff.code, 0) << diff.err.toStdString();
    const std::vector<QJsonObject> rows = json_lines(diff.out);
    ASSERT_EQ(rows.size(), 1u) << diff.out.toStdString();
    EXPECT_EQ(rows[0][QStringLiteral("key")].toString(), QStringLiteral("doser/preset/2"));
    // The file says 7.5 but the row shows 7.500, so the value is parsed and printed in the
    // setting's own format, not copied as text.
    EXPECT_EQ(rows[0][QStringLiteral("second")].toString(), QStringLiteral("7.500"));
}

}  // namespace

namespace {

// --format json: whatever the command, each line of stdout is one whole JSON
// object (JSON Lines). config diff --exit-code tells a drift by its exit
// code; the CSV of config diff and config load has a fixed header.
TEST_F(ConfigCli, EveryCommandPrintsJsonLines)
{
    const std::vector<std::string> values = other_values(image_a);
    std::vector<std::string> args{"--freeze"};
    args.insert(args.end(), values.begin(), values.end());
    SimProcess b(args);
    const QString second = dir.filePath(QStringLiteral("b.json"));
    const QStringList json = QStringList{QStringLiteral("--format"), QStringLiteral("json")} + link_args(b);
    auto with = [](const QStringList &head, const QStringList &tail) { return head + tail; };

    const CliRun drift = run_cli(with(link_args(b), {QStringLiteral("config"), QStringLiteral("diff"), file,
                                                     QStringLiteral("--exit-code")}));
    // Code 6 needs --exit-code; the same comparison without it exits with 0, as the commands below
    // expect.
    EXPECT_EQ(drift.code, 6) << drift.err.toStdString();

    // The order matters, since all the commands share meter B. `second` is saved while B still has
    // its own values, the comparisons and the dry run come next, and the real load is last because
    // it removes the differences.
    const std::vector<QStringList> commands = {
        with(json, {QStringLiteral("identify")}),
        with(json, {QStringLiteral("read")}),
        with(json, {QStringLiteral("clock")}),
        with(json, {QStringLiteral("clock"), QStringLiteral("--set"), QStringLiteral("01/02/25 10:20:30")}),
        with(json, {QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("19200"),
                    QStringLiteral("--addresses"), QStringLiteral("1-2")}),
        with(json, {QStringLiteral("archive"), QStringLiteral("modes"), QStringLiteral("--first"), QStringLiteral("0"),
                    QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--out"),
                    dir.filePath(QStringLiteral("modes.csv"))}),
        with(json, {QStringLiteral("config"), QStringLiteral("save"), second}),
        with(json, {QStringLiteral("config"), QStringLiteral("diff"), file}),
        {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("config"), QStringLiteral("diff"), file,
         second},
        with(json, {QStringLiteral("config"), QStringLiteral("load"), file, QStringLiteral("--dry-run")}),
        with(json, {QStringLiteral("config"), QStringLiteral("load"), file, QStringLiteral("--yes")}),
    };
    std::map<QString, std::vector<QJsonObject>> printed;
    for (const QStringList &c : commands) {
        SCOPED_TRACE(c.join(' ').toStdString());
        const CliRun r = run_cli(c);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        const std::vector<QJsonObject> lines = json_lines(r.out);
        EXPECT_FALSE(lines.empty());
        // The key is the command without its format and link options, such as "config diff" and
        // the file name. The comparison of two files has no --attempts: indexOf gives -1, the key
        // starts at position 1 with "json", and so it does not clash with the comparison against
        // the meter.
        printed[c.mid(c.indexOf(QStringLiteral("--attempts")) + 2).join(' ')] = lines;
    }
    // The saved file's entries, the differences from the meter one a line.
    const auto saved = printed[QStringLiteral("config save ") + second];
    ASSERT_EQ(saved.size(), 1u);
    // Whole objects are compared, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(saved[0], (QJsonObject{{QStringLiteral("saved"), load_json(second).value(QStringLiteral("entries")).toArray().size()},
                                     {QStringLiteral("file"), second}}));
    // The archive: the lines the file holds, of the records read.
    const QString modes = dir.filePath(QStringLiteral("modes.csv"));
    const auto archive = printed[QStringLiteral("archive modes --first 0 --count 3 --out ") + modes];
    ASSERT_EQ(archive.size(), 1u);
    QFile modes_file(modes);
    ASSERT_TRUE(modes_file.open(QIODevice::ReadOnly));
    // One line end belongs to the CSV header, hence the minus 1: a file with four line ends holds
    // 3 saved records.
    EXPECT_EQ(archive[0], (QJsonObject{{QStringLiteral("saved"), modes_file.readAll().count("\r\n") - 1},
                                       {QStringLiteral("read"), 3},
                                       {QStringLiteral("file"), modes},
                                       {QStringLiteral("complete"), true}}));
    EXPECT_EQ(printed[QStringLiteral("config diff ") + file].size(), differences.size());
    EXPECT_EQ(printed[QStringLiteral("config load ") + file + QStringLiteral(" --dry-run")].size(),
              differences.size() + 1);  // and the counts

    // The meter now holds the file: no drift.
    const CliRun none = run_cli(with(link_args(b), {QStringLiteral("config"), QStringLiteral("diff"), file,
                                                    QStringLiteral("--exit-code")}));
    EXPECT_EQ(none.code, 0) << none.err.toStdString();
    EXPECT_EQ(none.out, QStringLiteral("Различий нет\n"));

    // CSV: a fixed header, whatever the files are called; config load too.
    const QStringList csv{QStringLiteral("--format"), QStringLiteral("csv")};
    const CliRun diff = run_cli(with(csv, {QStringLiteral("config"), QStringLiteral("diff"), file, second}));
    EXPECT_EQ(diff.code, 0) << diff.err.toStdString();
    QStringList rows = diff.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // `second` still holds B's earlier values although the meter has changed since, so the two
    // files differ in all 15 settings: 16 rows with the header.
    ASSERT_EQ(rows.size(), qsizetype(differences.size()) + 1) << diff.out.toStdString();
    EXPECT_EQ(rows[0], QStringLiteral("key;page;group;caption;first;second"));
    // Loading `second` would now undo the earlier load, so the dry run lists the same 15 settings
    // with the values the other way round.
    const CliRun dry = run_cli(with(csv + link_args(b), {QStringLiteral("config"), QStringLiteral("load"), second,
                                                         QStringLiteral("--dry-run")}));
    EXPECT_EQ(dry.code, 0) << dry.err.toStdString();
    rows = dry.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), qsizetype(differences.size()) + 1) << dry.out.toStdString();
    EXPECT_EQ(rows[0], QStringLiteral("key;page;group;caption;reference;status;file;meter;reason"));
    // Column 4, counted from 0, is the reference in the header above. Row 1 goes with
    // differences[0], so this also checks that the dry run lists changes in the order they would
    // be written.
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].split(QLatin1Char(';')).value(4), QString::number(differences[std::size_t(i - 1)].reference));
    // A lower limit, not an exact count, because the clock setting among the commands may add
    // writes of its own.
    EXPECT_TRUE(writes_since(b).size() >= differences.size());
}

}  // namespace
