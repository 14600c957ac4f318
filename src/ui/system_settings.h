// Page "Сист. настр." (placeholder until its contents are built).
#pragma once

#include "watched.h"

#include <QWidget>

class Tab10 : public QWidget {
    Q_OBJECT
public:
    explicit Tab10(QWidget *parent);
    // The configuration type choice ("Многоканальный" / "Многолучевой"); the
    // main window watches it.
    WatchedText textvariable_configuration_device{QStringLiteral("Многоканальный")};
};
