// "Старт чтения" / "Стоп чтения" of a page with a background reader, and their
// enabled states: idle (start enabled) or reading (stop enabled).
#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include "bindings.h"

class ReaderButtons {
public:
    ReaderButtons(QWidget *parent, const QString &start_name, const QString &stop_name)
    {
        start = named(new QPushButton(QStringLiteral("Старт чтения"), parent), start_name);
        stop = named(new QPushButton(QStringLiteral("Стоп чтения"), parent), stop_name);
        row = new QHBoxLayout;
        row->addWidget(start);
        row->addWidget(stop);
        row->addStretch();
        set_reading(false);
    }
    void set_reading(bool reading)
    {
        start->setEnabled(!reading);
        stop->setEnabled(reading);
    }

    QPushButton *start = nullptr;
    QPushButton *stop = nullptr;
    QHBoxLayout *row = nullptr;
};
