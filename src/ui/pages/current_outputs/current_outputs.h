// Page "Токовые выходы" (placeholder until its contents are built).
#pragma once

#include <QWidget>

class Tab2 : public QWidget {
    Q_OBJECT
public:
    explicit Tab2(QWidget *parent);
};
