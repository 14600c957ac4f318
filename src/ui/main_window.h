// The main window: the connection bar above a notebook of ten pages. It builds
// the pages, mirrors the link state between the bar and the connection page and
// tells the six pages with per-channel parts about page and configuration
// changes. It holds no page logic.
#pragma once

#include "watched.h"

#include <QWidget>

#include <array>
#include <optional>
#include <functional>

class QLineEdit;
class QPushButton;
class QTabWidget;
class ConfigWindow;
class PageRefresh;
class Tab1;
class Tab2;
class Tab3;
class Tab4;
class Tab5;
class Tab6;
class Tab7;
class Tab8;
class Tab10;
class Tab11;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Notebook page-changed handler: tab_num and the six notifications.
    void on_tab_change(int index);
    // Second handler of the same event: tab_num again.
    void tab_changed(int index);
    // Configuration type choice of the system settings page was written.
    void on_system_settings_change(const QString &text);

    // Connection bar.
    void submit_change();
    void close_connection();
    void change_con_state();
    void change_connection(const QString &text);         // page's button text written
    void change_connection_params(const QString &text);  // bar's button text written
    // The port of the open link failed (the adapter is gone): the link is
    // closed and the engineer told once, how to connect again.
    void port_lost();

    QTabWidget *notebook = nullptr;
    Tab1 *peripheral_tab = nullptr;
    Tab2 *current_outputs_tab = nullptr;
    Tab3 *dispenser_tab = nullptr;
    Tab4 *archives_tab = nullptr;
    Tab5 *measure_tab = nullptr;
    Tab6 *status_tab = nullptr;
    Tab7 *calibration_tab = nullptr;
    Tab8 *parameters_tab = nullptr;
    Tab10 *settings_tab = nullptr;
    Tab11 *parametres_prog_tab = nullptr;

    QWidget *cont1 = nullptr;
    WatchedText textvariable_connection{QStringLiteral("Соединение")};
    QPushButton *open_close_channel = nullptr;
    // "Конфигурация" of the connection bar.
    ConfigWindow *config_window = nullptr;
    QLineEdit *status_channel = nullptr;
    QLineEdit *device_name = nullptr;
    // What the bar's button does now.
    std::function<void()> bar_action;

protected:
    // A calibration procedure started here is not left running on the meter:
    // the engineer is asked, and on Yes every procedure is ended (command 0)
    // before the window closes; on No the window stays.
    void closeEvent(QCloseEvent *event) override;

signals:
    // Emitted before each of the six pages is told, with its notebook index.
    void page_notified(int index);

private:
    void notify_pages();
    // The bar's status and device name entries for an open or closed link.
    void show_link_state(bool open);

    std::array<PageRefresh *, 6> refreshed_pages_{};
    std::optional<bool> link_shown_;
    bool telling_port_lost_ = false;
};
