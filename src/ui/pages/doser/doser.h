// Page "Дозатор": the four dosers of the meter (one per measuring channel)
// and the eight dose presets they share.
//
// An inner notebook holds "Дозатор 1" … "Дозатор 4" and "Список доз"; only
// the selected tab has a panel, built when the tab is selected. The doser
// panel starts, stops or cancels a dose, sets the dose the doser runs (its own
// value or a preset) and shows the doser's state, time and measured volume,
// by single reads or by a background reader. All doser tabs share one set of
// page values, so a new panel shows the last values until its own read.
//
// Object names: inner notebook "notebook_doser"; buttons "readdose",
// "executedose", "startread", "stopread", "choicedosestand", "writedose"
// (dose value row), "click_read_dose", "click_write_dose" (presets); fields
// "textvariable_rule_dose", "textvariable_state_dose", "textvariable_time_dose",
// "textvariable_volume_dose", "textvariable_choice_dose",
// "textvariable_dose_value", "textvariable_dose1" … "textvariable_dose8".
#pragma once

#include "maps/doser.h"
#include "page_refresh.h"
#include "register_map/runner.h"
#include "watched.h"
#include "workers/worker.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QPushButton;
class QTabWidget;

namespace doser {

// Inner notebook index of "Список доз"; doser k has index k - 1.
inline constexpr int preset_tab = 4;

// Number of doser tabs shown (always dosers 1..n) for the device in the
// application state.
int dosers_shown();

// Enabled states of the doser panel's buttons. Reading: the reader polls
// (started and not asked to stop). "Прочитать" and "Выполнить" are always
// enabled.
struct ButtonStates {
    bool startread, stopread, choicedosestand, writedose;
};
constexpr ButtonStates button_states(bool reading)
{
    return {!reading, reading, !reading, !reading};
}

}  // namespace doser

class Tab3 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    static constexpr int page_index = 3;

    // Builds the inner notebook; talks to no device. The panel of the
    // selected tab is built when the page is first shown.
    explicit Tab3(QWidget *parent);
    ~Tab3() override;

    // Re-shows the four doser tabs and hides those the device has not.
    void change_tab_doser();
    void refresh_channels() override { change_tab_doser(); }

    // Inner notebook's selected tab changed to `index`: stops the reader,
    // waits, builds the tab's panel and, on the selected page, reads its doser.
    void select_tab_doser(int index);
    void create_doser_param(int index);

    // Doser k = 1..4.
    void readdose(int k);
    void executedose(int k);
    void choicedosestand(int k);
    void writedose(int k);
    void startread(int k);
    void stopread();

    // Every write of the dose choice text: the dose value row exists exactly
    // while the text is "Уст.".
    void change_choice_dose(const QString &text);

    // "Список доз".
    void click_read_dose();
    void click_write_dose();

    // Whether the reader polls (started and not asked to stop).
    bool reading() const { return reader_.running(); }

    // Page values, shared by every doser tab.
    WatchedText textvariable_rule_dose{QStringLiteral("СТАРТ")};
    WatchedText textvariable_choice_dose{QStringLiteral("Уст.")};
    WatchedText textvariable_dose_value{QStringLiteral("0.000")};
    WatchedText textvariable_time_dose{QStringLiteral("0.000")};
    WatchedText textvariable_volume_dose{QStringLiteral("0.000")};
    WatchedText textvariable_state_dose{QStringLiteral("Нет изм.")};
    std::array<WatchedText, doser::preset_count> textvariable_dose;  // presets 1-8

    // The pause of an inner tab change and of "Выполнить", during which the
    // window paints but takes no input. Tests shorten it.
    std::chrono::milliseconds settle_time{1000};

    QTabWidget *notebook_doser = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Worker: one pass of the reader for doser k.
    Worker::PassEnd startread_tread(int k);
    // Worker: the full read of the doser of the tab selected now (stop hook).
    void final_read();
    // Worker: hands what the reader read to the GUI thread.
    void post_reads(const doser::DoserReads &reads);
    // GUI: shows what a read found.
    void show_reads(const doser::DoserReads &reads);
    // The one place the panel's buttons get their enabled states.
    void update_buttons();
    void settle();
    void build_dose_value_row();
    void remove_dose_value_row();
    void build_preset_panel(QWidget *panel);
    void build_doser_panel(QWidget *panel, int k);
    std::vector<regmap::Step> preset_steps();

    std::array<QWidget *, 5> tabs_{};
    QPointer<QWidget> panel_;
    QGridLayout *panel_grid_ = nullptr;
    int panel_doser_ = 0;  // doser of the panel, 0 for none or the preset panel
    QPointer<QPushButton> start_button_, stop_button_, set_button_;
    std::vector<QPointer<QWidget>> dose_value_row_;
    QPointer<QPushButton> write_button_;
    // Selected inner tab, read by the reader's stop hook.
    std::atomic<int> selected_tab_{0};
    bool initial_selection_pending_ = true;
    int choice_subscription_ = 0;
    Worker reader_;
};
