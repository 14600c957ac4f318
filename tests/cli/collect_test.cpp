// ketran-cli collect started as a process on the real c_files/main.so against
// simulated meters: labels kept apart, only new records requested, ports read
// at the same time, two collectors into one PostgreSQL, and a server lost in
// the middle of a run. What the meters were asked comes from the simulators'
// request logs; what was stored from the database itself.
#include "cli_run.h"
#include "pg_server.h"
#include "sim_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace collect_test {

namespace {

// One entry of the meters file. The tests fill it by position, so the field order matters: {label,
// port} keeps address 1 and the hourly archive, while a third value, as in the two-meter line of
// the ports test, sets the address.
struct Meter {
    QString label, port;
    int address = 1;
    QStringList archives{QStringLiteral("hourly")};
};

// Pass a different name when one directory holds two files, as the test with two collectors does;
// with the default name the second call would overwrite the first file.
QString write_meters(const QTemporaryDir &dir, const std::vector<Meter> &meters, const QString &name = "meters.json")
{
    QJsonArray list;
    for (const Meter &m : meters)
        list.append(QJsonObject{{QStringLiteral("label"), m.label},
                                {QStringLiteral("port"), m.port},
                                {QStringLiteral("address"), m.address},
                                {QStringLiteral("timeout"), 0.5},
                                {QStringLiteral("attempts"), 2},
                                {QStringLiteral("archives"), QJsonArray::fromStringList(m.archives)}});
    const QString path = dir.filePath(name);
    // The file is flushed and closed when f goes out of scope on return, so the caller can hand
    // the path straight to a new process.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("meters"), list}}).toJson());
    return path;
}

// Two days back at midnight, on the meter's clock (the computer's wall clock).
QString since_text()
{
    // The zeros in the format are not date fields and are copied as they stand: a run on 15/03/24
    // at 13:40 gives "13/03/24 00:00:00". The span is therefore at least 48 hours long, which is
    // why the tests can demand more than 24 hourly records.
    return QDateTime::currentDateTime().addDays(-2).toString(QStringLiteral("dd/MM/yy 00:00:00"));
}

// The JSON summary lines by label.
std::map<QString, QJsonObject> summary(const CliRun &run)
{
    // A label printed twice keeps only its last line. Output that is not a JSON object parses to
    // an empty one and lands under the empty label, so a check of the map's size notices it.
    std::map<QString, QJsonObject> by_label;
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        by_label[o.value(QStringLiteral("label")).toString()] = o;
    }
    return by_label;
}

// The JSON format is what summary() parses. The spool is a parameter so that runs going on at once
// can be given separate files, and so that a later run can be pointed at the spool an earlier one
// left.
CliRun collect(const QString &meters, const QString &history, const QString &spool)
{
    return run_cli({QStringLiteral("collect"), QStringLiteral("--meters"), meters, QStringLiteral("--history"), history,
                    QStringLiteral("--spool"), spool, QStringLiteral("--since"), since_text(), QStringLiteral("--format"),
                    QStringLiteral("json")});
}

// Rows of a query on the history (a SQLite file or a postgresql:// URL),
// each row's columns joined by '|'.
QStringList rows(const QString &location, const QString &sql)
{
    // The inner block ends before removeDatabase() is called because the QSqlDatabase and
    // QSqlQuery objects must be gone by then; Qt otherwise warns that the connection is still in
    // use.
    QStringList out;
    {
        // The connection name is fixed, so two calls must not overlap: adding a connection under a
        // name in use replaces the earlier one. The tests call this from the main thread only, and
        // their extra threads run just collect().
        const QString name = QStringLiteral("collect-test");
        const bool pg = location.startsWith(QStringLiteral("postgresql://"));
        QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (pg) {
            // The host is taken from the "host" query parameter, not from the usual place before
            // the port. The path carries a leading slash that mid(1) drops, so "/db1" becomes
            // "db1".
            const QUrl url(location);
            db.setHostName(QUrlQuery(url).queryItemValue(QStringLiteral("host")));
            db.setPort(url.port());
            db.setDatabaseName(url.path().mid(1));
            db.setUserName(QStringLiteral("ketran"));
            db.setPassword(PgServer::password);
        } else {
            db.setDatabaseName(location);
        }
        if (!db.open()) {
            // A failure is returned as a row instead of being thrown, so a test that compares the
            // list prints the driver's error text next to what it expected.
            out << QStringLiteral("(no database: %1)").arg(db.lastError().text());
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                out << QStringLiteral("(query failed: %1)").arg(q.lastError().text());
            while (q.next()) {
                QStringList cols;
                for (int i = 0; i < q.record().count(); ++i)
                    cols << q.value(i).toString();
                out << cols.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("collect-test"));
    return out;
}

int64_t count(const QString &location, const QString &sql)
{
    const QStringList r = rows(location, sql);
    // The query must select one column and yield one row, as COUNT(*) does; a different number of
    // rows gives -1, a value no count can take.
    return r.size() == 1 ? r.first().toLongLong() : -1;
}

// A simulator's archive requests: archive, the record's key (a date key's
// time, read as UTC as the meter counts, or an entry number), the slave and
// the monotonic time of the request.
struct ArchiveRequest {
    int archive = -1;
    int64_t key = -1;
    int slave = 0;
    // The ports test compares these times between two simulators, so both must count from the same
    // starting point.
    int64_t t_us = 0;
};

// The from argument is an index into the raw log lines, not into the archive requests. Callers
// take log_lines().size() before a run and pass it here to see only what that run asked. Log order
// is kept, and the callers that use front() and back() as first and last request depend on it.
std::vector<ArchiveRequest> archive_requests(const SimProcess &sim, size_t from = 0)
{
    std::vector<ArchiveRequest> out;
    const std::vector<std::string> lines = sim.log_lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i])).object();
        // Other lines of the log are skipped, so a run may still talk to the meter and count as
        // having made no archive request.
        if (o.value(QStringLiteral("fc")).toInt() != 65)
            continue;
        ArchiveRequest r;
        r.archive = o.value(QStringLiteral("archive")).toInt();
        r.slave = o.value(QStringLiteral("slave")).toInt();
        r.t_us = o.value(QStringLiteral("t_us")).toInteger();
        if (o.contains(QStringLiteral("entry"))) {
            r.key = o.value(QStringLiteral("entry")).toInt();
        } else {
            const QJsonArray k = o.value(QStringLiteral("key")).toArray();
            // The key array runs from seconds up to the year, counted from 2000: [0, 30, 14, 5, 3,
            // 24] is 2024-03-05 14:30:00, or 1709649000. Reading it as UTC keeps the computer's
            // time zone out of the number, which the second-run test compares directly with
            // record_key in the history.
            r.key = QDateTime(QDate(2000 + k[5].toInt(), k[4].toInt(), k[3].toInt()),
                              QTime(k[2].toInt(), k[1].toInt(), k[0].toInt()), Qt::UTC)
                        .toSecsSinceEpoch();
        }
        out.push_back(r);
    }
    return out;
}

class PgCollect : public ::testing::Test {
protected:
    // Both checks return from SetUp() and keep the test body from running, but with different
    // results: a skip reason marks the test as skipped, while a failure of the server makes it
    // fail.
    void SetUp() override
    {
        PgServer &pg = PgServer::shared();
        if (!pg.skip_reason().isEmpty())
            GTEST_SKIP() << pg.skip_reason().toStdString();
        ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
        // PGPASSWORD is the variable libpq reads when a connection gives no password. It is meant
        // for the collectors started by the test, since rows() sets the password itself.
        qputenv("PGPASSWORD", PgServer::password.toUtf8());
    }
    void TearDown() override { qunsetenv("PGPASSWORD"); }
};

}  // namespace

TEST(Collect, RefusesAMetersFileNamingTheEntryAndField)
{
    QTemporaryDir dir;
    // The valid entry comes first in each file, so the messages must name entry 2: entries are
    // counted from one.
    const QString good = QStringLiteral("{\"label\": \"Узел 1\", \"port\": \"/dev/ttyUSB0\"}");
    // Each case breaks one rule in the second entry. The label appears in the message once it is
    // known, so only the first case, which has none, expects a bare number. The fifth repeats the
    // label of the valid entry.
    const struct {
        const char *second;
        const char *expected;
    } cases[] = {
        {"{\"port\": \"/dev/ttyUSB1\"}", "прибор 2: поле \"label\" не задано"},
        {"{\"label\": \"Узел 2\", \"port\": \"/dev/ttyUSB1\", \"baud\": 12345}", "прибор 2 («Узел 2»): поле \"baud\" неверно: 12345"},
        {"{\"label\": \"Узел 2\", \"port\": \"/dev/ttyUSB1\", \"address\": 300}", "прибор 2 («Узел 2»): поле \"address\" неверно: 300"},
        {"{\"label\": \"Узел 2\", \"port\": \"/dev/ttyUSB1\", \"archives\": [\"hourly\", \"yearly\"]}",
         "прибор 2 («Узел 2»): поле \"archives\" неверно: yearly"},
        {"{\"label\": \"Узел 1\", \"port\": \"/dev/ttyUSB1\"}", "прибор 2 («Узел 1»): поле \"label\" повторяет метку"},
        {"{\"label\": \"Узел 2\", \"port\": \"\"}", "прибор 2 («Узел 2»): поле \"port\" неверно"},
        {"{\"label\": \"Узел 2\", \"port\": \"/dev/ttyUSB1\", \"speed\": 9600}", "прибор 2 («Узел 2»): неизвестное поле \"speed\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        const QString path = dir.filePath(QStringLiteral("meters.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("{\"meters\": [%1, %2]}").arg(good, QString::fromUtf8(c.second)).toUtf8());
        // Closing writes the buffered text out before the process reads the file.
        f.close();
        const CliRun r = run_cli({QStringLiteral("collect"), QStringLiteral("--meters"), path});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Файл приборов %1: ").arg(path) + QString::fromUtf8(c.expected)))
            << r.err.toStdString();
        // One bad entry refuses the whole file: the valid first entry gets no summary line either.
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(Collect, SameNameAtOneAddressOnTwoPortsStaysTwoMeters)
{
    // Only the seeds differ, so the two simulators hold different records while both answer at
    // address 1.
    SimProcess a({"--freeze", "--seed", "1"}), b({"--freeze", "--seed", "2"});
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    const QString meters = write_meters(dir, {{QStringLiteral("Узел 1"), QString::fromStdString(a.link())},
                                              {QStringLiteral("Узел 2"), QString::fromStdString(b.link())}});
    const CliRun r = collect(meters, history, dir.filePath(QStringLiteral("spool.sqlite")));
    ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();

    // Both identify alike at address 1, each is its own meter.
    EXPECT_EQ(rows(history, QStringLiteral("SELECT label, address, port FROM meter ORDER BY label")),
              (QStringList{QStringLiteral("Узел 1|1|") + QString::fromStdString(a.link()),
                           QStringLiteral("Узел 2|1|") + QString::fromStdString(b.link())}));
    // A single distinct name proves that the meters cannot be told apart by what they report,
    // leaving the label to separate them.
    EXPECT_EQ(rows(history, QStringLiteral("SELECT COUNT(DISTINCT name) FROM meter")), QStringList{"1"});
    // Each label holds the records its own meter served (the seeds differ:
    // no hourly record of one equals the other's at the same time).
    const auto s = summary(r);
    for (const QString &label : {QStringLiteral("Узел 1"), QStringLiteral("Узел 2")}) {
        const int64_t stored =
            count(history, QStringLiteral("SELECT COUNT(*) FROM record WHERE meter = '%1' AND archive = 0").arg(label));
        EXPECT_GT(stored, 24) << label.toStdString();
        // Only the hourly archive is read here, so the "new" total of a label can be compared with
        // its rows in archive 0.
        EXPECT_EQ(stored, s.at(label).value(QStringLiteral("new")).toInteger()) << label.toStdString();
    }
    // The r1.meter < r2.meter condition keeps a row from matching itself and counts a pair once
    // instead of twice. A record stored under both labels would raise the count above zero.
    EXPECT_EQ(count(history, QStringLiteral("SELECT COUNT(*) FROM record r1 JOIN record r2 ON r1.record_key ="
                                            " r2.record_key AND r1.archive = r2.archive AND r1.meter < r2.meter"
                                            " AND r1.cells = r2.cells")),
              0);
    EXPECT_EQ(count(history, QStringLiteral("SELECT COUNT(*) FROM conflict")), 0);
}

TEST(Collect, ASecondRunAsksForNoStoredRecordAndStoresNone)
{
    SimProcess sim({"--freeze", "--log-times"});
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    const QString spool = dir.filePath(QStringLiteral("spool.sqlite"));
    Meter m{QStringLiteral("Узел 1"), QString::fromStdString(sim.link())};
    m.archives = QStringList{QStringLiteral("hourly"), QStringLiteral("daily"), QStringLiteral("logs")};
    const QString meters = write_meters(dir, {m});
    const CliRun first = collect(meters, history, spool);
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_GT(summary(first).at(m.label).value(QStringLiteral("new")).toInteger(), 24);

    std::map<int, int64_t> newest;  // archive -> largest key stored
    // A row "4|17" sets the newest key of archive 4 to 17. Keys are comparable only within one
    // archive, because some are times and others are entry numbers.
    for (const QString &row :
         rows(history, QStringLiteral("SELECT archive, MAX(record_key) FROM record GROUP BY archive")))
        newest[row.section('|', 0, 0).toInt()] = row.section('|', 1, 1).toLongLong();
    // The three names in the meters file cover at least these four archive numbers. Without this
    // check an archive left empty by the first run would go unnoticed.
    ASSERT_TRUE(newest.count(0) && newest.count(1) && newest.count(4) && newest.count(14));
    const int64_t stored = count(history, QStringLiteral("SELECT COUNT(*) FROM record"));

    // Taken after the first run has ended, so the loop below sees the second run's requests alone.
    const size_t before = sim.log_lines().size();
    const CliRun second = collect(meters, history, spool);
    ASSERT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_EQ(summary(second).at(m.label).value(QStringLiteral("new")).toInteger(), 0);
    EXPECT_EQ(count(history, QStringLiteral("SELECT COUNT(*) FROM record")), stored);
    for (const ArchiveRequest &req : archive_requests(sim, before)) {
        // Looking up a missing archive with newest[] would insert a key of 0, and nearly any
        // request would then pass the comparison.
        ASSERT_TRUE(newest.count(req.archive)) << req.archive;
        // The comparison is strict because asking for the newest stored key again is already a
        // repeat. With 1709649000 stored, a request for the next hour, 1709652600, is allowed even
        // if the meter has no such record yet.
        EXPECT_GT(req.key, newest[req.archive]) << "archive " << req.archive << " asked again for key " << req.key;
    }
}

TEST(Collect, PortsAreReadAtTheSameTimeAndADeadOneIsReported)
{
    SimProcess single({"--freeze", "--log-times", "--line-baud", "19200"});
    // One link serves two slaves, so two entries of the meters file share a port and differ by
    // address.
    SimProcess bus({"--freeze", "--log-times", "--bus", "1:19200:Узел А,2:19200:Узел Б"});
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    // Nothing creates this path in the fresh directory, so the port cannot exist.
    const QString dead = dir.filePath(QStringLiteral("ttyNONE"));
    const QString meters = write_meters(
        dir, {{QStringLiteral("Одиночный"), QString::fromStdString(single.link())},
              {QStringLiteral("Линия 1"), QString::fromStdString(bus.link()), 1},
              {QStringLiteral("Линия 2"), QString::fromStdString(bus.link()), 2},
              {QStringLiteral("Нет порта"), dead}});
    const CliRun r = collect(meters, history, dir.filePath(QStringLiteral("spool.sqlite")));
    // A dead port sets the exit code, yet the three other meters are still read and reported.
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    const auto s = summary(r);
    ASSERT_EQ(s.size(), 4u) << r.out.toStdString();
    for (const QString &label : {QStringLiteral("Одиночный"), QStringLiteral("Линия 1"), QStringLiteral("Линия 2")}) {
        // QJsonValue::isNull() is false for a missing key, so the summary has to carry an explicit
        // "error": null for a meter that was read.
        EXPECT_TRUE(s.at(label).value(QStringLiteral("error")).isNull()) << label.toStdString();
        EXPECT_GT(s.at(label).value(QStringLiteral("new")).toInteger(), 24) << label.toStdString();
    }
    EXPECT_EQ(s.at(QStringLiteral("Нет порта")).value(QStringLiteral("error")).toString(),
              QStringLiteral("Неверный номер порта: ") + dead);

    // The two lines were read at the same time: each one's archive requests
    // began before the other's ended.
    const std::vector<ArchiveRequest> one = archive_requests(single), line = archive_requests(bus);
    // front() and back() below are undefined on an empty vector, hence the fatal checks.
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(line.empty());
    // Both comparisons are needed. If one line ran from 0 to 900 and the other from 950 to 1800,
    // the first would hold (0 < 1800) but the second would fail (950 < 900).
    EXPECT_LT(one.front().t_us, line.back().t_us);
    EXPECT_LT(line.front().t_us, one.back().t_us);
    // The meters of one line were read one after the other.
    int64_t last_of_first = 0, first_of_second = INT64_MAX;
    for (const ArchiveRequest &req : line)
        if (req.slave == 1)
            last_of_first = std::max(last_of_first, req.t_us);
        else
            first_of_second = std::min(first_of_second, req.t_us);
    // The last request to slave 1 precedes the first to slave 2, which rules out interleaving and
    // also fixes the order as that of the meters file.
    EXPECT_LT(last_of_first, first_of_second);
}

TEST_F(PgCollect, TwoCollectorsAtOnceStoreEachRecordOnce)
{
    // Each meter reached by one collector on its pty and by the other
    // through its serial device server, both at once.
    SimProcess a({"--freeze", "--seed", "1", "--line-baud", "19200", "--tcp", "0"});
    SimProcess b({"--freeze", "--seed", "2", "--line-baud", "19200", "--tcp", "0"});
    // A database of its own lets the counts below cover this test's records alone.
    const QString url = PgServer::shared().new_database();
    QTemporaryDir dir;
    const QString first = write_meters(dir,
                                       {{QStringLiteral("Узел 1"), QString::fromStdString(a.link())},
                                        {QStringLiteral("Узел 2"), QString::fromStdString(b.tcp_url())}},
                                       QStringLiteral("first.json"));
    const QString second = write_meters(dir,
                                        {{QStringLiteral("Узел 1"), QString::fromStdString(a.tcp_url())},
                                         {QStringLiteral("Узел 2"), QString::fromStdString(b.link())}},
                                        QStringLiteral("second.json"));
    CliRun r1, r2;
    // The thread writes r2 by reference, so r2 must not be read before join(). Each collector has
    // its own spool file; the database is what they share.
    std::thread other([&] { r2 = collect(second, url, dir.filePath(QStringLiteral("spool2.sqlite"))); });
    r1 = collect(first, url, dir.filePath(QStringLiteral("spool1.sqlite")));
    other.join();
    ASSERT_EQ(r1.code, 0) << r1.err.toStdString() << r1.out.toStdString();
    ASSERT_EQ(r2.code, 0) << r2.err.toStdString() << r2.out.toStdString();
    const auto s1 = summary(r1), s2 = summary(r2);
    for (const QString &label : {QStringLiteral("Узел 1"), QStringLiteral("Узел 2")}) {
        SCOPED_TRACE(label.toStdString());
        const int64_t stored =
            count(url, QStringLiteral("SELECT COUNT(*) FROM record WHERE meter = '%1'").arg(label));
        EXPECT_GT(stored, 24);
        // Every record stored once, by one of the two.
        EXPECT_EQ(stored, s1.at(label).value(QStringLiteral("new")).toInteger() +
                              s2.at(label).value(QStringLiteral("new")).toInteger());
    }
    // Both collectors may read the same record, and meeting an identical copy must not be logged
    // as a conflict.
    EXPECT_EQ(count(url, QStringLiteral("SELECT COUNT(*) FROM conflict")), 0);
}

TEST_F(PgCollect, ADatabaseLostInTheRunLeavesTheRecordsInTheSpoolForTheNextRun)
{
    // A slow line: the read lasts seconds, the server is gone long before it ends.
    SimProcess sim({"--freeze", "--line-baud", "9600"});
    PgServer &pg = PgServer::shared();
    const QString url = pg.new_database();
    QTemporaryDir dir;
    // The "state" directory does not exist yet, so the collector has to create it along with the
    // spool.
    const QString spool = dir.filePath(QStringLiteral("state/spool.sqlite"));
    const QString meters = write_meters(dir, {{QStringLiteral("Узел 1"), QString::fromStdString(sim.link())}});

    // The server goes down once the meter is being read.
    CliRun lost;
    std::thread run([&] { lost = collect(meters, url, spool); });
    // Waiting for an archive request makes sure that the run is already reading when the server
    // stops; an earlier stop could end up testing a start without a database.
    while (archive_requests(sim).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pg.stop());
    run.join();
    // The server is shared with the other PostgreSQL tests and is needed by the second run below,
    // so it is brought back before the results are checked.
    ASSERT_TRUE(pg.start()) << pg.failure().toStdString();

    EXPECT_EQ(lost.code, 5) << lost.err.toStdString();
    const int64_t read = summary(lost).at(QStringLiteral("Узел 1")).value(QStringLiteral("spooled")).toInteger();
    // More than 24 spooled records show that reading went on after the server was gone.
    EXPECT_GT(read, 24) << lost.out.toStdString();
    // The spool is a SQLite file with a record table like the history's, so count() can open it by
    // its path.
    EXPECT_EQ(count(spool, QStringLiteral("SELECT COUNT(*) FROM record WHERE meter = 'Узел 1'")), read);
    EXPECT_TRUE(lost.err.contains(spool)) << lost.err.toStdString();

    // The server is back: the spool goes first, and nothing is read twice.
    const size_t before = sim.log_lines().size();
    const CliRun next = collect(meters, url, spool);
    ASSERT_EQ(next.code, 0) << next.err.toStdString();
    const QJsonObject line = summary(next).at(QStringLiteral("Узел 1"));
    // Records delivered from the spool are reported apart from "new", which stays 0 because this
    // run reads none from the meter.
    EXPECT_EQ(line.value(QStringLiteral("from_spool")).toInteger(), read);
    EXPECT_EQ(line.value(QStringLiteral("new")).toInteger(), 0);
    // The total in the database equals what was spooled, so the delivery neither lost nor doubled
    // a record.
    EXPECT_EQ(count(url, QStringLiteral("SELECT COUNT(*) FROM record WHERE meter = 'Узел 1'")), read);
    // This is stricter than the second-run test, which allows requests for newer keys: here the
    // meter gets no archive request at all.
    EXPECT_TRUE(archive_requests(sim, before).empty());
    // The spool file is removed once its records are in the database, so its absence shows that
    // nothing is left to deliver.
    EXPECT_FALSE(QFileInfo::exists(spool));
}

}  // namespace collect_test
