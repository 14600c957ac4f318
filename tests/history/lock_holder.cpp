// Holds a SQLite file's write lock for a while, as another program writing
// to a shared history would: opens FILE, takes BEGIN EXCLUSIVE, creates
// READY (so the test knows the lock is held), keeps the lock SECONDS, commits.
//   history_lock_holder FILE SECONDS READY
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_lock_holder FILE SECONDS READY\n");
        return 2;
    }
    int code = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
            std::fprintf(stderr, "lock failed: %s\n", qPrintable(q.lastError().text() + db.lastError().text()));
            return 1;
        }
        QFile ready(QString::fromLocal8Bit(argv[3]));
        if (!ready.open(QIODevice::WriteOnly))
            return 1;
        ready.close();
        QThread::msleep(static_cast<unsigned long>(QByteArray(argv[2]).toDouble() * 1000));
        if (!q.exec(QStringLiteral("COMMIT")))
            code = 1;
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    return code;
}
