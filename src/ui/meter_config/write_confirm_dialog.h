// The list the engineer confirms before a configuration file is written to
// the meter: every entry that would change (meter's value, file's value), each
// with its own check box, the entries that may not be written and why, the
// parts of the configuration to apply and, separately, whether the meter's
// address and baud rate are written too. The plan follows every choice.
#pragma once

#include "meter_config/writer.h"

#include <QDialog>

#include <map>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

class WriteConfirmDialog : public QDialog {
    Q_OBJECT
public:
    WriteConfirmDialog(const meter_config::Snapshot &file, const meter_config::Snapshot &meter,
                       QWidget *parent = nullptr);

    // The plan as the choices now stand; what "Записать" confirms.
    const meter_config::Plan &plan() const { return plan_; }

    QTableWidget *table() const { return table_; }
    QCheckBox *part(meter_config::Area area) const;
    QCheckBox *link_settings() const { return link_; }
    QPushButton *write_button() const { return write_; }
    // Ticks or clears the check box of one entry (by key) in the list.
    bool choose(const QString &key, bool chosen);

private:
    void replan();
    void fill();

    const meter_config::Snapshot &file_;
    const meter_config::Snapshot &meter_;
    meter_config::Plan plan_;
    QSet<QString> unchosen_;
    std::map<meter_config::Area, QCheckBox *> parts_;
    QCheckBox *link_ = nullptr;
    QLabel *foreign_ = nullptr;
    QLabel *summary_ = nullptr;
    QTableWidget *table_ = nullptr;
    QPushButton *write_ = nullptr;
    bool filling_ = false;
    bool in_item_changed_ = false;
};
