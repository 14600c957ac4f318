// The database connection a Store holds: shared by the store's units
// (store.cpp, coverage.cpp), never by its callers.
#pragma once

#include "store.h"

#include <QSqlDatabase>
#include <QString>

namespace history {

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

}  // namespace history
