// Page "Сист. настр.": the meter's communication settings, its clock and
// daylight-saving mode, work mode, configuration and configuration type, and
// the service commands (initialisation, volume reset).
#pragma once

#include "config.h"
#include "device_registers.h"
#include "maps/system_settings.h"
#include "watched.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace system_settings {

// Last switch texts read from the meter or accepted for writing; choosing a
// mode refills the switch entries from them. They live as long as the program.
inline QString user_time_winter = QStringLiteral("01/01/70 00:00:00");
inline QString user_time_summer = QStringLiteral("01/01/70 00:00:00");

}  // namespace system_settings

class Tab10 : public QWidget {
    Q_OBJECT
public:
    // Builds the page; talks to no device.
    explicit Tab10(QWidget *parent);

    // "Прочитать параметры": settings, clock, computer values, work mode,
    // configuration and configuration type, in this order.
    void readparameters();
    // "Прочитать": address, baud rate and RTS delay.
    void readsettings();
    void writeadress();
    void writerate();
    void writerts();
    // Configuration type "Записать": writes the type, then reads the number
    // of channels and the configuration.
    void writedevice();
    void initdevice();
    void nulldevice();

    // Clock frame "Установка часов".
    void read_time_mode();
    void read_date(int mode, bool quiet = false);
    void write_time_mode();
    void write_date(int mode);
    void writetime();
    void writesystemtime();
    void time_mode_selected(const QString &text);

    // Values shown by the page.
    WatchedText textvariable_adress{QStringLiteral("1")};
    WatchedText textvariable_rate{QStringLiteral("19200")};
    WatchedText textvariable_rts{QStringLiteral("50")};
    WatchedText textvariable_date{QStringLiteral("01/01/70 00:00:00")};
    WatchedText textvariable_time_mode{QStringLiteral("нет перевода")};
    WatchedText textvariable_winter{};
    WatchedText textvariable_summer{};
    WatchedText textvariable_second_computer{QStringLiteral("0")};
    WatchedText textvariable_primary_computer{QStringLiteral("0")};
    WatchedText textvariable_work_mode{QStringLiteral("РАБОТА")};
    WatchedText textvariable_configuration{QStringLiteral("4x лучевой")};
    // The configuration type choice ("Многоканальный" / "Многолучевой"); the
    // main window watches it.
    WatchedText textvariable_configuration_device{QStringLiteral("Многоканальный")};

    // Whether the switch time entries take typing (only in mode "пользоват.").
    bool switch_entries_editable() const { return switch_entries_editable_; }

private:
    // Writes the "Дата/Время" text as the device clock; true when the write
    // counts as failed. A text that is not a date-time text is not written
    // and is no failure.
    bool write_clock();
    void set_switch_entries_editable(bool editable);
    void warn(const QString &text);
    bool ask(const QString &title, const QString &text);

    bool switch_entries_editable_ = true;
    QLineEdit *winter_entry_ = nullptr;
    QLineEdit *summer_entry_ = nullptr;
};
