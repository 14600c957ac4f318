// Page "Калибровка" (placeholder until its contents are built).
#pragma once

#include "page_refresh.h"

#include <QWidget>

class Tab7 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    explicit Tab7(QWidget *parent);
    // Re-applies the channel visibility (nothing to lay out yet).
    void change_tab_calibration() {}
    void refresh_channels() override { change_tab_calibration(); }
};
