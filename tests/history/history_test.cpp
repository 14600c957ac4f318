// The archive history against ketran-sim, on SQLite and on a real PostgreSQL
// server (a throwaway cluster the test starts itself): the same test bodies
// for both. The window is started through the program's own start-up with
// --history; ketran-cli runs as a child process. What the store must hold is
// taken from what the simulator answered (the lines the window saved).
#include "history/store.h"
#include "history/writer.h"
#include "pages/archives/archives.h"
#include "history_backend.h"
#include "history_label.h"
#include "run_tool.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>


namespace {

struct CliRun {
    int code = -1;
    QString out, err;
};

// fork and exec (run_tool.h), not QProcess: the test program has threads of
// its own by then, and under ThreadSanitizer QProcess's child dies of that.
CliRun run_cli(const QStringList &args)
{
    const ProgramRun p = run_program(QStringList{QString::fromStdString(build_program("ketran-cli"))} + args,
                                     QStringLiteral("/"));
    CliRun r;
    r.code = p.code;
    r.out = QString::fromUtf8(p.out);
    r.err = QString::fromUtf8(p.err);
    return r;
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class History : public HistoryBackendTest {
protected:
    std::unique_ptr<history::Store> open_store()
    {
        QString error;
        auto store = history::Store::open(location_, &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }
};

Tab4 *archives_page(StartedProgram &program)
{
    program.window().notebook->setCurrentIndex(Tab4::page_index);
    return program.window().archives_tab;
}

// The time of the meter's last hourly record, as "Получить" shows it.
int64_t last_hourly(Tab4 *page)
{
    find_named<QPushButton>(page, QStringLiteral("read_perid_archivation_nofree"))->click();
    EXPECT_TRUE(
        wait_until([&] { return page->textvariable_time_last_write.get() != QStringLiteral("01/01/70 00:00:00"); }));
    return datetime_text_to_unix(page->textvariable_time_last_write.get()).value_or(0);
}

// Waits for the note of the history; the first read stored from a port asks
// for the meter's label, answered with `label` (or the label offered).
void wait_for_note(Tab4 *page, const QString &label = QString())
{
    auto *note = find_named<QLabel>(page, QStringLiteral("history_note"));
    EXPECT_TRUE(wait_until([&] { return (note && note->isVisible()) || history_label_dialog(); }, 15000));
    if (history_label_dialog())
        EXPECT_TRUE(answer_history_label(label));
    EXPECT_TRUE(wait_until([&] { return note && note->isVisible(); }, 15000));
}

// Reads the hourly archive from..to on the window and waits for the note of
// the history; returns the saved lines of the read.
std::vector<QStringList> read_hourly(Tab4 *page, int64_t from, int64_t to, const QString &label = QString())
{
    page->textvariable_date_from = unix_to_datetime_text(from);
    page->textvariable_date_to = unix_to_datetime_text(to);
    find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
    EXPECT_TRUE(wait_until(
        [&] { return find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->isEnabled(); }, 30000));
    wait_for_note(page, label);
    return page->data_archive02;
}

QString note_text(Tab4 *page)
{
    auto *note = find_named<QLabel>(page, QStringLiteral("history_note"));
    return note ? note->text() : QString();
}

std::set<QString> times_of(const std::vector<QStringList> &lines)
{
    std::set<QString> t;
    for (const QStringList &l : lines)
        t.insert(l.value(1));
    return t;
}

// Reading the same day twice and an overlapping range keeps each record
// once; a record the meter later answers differently is kept as a conflict
// beside the first version and the page names its line.
TEST_P(History, WindowReadsKeepEachRecordOnceAndShowConflicts)
{
    int64_t day = 0;
    std::set<QString> expected;
    std::vector<QStringList> first_read;
    QString meter_name, history;
    {
        SimProcess sim({"--freeze"});
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        meter_name = program.window().parametres_prog_tab->answer_parsed.trimmed();
        history = QStringLiteral("История «%1 @ 1»").arg(meter_name);
        Tab4 *page = archives_page(program);
        day = (last_hourly(page) / 86400 - 2) * 86400;

        first_read = read_hourly(page, day, day + 24 * 3600);
        ASSERT_GE(first_read.size(), 21u);
        expected = times_of(first_read);
        EXPECT_EQ(note_text(page), history + QStringLiteral(": новых записей %1, уже были 0").arg(expected.size()));

        const auto again = read_hourly(page, day, day + 24 * 3600);
        EXPECT_EQ(note_text(page), history + QStringLiteral(": новых записей 0, уже были %1").arg(expected.size()));

        // Noon to noon of the next day: half of it is there already.
        const auto overlap = read_hourly(page, day + 12 * 3600, day + 36 * 3600);
        std::size_t known = 0;
        for (const QString &t : times_of(overlap))
            known += expected.count(t);
        EXPECT_EQ(note_text(page),
                  history + QStringLiteral(": новых записей %1, уже были %2").arg(overlap.size() - known).arg(known));
        for (const QString &t : times_of(overlap))
            expected.insert(t);
    }
    auto store = open_store();
    ASSERT_TRUE(store);
    QString error;
    const auto meters = store->meters(&error);
    ASSERT_EQ(meters.size(), 1u) << error.toStdString();
    EXPECT_EQ(meters[0].name, meter_name);
    EXPECT_EQ(meters[0].label, meter_name + QStringLiteral(" @ 1"));
    EXPECT_EQ(meters[0].address, 1);
    const auto stored = store->records(meters[0], 0, day - 86400, day + 3 * 86400, &error);
    ASSERT_EQ(stored.size(), expected.size()) << error.toStdString();
    std::set<QString> stored_times;
    for (const auto &r : stored)
        stored_times.insert(r.cells.value(0));
    EXPECT_EQ(stored_times, expected);
    // The first read's lines are what the store holds (line number aside).
    for (const QStringList &line : first_read) {
        const int64_t t = *datetime_text_to_unix(line.value(1));
        const auto one = store->records(meters[0], 0, t, t, &error);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].cells, line.mid(1));
    }
    // A day's totals are the sums of the hourly volumes the window showed.
    double plus = 0;
    for (const QStringList &line : first_read)
        plus += line.value(4).toDouble();
    const auto totals =
        store->totals(meters[0], 0, 1, QDateTime::fromSecsSinceEpoch(day, Qt::UTC),
                      QDateTime::fromSecsSinceEpoch(day + 86400, Qt::UTC), history::Period::day, &error);
    ASSERT_EQ(totals.size(), 1u) << error.toStdString();
    EXPECT_EQ(totals[0].records, int(first_read.size()));
    EXPECT_DOUBLE_EQ(totals[0].volume_plus, plus);
    store.reset();

    // The meter now answers the sixth record of the day with another volume. It
    // is on another port now (a new simulator): the engineer names it as before.
    const QStringList changed = first_read.at(5);
    const int64_t changed_time = *datetime_text_to_unix(changed.value(1));
    {
        SimProcess sim({"--freeze", "--alter-record", "0:" + std::to_string(changed_time)});
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        for (int pass = 0; pass < 2; ++pass) {
            const auto lines = read_hourly(page, day, day + 24 * 3600, meter_name + QStringLiteral(" @ 1"));
            EXPECT_EQ(note_text(page), history + QStringLiteral(": новых записей 0, уже были %1. Расхождение с историей: "
                                                      "записи № %2 прочитаны иначе, чем сохранены ранее "
                                                      "(сохранены обе версии)")
                                           .arg(lines.size() - 1)
                                           .arg(changed.value(0)));
        }
        save_screenshot(&program.window(), QStringLiteral("history-conflict"));
    }
    store = open_store();
    ASSERT_TRUE(store);
    const auto kept = store->records(meters[0], 0, changed_time, changed_time, &error);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].cells, changed.mid(1));  // the first version stays
    const auto conflicts = store->conflicts(meters[0], 0, day, day + 86400, &error);
    ASSERT_EQ(conflicts.size(), 1u) << error.toStdString();  // read twice, kept once
    EXPECT_EQ(conflicts[0].stored.key, changed_time);
    EXPECT_EQ(conflicts[0].cells.mid(0, 3), changed.mid(1, 3));
    EXPECT_NE(conflicts[0].cells.value(3), changed.value(4));  // channel 1 forward volume
    EXPECT_NEAR(conflicts[0].cells.value(3).toDouble(), changed.value(4).toDouble() + 1.0, 1e-3);
    EXPECT_EQ(store->records(meters[0], 0, day - 86400, day + 3 * 86400, &error).size(), expected.size());
}

// ketran-cli archive --history stores what it reads, and history export
// writes the bytes the window's "Сохранить архив" writes for the same range.
TEST_P(History, CliStoresAndExportsTheWindowsFile)
{
    SimProcess sim({"--freeze"});
    const QString window_file = dir_.filePath(QStringLiteral("window.csv"));
    int64_t day = 0;
    std::vector<QStringList> window_lines;
    {
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        day = (last_hourly(page) / 86400 - 3) * 86400;
        window_lines = read_hourly(page, day, day + 24 * 3600);
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString link = QString::fromStdString(sim.link());
    // The next day through ketran-cli, overlapping the window's day by six hours.
    const CliRun read =
        run_cli({QStringLiteral("--port"), link, QStringLiteral("--history"), location_, QStringLiteral("archive"),
                 QStringLiteral("hourly"), QStringLiteral("--from"), unix_to_datetime_text(day + 18 * 3600),
                 QStringLiteral("--to"), unix_to_datetime_text(day + 47 * 3600), QStringLiteral("--out"),
                 dir_.filePath(QStringLiteral("cli.csv")), QStringLiteral("--history")});
    ASSERT_EQ(read.code, 0) << read.err.toStdString();
    EXPECT_TRUE(read.err.isEmpty()) << read.err.toStdString();

    const QString exported = dir_.filePath(QStringLiteral("export.csv"));
    const CliRun ex =
        run_cli({QStringLiteral("--history"), location_, QStringLiteral("history"), QStringLiteral("export"),
                 QStringLiteral("hourly"), QStringLiteral("--from"), unix_to_datetime_text(day), QStringLiteral("--to"),
                 unix_to_datetime_text(day + 24 * 3600), QStringLiteral("--out"), exported});
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    const QByteArray window_bytes = file_bytes(window_file);
    EXPECT_GE(window_bytes.count("\r\n"), 22);
    EXPECT_EQ(file_bytes(exported), window_bytes);

    // Each record once: the window's day and the CLI's 30 hours, 6 shared.
    auto store = open_store();
    ASSERT_TRUE(store);
    QString error;
    const auto meters = store->meters(&error);
    ASSERT_EQ(meters.size(), 1u);
    std::set<QString> expected = times_of(window_lines);
    const QStringList cli_lines = QString::fromUtf8(file_bytes(dir_.filePath(QStringLiteral("cli.csv"))))
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                      .mid(1);
    ASSERT_GE(cli_lines.size(), 25);
    for (const QString &l : cli_lines)
        expected.insert(l.split(QLatin1Char(';')).value(1));
    EXPECT_EQ(store->records(meters[0], 0, day - 86400, day + 3 * 86400, &error).size(), expected.size());
}

// The logs are kept by entry number: the failure log read by the window and
// exported from the history gives the same file.
TEST_P(History, LogExportIsTheWindowsFile)
{
    SimProcess sim({"--freeze"});
    const QString window_file = dir_.filePath(QStringLiteral("failures.csv"));
    {
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        find_named<QTabWidget>(page, QStringLiteral("notebook_archive"))->setCurrentIndex(archives::failures);
        page->textvariable_first_entry = QStringLiteral("5");
        page->textvariable_amount_archive_reject = QStringLiteral("40");
        find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
        ASSERT_TRUE(wait_until(
            [&] { return find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->isEnabled(); },
            30000));
        wait_for_note(page);
        EXPECT_TRUE(note_text(page).contains(QStringLiteral("»: новых записей %1,").arg(page->data_archive13.size())))
            << note_text(page).toStdString();
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString exported = dir_.filePath(QStringLiteral("export.csv"));
    const CliRun ex = run_cli({QStringLiteral("--history"), location_, QStringLiteral("--address"), QStringLiteral("1"),
                               QStringLiteral("history"), QStringLiteral("export"), QStringLiteral("failures"),
                               QStringLiteral("--first"), QStringLiteral("5"), QStringLiteral("--count"),
                               QStringLiteral("40"), QStringLiteral("--out"), exported});
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    const QByteArray window_bytes = file_bytes(window_file);
    EXPECT_GE(window_bytes.count("\r\n"), 5);
    EXPECT_EQ(file_bytes(exported), window_bytes);
}

// A store's location as messages show it never holds the password; a wrong
// password is refused without showing it; a newer schema is refused.
TEST_P(History, OpeningChecksPasswordAndSchema)
{
    if (GetParam() == Backend::postgresql) {
        PgServer &pg = PgServer::shared();
        const QString name = location_.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
        const QString with_password = pg.url(name, QStringLiteral("wrong-pw-123"));
        EXPECT_FALSE(history::Store::display_location(with_password).contains(QStringLiteral("wrong-pw-123")));
        qunsetenv("PGPASSWORD");
        QString error;
        EXPECT_FALSE(history::Store::open(with_password, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QStringLiteral("wrong-pw-123"))) << error.toStdString();
        EXPECT_TRUE(history::Store::open(pg.url(name, PgServer::password), &error)) << error.toStdString();
        qputenv("PGPASSWORD", PgServer::password.toUtf8());
    }
    {
        auto store = open_store();
        ASSERT_TRUE(store);
    }
    // A program of a later version moved the schema on: this one refuses it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == Backend::postgresql ? QStringLiteral("QPSQL")
                                                                                      : QStringLiteral("QSQLITE"),
                                                    QStringLiteral("schema-bump"));
        if (GetParam() == Backend::postgresql) {
            const QString name = location_.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
            db.setHostName(location_.section(QStringLiteral("host="), 1));
            db.setPort(location_.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toInt());
            db.setUserName(QStringLiteral("ketran"));
            db.setPassword(PgServer::password);
            db.setDatabaseName(name);
        } else {
            db.setDatabaseName(location_);
        }
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (99)")));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-bump"));
    QString error;
    EXPECT_FALSE(history::Store::open(location_, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("более новой версией"))) << error.toStdString();
}

// A history that cannot be written costs nothing else: the table, the
// window's save and ketran-cli's file are there, and one line says so.
TEST(HistoryFailure, ReadAndFileSurviveAStoreThatCannotBeWritten)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString location = blocker + QStringLiteral("/history.sqlite");
    SimProcess sim({"--freeze"});
    const QString window_file = dir.filePath(QStringLiteral("window.csv"));
    int64_t day = 0;
    {
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        day = (last_hourly(page) / 86400 - 2) * 86400;
        const auto lines = read_hourly(page, day, day + 24 * 3600);
        EXPECT_GE(lines.size(), 21u);
        const QString note = note_text(page);
        EXPECT_TRUE(note.startsWith(QStringLiteral("История не сохранена: "))) << note.toStdString();
        EXPECT_FALSE(note.contains(QLatin1Char('\n')));
        save_screenshot(&program.window(), QStringLiteral("history-failed"));
        EXPECT_EQ(find_named<QLabel>(page, QStringLiteral("textvariable_progress"))->text(),
                  QStringLiteral("Чтение завершено"));
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString cli_file = dir.filePath(QStringLiteral("cli.csv"));
    const CliRun read =
        run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--history"), location,
                 QStringLiteral("archive"), QStringLiteral("hourly"), QStringLiteral("--from"),
                 unix_to_datetime_text(day), QStringLiteral("--to"), unix_to_datetime_text(day + 24 * 3600),
                 QStringLiteral("--out"), cli_file});
    // A history named before the command is where archive stores, without --history after it.
    EXPECT_EQ(read.code, 5);
    EXPECT_EQ(read.err.count(QLatin1Char('\n')), 1) << read.err.toStdString();
    EXPECT_TRUE(read.err.startsWith(QStringLiteral("История не сохранена"))) << read.err.toStdString();
    EXPECT_EQ(file_bytes(cli_file), file_bytes(window_file));
}

// The hourly archive of [from, to] read by ketran-cli into `out`, stored in
// the history at `location` (under --meter `label` when given).
CliRun cli_archive(const SimProcess &sim, const QString &location, int64_t from, int64_t to, const QString &out,
                   const QString &label = QString())
{
    QStringList args{QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--history"),
                     location, QStringLiteral("archive"), QStringLiteral("hourly"), QStringLiteral("--from"),
                     unix_to_datetime_text(from), QStringLiteral("--to"), unix_to_datetime_text(to),
                     QStringLiteral("--out"), out};
    if (!label.isEmpty())
        args << QStringLiteral("--meter") << label;
    return run_cli(args);
}

CliRun cli_export(const QString &location, int64_t from, int64_t to, const QString &out,
                  const QString &label = QString())
{
    QStringList args{QStringLiteral("--history"), location,     QStringLiteral("history"),
                     QStringLiteral("export"),    QStringLiteral("hourly"), QStringLiteral("--from"),
                     unix_to_datetime_text(from), QStringLiteral("--to"), unix_to_datetime_text(to),
                     QStringLiteral("--out"),     out};
    if (!label.isEmpty())
        args << QStringLiteral("--meter") << label;
    return run_cli(args);
}

// The simulator's last hourly record time, through ketran-cli's read of the
// newest day: a day fully in the past is two days before it.
int64_t sim_day(const SimProcess &sim, const QString &scratch)
{
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    const CliRun r = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("archive"),
                              QStringLiteral("hourly"), QStringLiteral("--from"),
                              unix_to_datetime_text(now - 3 * 86400), QStringLiteral("--to"),
                              unix_to_datetime_text(now + 86400), QStringLiteral("--out"), scratch});
    int64_t last = 0;
    for (const QString &line : QString::fromUtf8(file_bytes(scratch)).split(QStringLiteral("\r\n")).mid(1))
        last = std::max<int64_t>(last, datetime_text_to_unix(line.section(QLatin1Char(';'), 1, 1)).value_or(0));
    EXPECT_GT(last, 0) << r.err.toStdString();
    return (last / 86400 - 2) * 86400;
}

// Two meters of one model at address 1 on two ports, one answering a record
// otherwise: read into one history, they are two meters, each with its own
// records and no conflict. The window asks for the second meter's label and
// offers one that does not take over the first meter's.
TEST_P(History, TwoMetersOfOneModelAtOneAddressStayApart)
{
    SimProcess a({"--freeze"});
    const int64_t day = sim_day(a, dir_.filePath(QStringLiteral("scratch.csv")));
    ASSERT_GT(day, 0);
    const int64_t changed = day + 5 * 3600;
    SimProcess b({"--freeze", "--alter-record", "0:" + std::to_string(changed)});
    const QString file_a = dir_.filePath(QStringLiteral("a.csv")), file_b = dir_.filePath(QStringLiteral("b.csv"));

    const CliRun read_a = cli_archive(a, location_, day, day + 23 * 3600, file_a);
    ASSERT_EQ(read_a.code, 0) << read_a.err.toStdString();
    EXPECT_TRUE(read_a.err.isEmpty()) << read_a.err.toStdString();
    QString name, offered, note;
    {
        StartedProgram program(b, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        name = program.window().parametres_prog_tab->answer_parsed.trimmed();
        Tab4 *page = archives_page(program);
        page->textvariable_date_from = unix_to_datetime_text(day);
        page->textvariable_date_to = unix_to_datetime_text(day + 23 * 3600);
        find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
        ASSERT_TRUE(answer_history_label(QString(), &offered, 30000));
        auto *label = find_named<QLabel>(page, QStringLiteral("history_note"));
        ASSERT_TRUE(wait_until([&] { return label->isVisible(); }, 15000));
        note = label->text();
        save_screenshot(&program.window(), QStringLiteral("history-second-meter"));
    }
    const QString label_a = name + QStringLiteral(" @ 1");
    const QString label_b = label_a + QStringLiteral(", ") + QString::fromStdString(b.link());
    EXPECT_EQ(offered, label_b);
    EXPECT_TRUE(note.startsWith(QStringLiteral("История «%1»: новых записей ").arg(label_b))) << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("Расхождение"))) << note.toStdString();
    // ketran-cli on the second port finds the label the window remembered.
    const CliRun read_b = cli_archive(b, location_, day, day + 23 * 3600, file_b);
    ASSERT_EQ(read_b.code, 0) << read_b.err.toStdString();
    EXPECT_TRUE(read_b.err.isEmpty()) << read_b.err.toStdString();
    ASSERT_NE(file_bytes(file_a), file_bytes(file_b));  // the meters differ in one record

    // Each meter's records are what was read from it.
    const QString out_a = dir_.filePath(QStringLiteral("export-a.csv")), out_b = dir_.filePath(QStringLiteral("export-b.csv"));
    const CliRun ex_a = cli_export(location_, day, day + 23 * 3600, out_a, label_a);
    const CliRun ex_b = cli_export(location_, day, day + 23 * 3600, out_b, label_b);
    ASSERT_EQ(ex_a.code, 0) << ex_a.err.toStdString();
    ASSERT_EQ(ex_b.code, 0) << ex_b.err.toStdString();
    EXPECT_EQ(file_bytes(out_a), file_bytes(file_a));
    EXPECT_EQ(file_bytes(out_b), file_bytes(file_b));
    // Without --meter the export names both.
    const CliRun both = cli_export(location_, day, day + 23 * 3600, dir_.filePath(QStringLiteral("x.csv")));
    EXPECT_EQ(both.code, 1);
    EXPECT_TRUE(both.err.contains(label_a) && both.err.contains(label_b)) << both.err.toStdString();
}

// A history written before meters had labels: made here with that format's
// own statements, records keyed by device name and address, one of them with
// a conflict. Opened by this program it keeps every record, now under the
// label "name @ address".
TEST_P(History, HistoryOfThePreviousFormatKeepsEveryRecord)
{
    SimProcess sim({"--freeze"});
    const int64_t day = sim_day(sim, dir_.filePath(QStringLiteral("scratch.csv")));
    ASSERT_GT(day, 0);
    const QString read = dir_.filePath(QStringLiteral("read.csv"));
    const CliRun r = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("archive"),
                              QStringLiteral("hourly"), QStringLiteral("--from"), unix_to_datetime_text(day),
                              QStringLiteral("--to"), unix_to_datetime_text(day + 23 * 3600), QStringLiteral("--out"),
                              read});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(file_bytes(read)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1);
    ASSERT_GE(lines.size(), 20);
    const QString name = QStringLiteral("КЕТРАН ОЛМИ-7");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            GetParam() == Backend::postgresql ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
            QStringLiteral("old-format"));
        if (GetParam() == Backend::postgresql) {
            db.setHostName(location_.section(QStringLiteral("host="), 1));
            db.setPort(location_.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toInt());
            db.setUserName(QStringLiteral("ketran"));
            db.setPassword(PgServer::password);
            db.setDatabaseName(location_.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0));
        } else {
            db.setDatabaseName(location_);
        }
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        for (const char *statement : {
                 "CREATE TABLE schema_version (version INTEGER NOT NULL)",
                 "INSERT INTO schema_version (version) VALUES (1)",
                 "CREATE TABLE record (meter_name TEXT NOT NULL, meter_address INTEGER NOT NULL,"
                 " archive INTEGER NOT NULL, record_key BIGINT NOT NULL, record_time BIGINT NOT NULL,"
                 " cells TEXT NOT NULL, v_plus_1 DOUBLE PRECISION, v_minus_1 DOUBLE PRECISION,"
                 " v_plus_2 DOUBLE PRECISION, v_minus_2 DOUBLE PRECISION, v_plus_3 DOUBLE PRECISION,"
                 " v_minus_3 DOUBLE PRECISION, v_plus_4 DOUBLE PRECISION, v_minus_4 DOUBLE PRECISION,"
                 " read_at BIGINT NOT NULL, PRIMARY KEY (meter_name, meter_address, archive, record_key))",
                 "CREATE INDEX record_by_time ON record (meter_name, meter_address, archive, record_time)",
                 "CREATE TABLE conflict (meter_name TEXT NOT NULL, meter_address INTEGER NOT NULL,"
                 " archive INTEGER NOT NULL, record_key BIGINT NOT NULL, cells TEXT NOT NULL,"
                 " found_at BIGINT NOT NULL, PRIMARY KEY (meter_name, meter_address, archive, record_key, cells))"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.prepare(QStringLiteral(
            "INSERT INTO record (meter_name, meter_address, archive, record_key, record_time, cells, v_plus_1,"
            " v_minus_1, read_at) VALUES (?, 1, 0, ?, ?, ?, ?, ?, 1)")));
        for (const QString &line : lines) {
            const QStringList cells = line.split(QLatin1Char(';')).mid(1);
            const int64_t t = *datetime_text_to_unix(cells.value(0));
            q.addBindValue(name);
            q.addBindValue(qint64(t));
            q.addBindValue(qint64(t));
            q.addBindValue(cells.join(QChar(0x1f)));
            q.addBindValue(cells.value(3).toDouble());
            q.addBindValue(cells.value(4).toDouble());
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        const int64_t first = *datetime_text_to_unix(lines.first().section(QLatin1Char(';'), 1, 1));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO conflict VALUES ('%1', 1, 0, %2, 'other', 2)")
                               .arg(name)
                               .arg(first)));
        // Another meter's record under another address.
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO record (meter_name, meter_address, archive, record_key,"
                                          " record_time, cells, read_at) VALUES ('%1', 7, 0, %2, %2, 'x', 1)")
                               .arg(name)
                               .arg(first)));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-format"));

    // Read only, as history export opens it: every record under "name @ 1".
    const QString exported = dir_.filePath(QStringLiteral("export.csv"));
    const CliRun ex = cli_export(location_, day, day + 23 * 3600, exported, name + QStringLiteral(" @ 1"));
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    EXPECT_EQ(file_bytes(exported), file_bytes(read));
    auto store = open_store();
    ASSERT_TRUE(store);
    QString error;
    const auto meters = store->meters(&error);
    ASSERT_EQ(meters.size(), 2u) << error.toStdString();
    EXPECT_EQ(meters[0].label, name + QStringLiteral(" @ 1"));
    EXPECT_EQ(meters[1].label, name + QStringLiteral(" @ 7"));
    EXPECT_EQ(int(store->records(meters[0], 0, day - 86400, day + 2 * 86400, &error).size()), int(lines.size()));
    EXPECT_EQ(store->conflicts(meters[0], 0, day - 86400, day + 2 * 86400, &error).size(), 1u);
    EXPECT_EQ(store->records(meters[1], 0, day - 86400, day + 2 * 86400, &error).size(), 1u);
    store.reset();
    // The same meter read again on its port takes over the migrated label: nothing new, no conflict.
    const CliRun again = cli_archive(sim, location_, day, day + 23 * 3600, dir_.filePath(QStringLiteral("again.csv")));
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->meters(&error).size(), 2u);
}

// Reading a history never creates it: a missing file (also in a missing
// folder), or a PostgreSQL database without the history's tables.
TEST_P(History, ExportOfAMissingHistoryCreatesNothing)
{
    QStringList locations;
    if (GetParam() == Backend::postgresql)
        locations << location_;
    else
        locations << dir_.filePath(QStringLiteral("none.sqlite")) << dir_.filePath(QStringLiteral("nodir/x.sqlite"));
    for (const QString &location : locations) {
        SCOPED_TRACE(location.toStdString());
        const QString out = dir_.filePath(QStringLiteral("out.csv"));
        const CliRun ex = cli_export(location, 0, 86400, out);
        EXPECT_EQ(ex.code, 5);
        EXPECT_EQ(ex.err, QStringLiteral("История не найдена: %1\n").arg(location));
        EXPECT_FALSE(QFileInfo::exists(out));
        if (GetParam() == Backend::sqlite) {
            EXPECT_FALSE(QFileInfo::exists(location));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(location).absolutePath()) &&
                         QFileInfo(location).absolutePath() != dir_.path());
        }
    }
    if (GetParam() == Backend::postgresql) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("look"));
        db.setHostName(location_.section(QStringLiteral("host="), 1));
        db.setPort(location_.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toInt());
        db.setUserName(QStringLiteral("ketran"));
        db.setPassword(PgServer::password);
        db.setDatabaseName(location_.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0));
        ASSERT_TRUE(db.open());
        EXPECT_EQ(db.tables(), QStringList());
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
    }
}

// Another program holds the SQLite history's lock for 4 s while ketran-cli
// stores a read: the read waits for the lock and its records are stored.
TEST(HistoryLock, RecordsWaitForALockedHistory)
{
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("history.sqlite"));
    SimProcess sim({"--freeze"});
    const int64_t day = sim_day(sim, dir.filePath(QStringLiteral("scratch.csv")));
    ASSERT_GT(day, 0);
    // The history exists: the first day is in it.
    const CliRun first = cli_archive(sim, location, day - 86400, day - 3600, dir.filePath(QStringLiteral("first.csv")));
    ASSERT_EQ(first.code, 0) << first.err.toStdString();

    const QString ready = dir.filePath(QStringLiteral("locked"));
    BackgroundProgram holder({QString::fromStdString(build_program("history_lock_holder")), location,
                              QStringLiteral("4"), ready});
    ASSERT_GT(holder.pid(), 0);
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(ready); }, 20000));
    const QString file = dir.filePath(QStringLiteral("day.csv"));
    const CliRun read = cli_archive(sim, location, day, day + 23 * 3600, file);
    EXPECT_EQ(holder.wait(), 0) << holder.err().toStdString();
    ASSERT_EQ(read.code, 0) << read.err.toStdString();
    EXPECT_TRUE(read.err.isEmpty()) << read.err.toStdString();
    const QString exported = dir.filePath(QStringLiteral("export.csv"));
    const CliRun ex = cli_export(location, day, day + 23 * 3600, exported);
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    EXPECT_EQ(file_bytes(exported), file_bytes(file));
}

// Pieces of a password worth looking for: the runs between its reserved characters.
QStringList password_pieces(const QString &password)
{
    QStringList pieces;
    for (const QString &piece : password.split(QRegularExpression(QStringLiteral("[/?#@:%; ]")), Qt::SkipEmptyParts))
        if (piece.size() >= 3)
            pieces << piece;
    return pieces;
}

// The history's location with a password holding reserved characters: no
// piece of the password is shown in the window (the history line, its tool
// tip, its details), on ketran-cli's stderr or in a file; the wrong password
// is said in Russian, the server's own English only in the details.
TEST(HistoryPassword, NoPartOfThePasswordIsShown)
{
    PgServer &pg = PgServer::shared();
    if (!pg.skip_reason().isEmpty())
        GTEST_SKIP() << pg.skip_reason().toStdString();
    const QString db = pg.new_database().section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
    qunsetenv("PGPASSWORD");
    const QStringList passwords{
        QStringLiteral("Zq7/Top?Secret_42"),   QStringLiteral("Wxq#Frag@Midz:Tailq"),
        QStringLiteral("Pcv%41Lmz;Nvx Okay"),  QStringLiteral("Spa ce/Quu?Haa#Att@Coo:Pee%Sem;End"),
        QStringLiteral("Last@Host/db?x"),      QStringLiteral("Hash#only#Here"),
    };
    QTemporaryDir dir;
    SimProcess sim({"--freeze"});
    const int64_t day = sim_day(sim, dir.filePath(QStringLiteral("scratch.csv")));
    ASSERT_GT(day, 0);
    for (const QString &password : passwords) {
        SCOPED_TRACE(password.toStdString());
        const QString url = pg.url(db, password);
        const QStringList pieces = password_pieces(password);
        ASSERT_FALSE(pieces.isEmpty());
        auto shows = [&](const QString &text) {
            for (const QString &piece : pieces)
                if (text.contains(piece))
                    return true;
            return false;
        };
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        const CliRun ex = cli_export(url, day, day + 3600, out);
        EXPECT_EQ(ex.code, 5);
        EXPECT_FALSE(shows(ex.err + ex.out)) << ex.err.toStdString();
        EXPECT_TRUE(ex.err.startsWith(QStringLiteral("История не открывается (postgresql://ketran@localhost:")))
            << ex.err.toStdString();
        // The cause in Russian on the first line; the server's words after it.
        EXPECT_TRUE(ex.err.section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral("неверный пароль базы данных")))
            << ex.err.toStdString();
        EXPECT_TRUE(ex.err.section(QLatin1Char('\n'), 1).contains(QStringLiteral("password authentication failed")))
            << ex.err.toStdString();
        const CliRun read = cli_archive(sim, url, day, day + 3600, out);
        EXPECT_EQ(read.code, 5);
        EXPECT_FALSE(shows(read.err + read.out)) << read.err.toStdString();
        EXPECT_FALSE(shows(QString::fromUtf8(file_bytes(out))));
        {
            StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), url});
            ASSERT_TRUE(program.wait_connected());
            Tab4 *page = archives_page(program);
            const auto lines = read_hourly(page, day, day + 3600);
            EXPECT_FALSE(lines.empty());
            auto *note = find_named<QLabel>(page, QStringLiteral("history_note"));
            EXPECT_TRUE(note->text().startsWith(QStringLiteral("История не сохранена: неверный пароль базы данных")))
                << note->text().toStdString();
            EXPECT_FALSE(note->text().contains(QStringLiteral("password"))) << note->text().toStdString();
            EXPECT_FALSE(shows(note->text() + note->toolTip())) << note->toolTip().toStdString();
            // Every text on the page, and the details box.
            for (QLabel *label : program.window().findChildren<QLabel *>())
                EXPECT_FALSE(shows(label->text() + label->toolTip())) << label->text().toStdString();
            auto *details = find_named<QPushButton>(page, QStringLiteral("history_details"));
            ASSERT_TRUE(details && details->isVisible());
            QString detailed;
            QTimer::singleShot(0, [&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                        detailed = box->detailedText() + box->text();
                        box->accept();
                    }
            });
            details->click();
            EXPECT_TRUE(detailed.contains(QStringLiteral("password authentication failed"))) << detailed.toStdString();
            EXPECT_FALSE(shows(detailed)) << detailed.toStdString();
            save_screenshot(&program.window(), QStringLiteral("history-wrong-password"));
        }
        // No file the programs wrote holds it.
        for (const QFileInfo &f : QDir(dir.path()).entryInfoList(QDir::Files))
            EXPECT_FALSE(shows(QString::fromUtf8(file_bytes(f.filePath())))) << f.filePath().toStdString();
    }
}

// The database drivers' English: the causes an engineer can act on are said
// in Russian on the first line (ketran-cli) or in the history line (window);
// the driver's own text comes after it, in the details only.
TEST(HistoryMessages, DriverCausesAreSaidInRussian)
{
    QTemporaryDir dir;
    const QString text_file = dir.filePath(QStringLiteral("notes.sqlite"));
    {
        QFile f(text_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("these are an engineer's notes, not a history\n").repeated(200));
    }
    struct Case {
        QString location, cause, driver;
    };
    const std::vector<Case> cases{
        {text_file, QStringLiteral("файл не является файлом истории (это не база данных SQLite)"),
         QStringLiteral("file is not a database")},
        {QStringLiteral("postgresql://ketran@localhost:1/history?host=") + dir.filePath(QStringLiteral("no-server")),
         QStringLiteral("сервер базы данных недоступен"), QStringLiteral("QPSQL: Unable to connect")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        const CliRun ex = cli_export(c.location, 0, 86400, dir.filePath(QStringLiteral("out.csv")));
        EXPECT_EQ(ex.code, 5);
        const QStringList lines = ex.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << ex.err.toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("): ") + c.cause)) << lines[0].toStdString();
        EXPECT_FALSE(lines[0].contains(QRegularExpression(QStringLiteral("[a-z]{4} [a-z]{4}")))) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].contains(c.driver)) << lines[1].toStdString();
    }
    // The window: the history line in Russian, the driver's text behind "Подробнее…".
    SimProcess sim({"--freeze"});
    const int64_t day = sim_day(sim, dir.filePath(QStringLiteral("scratch.csv")));
    StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), text_file});
    ASSERT_TRUE(program.wait_connected());
    Tab4 *page = archives_page(program);
    read_hourly(page, day, day + 3600);
    const QString note = note_text(page);
    EXPECT_TRUE(note.startsWith(QStringLiteral("История не сохранена: ") + cases[0].cause)) << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("database"))) << note.toStdString();
    EXPECT_TRUE(find_named<QPushButton>(page, QStringLiteral("history_retry"))->isVisible());
    save_screenshot(&program.window(), QStringLiteral("history-not-a-database"));
    QString detailed;
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                save_screenshot(box, QStringLiteral("history-details"));
                detailed = box->detailedText();
                box->accept();
            }
    });
    find_named<QPushButton>(page, QStringLiteral("history_details"))->click();
    EXPECT_TRUE(detailed.contains(cases[0].driver)) << detailed.toStdString();
    // The read's records were kept: once the file is out of the way
    // "Сохранить в историю" stores them, every one.
    const int lines = int(page->data_archive02.size());
    ASSERT_GT(lines, 0);
    ASSERT_TRUE(QFile::remove(text_file));
    find_named<QPushButton>(page, QStringLiteral("history_retry"))->click();
    ASSERT_TRUE(answer_history_label());  // a new history: the meter is named in it first
    ASSERT_TRUE(wait_until([&] { return note_text(page).startsWith(QStringLiteral("История «")); }, 15000));
    EXPECT_EQ(note_text(page), QStringLiteral("История «%1 @ 1»: новых записей %2, уже были 0")
                                   .arg(program.window().parametres_prog_tab->answer_parsed.trimmed())
                                   .arg(lines));
    EXPECT_FALSE(find_named<QPushButton>(page, QStringLiteral("history_retry"))->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Backends, History, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

}  // namespace
