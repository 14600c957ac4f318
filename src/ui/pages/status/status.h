// Page "Состояние": the fifteen abnormal-situation flags of every shown
// channel as circles, grey when clear and red when set, refreshed by a
// background reader.
//
// Object names: buttons "startstateread" and "stopstateread"; the label
// frame "status_frame"; the drawing area "indicators"; the column headers
// channel_header1 … channel_header4.
#pragma once

#include "page_refresh.h"
#include "workers/worker.h"
#include "maps/status.h"
#include "shared/live_channels.h"
#include "shared/reader_buttons.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <vector>

class QGroupBox;
class QPushButton;
class IndicatorGrid;

namespace status {

// Circle colours of one flag word, bit 0 first.
std::array<QColor, flags_shown> flag_colors(int word);

// The channels whose columns a pass updates (never beyond the `built`
// columns); the channels it reads are in maps/status.h.
std::vector<int> channels_updated(int built);

}  // namespace status

class Tab6 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    static constexpr int page_index = 6;

    explicit Tab6(QWidget *parent);
    ~Tab6() override;

    // Replaces the label frame with one built for the channels shown, every
    // circle grey.
    void change_tab_status();
    void refresh_channels() override { change_tab_status(); }
    // Every circle grey again, the layout kept; results of passes under way
    // are dropped.
    void clear_values();

    void startstateread();
    void stopstateread();

    // Circle colours in indicator order: 15 × (channel - 1) + bit.
    QList<QColor> indicator_colors() const;

signals:
    // On the GUI thread, right after a pass's words were shown.
    void words_shown();

private:
    // Worker: reads every word of the pass, then posts them; `failed` at a failed read.
    Worker::PassEnd startstateread_tread();
    void show_words(int generation, const std::vector<std::pair<int, int>> &words);
    void report_read_failure();

    ReaderButtons buttons_;
    QGroupBox *frame_ = nullptr;
    IndicatorGrid *indicators_ = nullptr;
    std::atomic<int> built_channels_{1};
    std::atomic<int> generation_{0};
    Worker reader_;
};
