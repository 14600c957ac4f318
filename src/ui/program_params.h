// Connection page "Параметры программы": link parameters, connect and close,
// device identification.
#pragma once

#include "watched.h"

#include <QWidget>

#include <functional>

class QPushButton;

class Tab11 : public QWidget {
    Q_OBJECT
public:
    explicit Tab11(QWidget *parent);

    // Connect procedure; true when the link was opened.
    bool submit();
    // Closes the link from this page.
    void close_connection();
    // Puts the page's button into its open state.
    void change_con_state();

    // Text of the page's button ("Соединение" / "Закрыть"), mirrored by the bar.
    WatchedText textvariable_connection{QStringLiteral("Соединение")};
    // Result of the last connect or close.
    WatchedText answer_label{QStringLiteral(" ")};
    // Device name of the last successful identification.
    QString answer_parsed;
    // What the page's button does now: submit or close_connection.
    std::function<void()> button_action;

private:
    QPushButton *chanel_connection_ = nullptr;
};
