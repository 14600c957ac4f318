// "Поиск прибора": scans the chosen port for meters at every address and rate
// on the dialog's worker, shows its progress and the devices found; choosing one
// gives its address and rate to the connection fields.
#pragma once

#include "meter_scan.h"
#include "workers/worker.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    // `chosen` gets the device the engineer picks. The scan starts at once,
    // on the line behind `gate`, which stays closed to every page until the
    // dialog is closed.
    ScanDialog(QWidget *parent, LineGate &gate, ScanOptions options, std::function<void(const FoundMeter &)> chosen);

    // Stops the scan; it ends within one probe.
    void cancel();
    bool scanning() const { return worker_.busy() && !ended_; }
    const QList<FoundMeter> &found() const { return found_; }

protected:
    void done(int result) override;

private:
    void on_progress(const ScanProgress &p);
    void on_found(const FoundMeter &m);
    void on_end(const ScanResult &r);
    void choose();
    void update_buttons();

    ScanOptions options_;
    std::function<void(const FoundMeter &)> chosen_;
    std::unique_ptr<LineGate::Hold> hold_;  // released once the worker has ended
    Worker worker_;
    bool ended_ = false;
    QList<FoundMeter> found_;

    QLabel *rate_label_ = nullptr;
    QLabel *address_label_ = nullptr;
    QLabel *found_label_ = nullptr;
    QLabel *state_label_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QTableWidget *table_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QPushButton *choose_button_ = nullptr;
};
