// Page "Периферия" (placeholder until its contents are built).
#pragma once

#include <QWidget>

class Tab1 : public QWidget {
    Q_OBJECT
public:
    explicit Tab1(QWidget *parent);
};
