// The archive history's two databases for a test: a SQLite file in a
// temporary folder, or a new empty database on the throwaway PostgreSQL
// server (the test is skipped when there is none), its password given through
// PGPASSWORD as libpq finds it.
#pragma once

#include "pg_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

enum class Backend { sqlite, postgresql };

class HistoryBackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::postgresql) {
            PgServer &pg = PgServer::shared();
            if (!pg.skip_reason().isEmpty())
                GTEST_SKIP() << pg.skip_reason().toStdString();
            ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
            // The password comes as libpq finds it, never in the URL.
            qputenv("PGPASSWORD", PgServer::password.toUtf8());
            location_ = pg.new_database();
            ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
        } else {
            location_ = dir_.filePath(QStringLiteral("history.sqlite"));
        }
    }
    void TearDown() override { qunsetenv("PGPASSWORD"); }

    QTemporaryDir dir_;
    QString location_;  // SQLite file or postgresql:// URL
};

// The name of a backend in a test's name.
inline std::string backend_name(const ::testing::TestParamInfo<Backend> &i)
{
    return i.param == Backend::sqlite ? std::string("SQLite") : std::string("PostgreSQL");
}
