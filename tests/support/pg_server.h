// A throwaway PostgreSQL server for one test program: a cluster made with
// initdb in a temporary folder, served by pg_ctl on a unix socket in that
// folder only (no TCP, no system service), stopped and removed at the end.
//
//   PgServer &pg = PgServer::shared();
//   if (!pg.skip_reason().isEmpty()) GTEST_SKIP() << pg.skip_reason();
//   QString url = pg.new_database();   // postgresql://ketran@localhost:PORT/dbN?host=/tmp/...
//
// The server asks for a password (scram-sha-256): user "ketran", password
// PgServer::password, which the tests give through PGPASSWORD.
#pragma once

#include "run_tool.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <atomic>
#include <memory>

class PgServer {
public:
    static inline const QString password = QStringLiteral("s3cret-Pg-pw");

    static PgServer &shared()
    {
        static PgServer server;
        return server;
    }

    // Not empty when there is no server to test against (the reason).
    const QString &skip_reason() const { return skip_; }
    // Not empty when the server binaries are there but the server failed.
    const QString &failure() const { return failure_; }

    // A new empty database; its URL without a password.
    QString new_database()
    {
        static std::atomic<int> n{0};
        const QString name = QStringLiteral("history_%1").arg(n.fetch_add(1));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-admin"));
            db.setHostName(socket_dir_);
            db.setPort(port_);
            db.setUserName(QStringLiteral("ketran"));
            db.setPassword(password);
            db.setDatabaseName(QStringLiteral("postgres"));
            if (db.open()) {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("CREATE DATABASE ") + name))
                    failure_ = q.lastError().text();
                db.close();
            } else {
                failure_ = db.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pg-admin"));
        return url(name);
    }
    QString url(const QString &db, const QString &pw = QString()) const
    {
        return QStringLiteral("postgresql://ketran%1@localhost:%2/%3?host=%4")
            .arg(pw.isEmpty() ? QString() : QStringLiteral(":") + pw)
            .arg(port_)
            .arg(db, socket_dir_);
    }

    // The server's main process (its first line of postmaster.pid): a stop
    // signal to it leaves new connections unanswered; 0 when not running.
    pid_t server_pid() const
    {
        QFile f(data_ + QStringLiteral("/postmaster.pid"));
        return started_ && f.open(QIODevice::ReadOnly) ? pid_t(f.readLine().trimmed().toLong()) : 0;
    }

    // The server goes down at once, as a crashed or unplugged one does
    // (every session ends without a goodbye); start() brings it back with
    // its data.
    bool stop()
    {
        const bool ok = run(bin(QStringLiteral("pg_ctl")), {QStringLiteral("-D"), data_, QStringLiteral("-m"),
                                                           QStringLiteral("immediate"), QStringLiteral("-w"),
                                                           QStringLiteral("stop")});
        started_ = !ok;
        return ok;
    }
    bool start()
    {
        QString out;
        started_ = run(bin(QStringLiteral("pg_ctl")),
                       {QStringLiteral("-D"), data_, QStringLiteral("-o"), options_, QStringLiteral("-l"),
                        dir_->filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"),
                        QStringLiteral("60"), QStringLiteral("start")},
                       &out);
        if (!started_)
            failure_ = QStringLiteral("pg_ctl start failed: ") + out;
        return started_;
    }

    ~PgServer()
    {
        if (started_)
            run(bin(QStringLiteral("pg_ctl")),
                {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                 QStringLiteral("stop")});
    }

private:
    PgServer()
    {
        const QStringList versions =
            QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &v : versions)
            if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v)))
                bin_dir_ = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
        if (bin_dir_.isEmpty()) {
            skip_ = QStringLiteral("PostgreSQL server binaries (initdb, pg_ctl) not found under /usr/lib/postgresql: "
                                   "install the postgresql package (scripts/install-deps) to run the PostgreSQL cases");
            return;
        }
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            skip_ = QStringLiteral("Qt's QPSQL driver is not installed (libqt6sql6-psql)");
            return;
        }
        dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/ketran-pg-XXXXXX"));
        socket_dir_ = dir_->path();
        data_ = dir_->filePath(QStringLiteral("data"));
        // The server refuses to run as root: then it runs as an unprivileged user.
        if (::geteuid() == 0) {
            const passwd *pw = ::getpwnam("postgres");
            if (!pw)
                pw = ::getpwnam("nobody");
            if (!pw) {
                failure_ = QStringLiteral("running as root and no unprivileged user to run the server");
                return;
            }
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            if (::chown(QFile::encodeName(socket_dir_).constData(), uid_, gid_) != 0) {
                failure_ = QStringLiteral("chown of the server folder failed");
                return;
            }
        }
        const QString pwfile = dir_->filePath(QStringLiteral("pw"));
        {
            QFile f(pwfile);
            f.open(QIODevice::WriteOnly);
            f.write(password.toUtf8());
        }
        if (uid_ >= 0 && ::chown(QFile::encodeName(pwfile).constData(), uid_, gid_) != 0) {
            failure_ = QStringLiteral("chown of the password file failed");
            return;
        }
        port_ = 20000 + static_cast<int>(::getpid() % 20000);
        QString out;
        if (!run(bin(QStringLiteral("initdb")),
                 {QStringLiteral("-D"), data_, QStringLiteral("-U"), QStringLiteral("ketran"),
                  QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                 &out)) {
            failure_ = QStringLiteral("initdb failed: ") + out;
            return;
        }
        options_ = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -p %2 -c fsync=off")
                       .arg(socket_dir_)
                       .arg(port_);
        start();
    }

    QString bin(const QString &name) const { return bin_dir_ + QLatin1Char('/') + name; }

    // Runs a server tool to its end in the socket folder (as the server's
    // user when the test runs as root).
    bool run(const QString &program, const QStringList &args, QString *output = nullptr) const
    {
        QStringList all;
        if (uid_ >= 0)
            all << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(uid_)
                << QStringLiteral("--regid=%1").arg(gid_) << QStringLiteral("--clear-groups");
        all << program << args;
        QByteArray printed;
        const bool ok = run_tool(all, &printed, socket_dir_);
        if (output)
            *output = QString::fromLocal8Bit(printed).right(600);
        return ok;
    }

    QString skip_, failure_;
    QString bin_dir_, socket_dir_, data_, options_;
    std::unique_ptr<QTemporaryDir> dir_;
    int port_ = 0;
    long uid_ = -1, gid_ = -1;
    bool started_ = false;
};
