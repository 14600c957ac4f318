// Page "Параметры" (placeholder until its contents are built).
#pragma once

#include "page_refresh.h"

#include <QWidget>

class Tab8 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    explicit Tab8(QWidget *parent);
    // Re-applies the channel visibility (nothing to lay out yet).
    void change_tab_parameters() {}
    void refresh_channels() override { change_tab_parameters(); }
};
