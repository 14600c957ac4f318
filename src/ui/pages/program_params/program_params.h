// Connection page "Параметры программы": the engineer chooses the port and the
// link parameters, opens and closes the link and sees which meter answered.
#pragma once

#include "meter_scan.h"
#include "watched.h"

#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// Port choice that refreshes its list on every mouse press, before it opens.
class PortChoice : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> on_press;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class Tab11 : public QWidget {
    Q_OBJECT
public:
    explicit Tab11(QWidget *parent);

    // Connect procedure; true when the link was opened.
    bool submit();
    // Closes the link from this page.
    void close_connection();
    // What every close does, from either button: the link state, the
    // library's link and the page's message.
    void end_link();
    // "Поиск прибора": with the link closed and a port chosen, opens the scan
    // dialog; a device chosen there fills the address and rate fields.
    void find_meter();
    // The rates and addresses "Поиск прибора" covers (every rate of the meter,
    // addresses 1-247); port and the most likely address and rate come from
    // the fields.
    ScanOptions scan_limits;
    // The program's way to the line (set at start): the scan holds it, the
    // pages off it, while its dialog is open. Without it no search starts.
    LineGate *line_gate = nullptr;
    // The scan dialog while it is open (for tests and scripts), else null.
    class ScanDialog *scan_dialog() const;
    // Puts the page's button into its open state.
    void change_con_state();
    // Replaces the port list with the paths now matching /dev/ttyUSB*; the
    // typed or selected value stays.
    void update_ports();

    // Field values.
    WatchedText textvariable_adress{QStringLiteral("1")};
    WatchedText textvariable_port;
    WatchedText textvariable_rate{QStringLiteral("19200")};
    WatchedText textvariable_bite_time{QStringLiteral("0.02")};
    WatchedText textvariable_wait_response{QStringLiteral("2.0")};
    WatchedText textvariable_count_request{QStringLiteral("1")};

    // Text of the page's button ("Соединение" / "Закрыть"), mirrored by the bar.
    WatchedText textvariable_connection{QStringLiteral("Соединение")};
    // Result of the last connect or close.
    WatchedText answer_label{QStringLiteral(" ")};
    // Device name of the last successful identification.
    QString answer_parsed;
    // What the page's button does now: submit or close_connection.
    std::function<void()> button_action;

    // The serial device paths matching /dev/ttyUSB*, as the file system lists them.
    // Every path matching ttyUSB* in `folder`, accessible or not, as listed.
    static QStringList usb_ports(const QString &folder = QStringLiteral("/dev"));

private:
    PortChoice *COM_port_choice_ = nullptr;
    QPointer<class ScanDialog> scan_dialog_;
};
