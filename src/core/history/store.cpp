#include "store.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <map>

namespace history {

namespace {

// The schema's versions, oldest first: each entry takes the store from the
// version before it to its own. Statements common to SQLite and PostgreSQL:
// BIGINT and DOUBLE PRECISION mean 64-bit integers and doubles in both.
const std::vector<std::vector<const char *>> migrations{
    {
        "CREATE TABLE record ("
        " meter_name TEXT NOT NULL,"
        " meter_address INTEGER NOT NULL,"
        " archive INTEGER NOT NULL,"
        " record_key BIGINT NOT NULL,"
        " record_time BIGINT NOT NULL,"
        " cells TEXT NOT NULL,"
        " v_plus_1 DOUBLE PRECISION, v_minus_1 DOUBLE PRECISION,"
        " v_plus_2 DOUBLE PRECISION, v_minus_2 DOUBLE PRECISION,"
        " v_plus_3 DOUBLE PRECISION, v_minus_3 DOUBLE PRECISION,"
        " v_plus_4 DOUBLE PRECISION, v_minus_4 DOUBLE PRECISION,"
        " read_at BIGINT NOT NULL,"
        " PRIMARY KEY (meter_name, meter_address, archive, record_key))",
        "CREATE INDEX record_by_time ON record (meter_name, meter_address, archive, record_time)",
        "CREATE TABLE conflict ("
        " meter_name TEXT NOT NULL,"
        " meter_address INTEGER NOT NULL,"
        " archive INTEGER NOT NULL,"
        " record_key BIGINT NOT NULL,"
        " cells TEXT NOT NULL,"
        " found_at BIGINT NOT NULL,"
        " PRIMARY KEY (meter_name, meter_address, archive, record_key, cells))",
    },
};

// Cells are stored as one text, separated by the unit separator, which no
// decoded cell holds.
const QChar cell_separator(0x1f);

QString join_cells(const QStringList &cells)
{
    return cells.join(cell_separator);
}

QStringList split_cells(const QString &text)
{
    return text.split(cell_separator);
}

uint32_t be32(std::span<const uint8_t> b, std::size_t at)
{
    auto byte = [&](std::size_t i) -> uint32_t { return i < b.size() ? b[i] : 0u; };
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
}

QString sql_error(const QString &what, const QSqlError &e)
{
    QString text = e.text().trimmed();
    text = text.simplified();  // one line: libpq's messages span several
    return text.isEmpty() ? what : what + QStringLiteral(": ") + text;
}

std::atomic<unsigned> connection_counter{0};

// Query parameters of a postgresql:// URL passed on to the connection; their
// values are limited to plain words and numbers.
const QStringList passed_parameters{QStringLiteral("sslmode"), QStringLiteral("connect_timeout")};

bool plain_word(const QString &s)
{
    if (s.isEmpty() || s.size() > 32)
        return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            return false;
    return true;
}

bool is_url(const QString &location)
{
    return location.startsWith(QStringLiteral("postgresql://")) || location.startsWith(QStringLiteral("postgres://"));
}

}  // namespace

std::optional<Record> record_of(int archive, std::span<const uint8_t> response, int64_t entry,
                                const archive::Line &line)
{
    if (line.cells.size() < 2)
        return std::nullopt;
    const QString &first = line.cells.at(1);
    if (first == archive::no_record_text || first == archive::length_mismatch_text)
        return std::nullopt;
    Record r;
    r.archive = archive;
    r.time = be32(response, 3);
    // A totals record with an empty-slot marker for its time (the meter wrote
    // flags but no time) has no place in the history's time line.
    if (archive <= 3 && (r.time == archive::empty_time || r.time == archive::empty_time_other))
        return std::nullopt;
    r.key = archive::kind_of(archive) == archive::Kind::interval ||
                    archive::kind_of(archive) == archive::Kind::free_interval
                ? r.time
                : entry;
    r.cells = line.cells.mid(1);
    return r;
}

std::optional<std::pair<double, double>> channel_volumes(const QStringList &cells, int channel)
{
    // Cells after the line number: time, common flags, failure flags, then
    // per channel V+, V-, failure time, flags.
    const int at = 3 + 4 * (channel - 1);
    if (channel < 1 || channel > 4 || cells.size() < at + 2)
        return std::nullopt;
    bool ok1 = false, ok2 = false;
    const double plus = cells.at(at).toDouble(&ok1);
    const double minus = cells.at(at + 1).toDouble(&ok2);
    if (!ok1 || !ok2)
        return std::nullopt;
    return std::pair{plus, minus};
}

struct Store::Impl {
    QString connection;
    QString driver;

    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    ~Impl()
    {
        {
            QSqlDatabase d = db();
            if (d.isOpen())
                d.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }
};

QString Store::default_file()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history.sqlite"));
}

QString Store::display_location(const QString &location)
{
    if (!is_url(location))
        return location.isEmpty() ? default_file() : location;
    QUrl url(location);
    url.setPassword(QString());
    return url.toString();
}

Store::Store(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

Store::~Store() = default;

QString Store::driver() const
{
    return d->driver;
}

std::unique_ptr<Store> Store::open(const QString &location, QString *error)
{
    auto fail = [&](const QString &text) -> std::unique_ptr<Store> {
        if (error)
            *error = text;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    impl->connection = QStringLiteral("ketran-history-%1").arg(connection_counter.fetch_add(1));
    const bool postgres = is_url(location);
    impl->driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(impl->driver))
        return fail(QStringLiteral("нет драйвера базы данных %1").arg(impl->driver));
    QSqlDatabase db = QSqlDatabase::addDatabase(impl->driver, impl->connection);
    if (postgres) {
        const QUrl url(location, QUrl::StrictMode);
        if (!url.isValid() || url.path().size() < 2)
            return fail(QStringLiteral("неверный адрес базы данных: %1").arg(display_location(location)));
        QString host = url.host();
        const QUrlQuery query(url);
        QStringList options{QStringLiteral("connect_timeout=10")};
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QStringLiteral("host")) {
                host = value;  // a socket folder
            } else if (passed_parameters.contains(key) && plain_word(value)) {
                options.removeIf([&](const QString &o) { return o.startsWith(key + QLatin1Char('=')); });
                options << key + QLatin1Char('=') + value;
            } else {
                return fail(QStringLiteral("неверный параметр в адресе базы данных: %1").arg(key));
            }
        }
        if (!host.isEmpty())
            db.setHostName(host);
        if (url.port() > 0)
            db.setPort(url.port());
        db.setDatabaseName(url.path().mid(1));
        if (!url.userName().isEmpty())
            db.setUserName(url.userName());
        // Without a password in the URL libpq takes it from PGPASSWORD or ~/.pgpass.
        if (!url.password().isEmpty())
            db.setPassword(url.password());
        db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        const QString file = location.isEmpty() ? default_file() : location;
        const QFileInfo info(file);
        if (!QDir().mkpath(info.absolutePath()))
            return fail(QStringLiteral("нельзя создать папку %1").arg(info.absolutePath()));
        db.setDatabaseName(file);
        // Another connection (the chart, a second program) may be writing.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db.open())
        return fail(sql_error(QStringLiteral("база данных не открывается"), db.lastError()));

    QSqlQuery q(db);
    if (postgres) {
        // The server's notices ("already exists, skipping") are no news to the engineer.
        q.exec(QStringLiteral("SET client_min_messages = warning"));
    } else {
        // Readers do not wait for a writer; a crash never leaves half a read.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(sql_error(QStringLiteral("ошибка базы данных"), q.lastError()));
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")))
        return fail(sql_error(QStringLiteral("ошибка базы данных"), q.lastError()));
    int version = 0;
    if (q.next() && !q.value(0).isNull())
        version = q.value(0).toInt();
    q.finish();
    const int latest = static_cast<int>(migrations.size());
    if (version > latest)
        return fail(QStringLiteral("база данных записана более новой версией программы (схема %1, известна %2)")
                        .arg(version)
                        .arg(latest));
    for (int v = version; v < latest; ++v) {
        if (!db.transaction())
            return fail(sql_error(QStringLiteral("ошибка базы данных"), db.lastError()));
        bool ok = true;
        QSqlQuery m(db);
        for (const char *statement : migrations[v]) {
            if (!m.exec(QString::fromLatin1(statement))) {
                ok = false;
                break;
            }
        }
        if (ok) {
            m.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
            m.addBindValue(v + 1);
            ok = m.exec();
        }
        if (!ok || !db.commit()) {
            const QString text = sql_error(QStringLiteral("ошибка создания базы данных"), m.lastError());
            m.finish();
            db.rollback();
            return fail(text);
        }
    }
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

Store::Added Store::add(const MeterKey &meter, const std::vector<Record> &records, QString *error,
                        std::vector<int64_t> *conflict_keys)
{
    Added result;
    QSqlDatabase db = d->db();
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        db.rollback();
        return Added{};
    };
    if (!db.transaction())
        return fail(sql_error(QStringLiteral("ошибка базы данных"), db.lastError()));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    {
        QSqlQuery insert(db), find(db), keep(db);
        const bool prepared =
            insert.prepare(QStringLiteral(
                "INSERT INTO record (meter_name, meter_address, archive, record_key, record_time, cells,"
                " v_plus_1, v_minus_1, v_plus_2, v_minus_2, v_plus_3, v_minus_3, v_plus_4, v_minus_4, read_at)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                " ON CONFLICT (meter_name, meter_address, archive, record_key) DO NOTHING")) &&
            find.prepare(QStringLiteral("SELECT cells FROM record WHERE meter_name = ? AND meter_address = ?"
                                        " AND archive = ? AND record_key = ?")) &&
            keep.prepare(
                QStringLiteral("INSERT INTO conflict (meter_name, meter_address, archive, record_key, cells, found_at)"
                               " VALUES (?, ?, ?, ?, ?, ?)"
                               " ON CONFLICT (meter_name, meter_address, archive, record_key, cells) DO NOTHING"));
        if (!prepared) {
            QSqlError e = insert.lastError();
            if (!e.isValid())
                e = find.lastError();
            if (!e.isValid())
                e = keep.lastError();
            return fail(sql_error(QStringLiteral("ошибка записи в базу данных"), e));
        }
        // What the store holds already in the read's range: one query per
        // archive instead of one per record.
        std::map<std::pair<int, int64_t>, QString> known;
        std::map<int, std::pair<int64_t, int64_t>> ranges;
        for (const Record &r : records) {
            auto it = ranges.try_emplace(r.archive, r.key, r.key).first;
            it->second.first = std::min(it->second.first, r.key);
            it->second.second = std::max(it->second.second, r.key);
        }
        for (const auto &[number, range] : ranges) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT record_key, cells FROM record WHERE meter_name = ? AND meter_address = ?"
                                     " AND archive = ? AND record_key >= ? AND record_key <= ?"));
            q.addBindValue(meter.name);
            q.addBindValue(meter.address);
            q.addBindValue(number);
            q.addBindValue(qint64(range.first));
            q.addBindValue(qint64(range.second));
            if (!q.exec())
                return fail(sql_error(QStringLiteral("ошибка чтения базы данных"), q.lastError()));
            while (q.next())
                known.emplace(std::pair{number, int64_t(q.value(0).toLongLong())}, q.value(1).toString());
        }
        for (const Record &r : records) {
            const QString cells = join_cells(r.cells);
            std::optional<QString> stored;
            if (auto it = known.find({r.archive, r.key}); it != known.end())
                stored = it->second;
            if (stored) {
                if (*stored == cells) {
                    ++result.same;
                    continue;
                }
            } else {
                int i = 0;
                insert.bindValue(i++, meter.name);
                insert.bindValue(i++, meter.address);
                insert.bindValue(i++, r.archive);
                insert.bindValue(i++, qint64(r.key));
                insert.bindValue(i++, qint64(r.time));
                insert.bindValue(i++, cells);
                const bool interval = archive::kind_of(r.archive) == archive::Kind::interval;
                for (int c = 1; c <= 4; ++c) {
                    const auto v = interval ? channel_volumes(r.cells, c) : std::nullopt;
                    insert.bindValue(i++, v ? QVariant(v->first) : QVariant(QMetaType::fromType<double>()));
                    insert.bindValue(i++, v ? QVariant(v->second) : QVariant(QMetaType::fromType<double>()));
                }
                insert.bindValue(i++, now);
                if (!insert.exec())
                    return fail(sql_error(QStringLiteral("ошибка записи в базу данных"), insert.lastError()));
                if (insert.numRowsAffected() == 1) {
                    ++result.added;
                    known.emplace(std::pair{r.archive, r.key}, cells);  // a read holding one record twice
                    continue;
                }
                // Another program stored it since the range was looked up.
                find.bindValue(0, meter.name);
                find.bindValue(1, meter.address);
                find.bindValue(2, r.archive);
                find.bindValue(3, qint64(r.key));
                if (!find.exec() || !find.next())
                    return fail(sql_error(QStringLiteral("ошибка чтения базы данных"), find.lastError()));
                const bool same = find.value(0).toString() == cells;
                known.emplace(std::pair{r.archive, r.key}, find.value(0).toString());
                find.finish();
                if (same) {
                    ++result.same;
                    continue;
                }
            }
            ++result.conflicts;
            if (conflict_keys)
                conflict_keys->push_back(r.key);
            keep.bindValue(0, meter.name);
            keep.bindValue(1, meter.address);
            keep.bindValue(2, r.archive);
            keep.bindValue(3, qint64(r.key));
            keep.bindValue(4, cells);
            keep.bindValue(5, now);
            if (!keep.exec())
                return fail(sql_error(QStringLiteral("ошибка записи в базу данных"), keep.lastError()));
        }
    }
    if (!db.commit())
        return fail(sql_error(QStringLiteral("ошибка записи в базу данных"), db.lastError()));
    return result;
}

namespace {

// Runs a prepared query over one archive's records of a meter, record keys
// from..to (its five placeholders in that order).
bool exec_range(QSqlQuery &q, const MeterKey &meter, int archive, int64_t from, int64_t to, QString *error)
{
    q.addBindValue(meter.name);
    q.addBindValue(meter.address);
    q.addBindValue(archive);
    q.addBindValue(qint64(from));
    q.addBindValue(qint64(to));
    if (q.exec())
        return true;
    if (error)
        *error = sql_error(QStringLiteral("ошибка чтения базы данных"), q.lastError());
    return false;
}

}  // namespace

std::vector<Record> Store::records(const MeterKey &meter, int archive, int64_t from, int64_t to, QString *error)
{
    std::vector<Record> out;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT record_key, record_time, cells FROM record WHERE meter_name = ?"
                             " AND meter_address = ? AND archive = ? AND record_key >= ? AND record_key <= ?"
                             " ORDER BY record_key"));
    if (!exec_range(q, meter, archive, from, to, error))
        return {};
    while (q.next())
        out.push_back(
            Record{archive, q.value(0).toLongLong(), q.value(1).toLongLong(), split_cells(q.value(2).toString())});
    return out;
}

std::vector<Conflict> Store::conflicts(const MeterKey &meter, int archive, int64_t from, int64_t to, QString *error)
{
    std::vector<Conflict> out;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT r.record_key, r.record_time, r.cells, c.cells, c.found_at FROM conflict c JOIN record r"
                       " ON r.meter_name = c.meter_name AND r.meter_address = c.meter_address AND r.archive = c.archive"
                       " AND r.record_key = c.record_key"
                       " WHERE c.meter_name = ? AND c.meter_address = ? AND c.archive = ? AND r.record_key >= ?"
                       " AND r.record_key <= ? ORDER BY r.record_key, c.found_at, c.cells"));
    if (!exec_range(q, meter, archive, from, to, error))
        return {};
    while (q.next())
        out.push_back(Conflict{
            Record{archive, q.value(0).toLongLong(), q.value(1).toLongLong(), split_cells(q.value(2).toString())},
            split_cells(q.value(3).toString()), QDateTime::fromSecsSinceEpoch(q.value(4).toLongLong(), Qt::UTC)});
    return out;
}

std::vector<Total> Store::totals(const MeterKey &meter, int archive, int channel, QDateTime from, QDateTime to,
                                 Period period, QString *error)
{
    std::vector<Total> out;
    if (channel < 1 || channel > 4 || archive < 0 || archive > 2) {
        if (error)
            *error = QStringLiteral("неверный канал или архив");
        return out;
    }
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    // The channel picks its two columns through bound values, not through
    // the statement's text.
    q.prepare(QStringLiteral(
        "SELECT record_time,"
        " CASE CAST(? AS INTEGER) WHEN 1 THEN v_plus_1 WHEN 2 THEN v_plus_2 WHEN 3 THEN v_plus_3 ELSE v_plus_4 END,"
        " CASE CAST(? AS INTEGER) WHEN 1 THEN v_minus_1 WHEN 2 THEN v_minus_2 WHEN 3 THEN v_minus_3 ELSE v_minus_4 END"
        " FROM record WHERE meter_name = ? AND meter_address = ? AND archive = ?"
        " AND record_time >= ? AND record_time < ? ORDER BY record_time"));
    q.addBindValue(channel);
    q.addBindValue(channel);
    q.addBindValue(meter.name);
    q.addBindValue(meter.address);
    q.addBindValue(archive);
    q.addBindValue(from.toSecsSinceEpoch());
    q.addBindValue(to.toSecsSinceEpoch());
    if (!q.exec()) {
        if (error)
            *error = sql_error(QStringLiteral("ошибка чтения базы данных"), q.lastError());
        return out;
    }
    while (q.next()) {
        if (q.value(1).isNull() || q.value(2).isNull())
            continue;
        const QDateTime t = QDateTime::fromSecsSinceEpoch(q.value(0).toLongLong(), Qt::UTC);
        const QDate day = t.date();
        const QDate first = period == Period::day ? day : QDate(day.year(), day.month(), 1);
        const QDateTime start(first, QTime(0, 0), Qt::UTC);
        if (out.empty() || out.back().start != start)
            out.push_back(Total{start, channel, 0, 0, 0});
        Total &total = out.back();
        total.volume_plus += q.value(1).toDouble();
        total.volume_minus += q.value(2).toDouble();
        ++total.records;
    }
    return out;
}

std::vector<MeterKey> Store::meters(QString *error)
{
    std::vector<MeterKey> out;
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT meter_name, meter_address FROM record"
                               " ORDER BY meter_name, meter_address"))) {
        if (error)
            *error = sql_error(QStringLiteral("ошибка чтения базы данных"), q.lastError());
        return out;
    }
    while (q.next())
        out.push_back(MeterKey{q.value(0).toString(), q.value(1).toInt()});
    return out;
}

}  // namespace history
