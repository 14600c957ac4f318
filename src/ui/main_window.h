// The main window: the connection bar above a notebook of ten pages. It builds
// the pages, mirrors the link state between the bar and the connection page and
// tells the six pages with per-channel parts about page and configuration
// changes. It holds no page logic.
//
// Only the connection page is built with the window: every other tab holds a
// light placeholder until the page is first selected or first reached through
// its member here (measure_tab->..., a Tab5 *), which builds it then and puts
// it in its tab. So the window shows at once and a page costs nothing until
// the engineer opens it.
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

class MainWindow;
class TrendWindow;

// One notebook page, built on first use. Reads like a pointer to the page.
template <class Page>
class PageSlot {
public:
    PageSlot(MainWindow *window, int index) : window_(window), index_(index) {}
    PageSlot(const PageSlot &) = delete;
    PageSlot &operator=(const PageSlot &) = delete;

    // The page, built now if it was not yet.
    Page *get() const;
    operator Page *() const { return get(); }
    Page *operator->() const { return get(); }
    // The page if built, else nullptr; never builds.
    Page *built() const { return page_; }

private:
    friend class MainWindow;
    MainWindow *window_;
    int index_;
    Page *page_ = nullptr;
};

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
    // Before the engineer's "Закрыть" (bar or page): a configuration write
    // under way is not cut without a question; on Yes it is stopped first.
    // False: the link stays open.
    bool link_may_close();
    void change_con_state();
    void change_connection(const QString &text);         // page's button text written
    void change_connection_params(const QString &text);  // bar's button text written
    // The port of the open link failed (the adapter is gone): the link is
    // closed and the engineer told once, how to connect again.
    void port_lost();

    // The page at notebook index `index`, built now if it was not yet (a
    // page built outside a page change is told of the current page and
    // configuration at once, as its first selection would).
    QWidget *page(int index);
    // Whether the page at `index` is built.
    bool page_built(int index) const;

    QTabWidget *notebook = nullptr;
    PageSlot<Tab1> peripheral_tab{this, 1};
    PageSlot<Tab2> current_outputs_tab{this, 2};
    PageSlot<Tab3> dispenser_tab{this, 3};
    PageSlot<Tab4> archives_tab{this, 4};
    PageSlot<Tab5> measure_tab{this, 5};
    PageSlot<Tab6> status_tab{this, 6};
    PageSlot<Tab7> calibration_tab{this, 7};
    PageSlot<Tab8> parameters_tab{this, 8};
    PageSlot<Tab10> settings_tab{this, 9};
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
    // Called once with the archives page when it is built, before it is shown.
    std::function<void(Tab4 *)> archives_built;

protected:
    // A calibration procedure started here is not left running on the meter:
    // the engineer is asked, and on Yes every procedure is ended (command 0)
    // before the window closes; on No the window stays.
    void closeEvent(QCloseEvent *event) override;

signals:
    // Emitted before each of the six pages is told, with its notebook index.
    void page_notified(int index);

private:
    // Builds the page at `index` (not yet built) and puts it in its tab in
    // place of the placeholder; the current tab stays selected, unannounced.
    void build_page(int index);
    template <class Page>
    Page *make_page(PageSlot<Page> &slot);
    void notify_pages();
    // The bar's status and device name entries for an open or closed link.
    void show_link_state(bool open);

    // The order in which the six pages hear of every change, as notebook indexes.
    static constexpr std::array<int, 6> refreshed_order_{3, 4, 5, 6, 8, 7};
    TrendWindow *trend_ = nullptr;
    // Built pages by notebook index (nullptr: a placeholder holds the tab).
    std::array<QWidget *, 10> pages_{};
    std::optional<bool> link_shown_;
    bool telling_port_lost_ = false;
};

template <class Page>
Page *PageSlot<Page>::get() const
{
    if (!page_)
        window_->page(index_);
    return page_;
}
