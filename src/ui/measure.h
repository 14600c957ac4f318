// Page "Измерения" (placeholder until its contents are built).
#pragma once

#include "page_refresh.h"

#include <QWidget>

class Tab5 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    explicit Tab5(QWidget *parent);
    // Re-applies the channel visibility (nothing to lay out yet).
    void change_tab_measure() {}
    void refresh_channels() override { change_tab_measure(); }
};
