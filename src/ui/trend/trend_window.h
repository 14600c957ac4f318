// Window "График": the flow rate, velocity or speed of sound of each channel
// over time, as the measurements page reads them. It adds no traffic: every
// point is a value the page has just shown. Memory stays bounded over hours of
// reading (older points are thinned). The history is kept while the window is
// hidden, so it can be opened at any time during reading.
//
// Object names: combo boxes "trend_quantity" and "trend_window", buttons
// "trend_pause" (checkable), "trend_clear", "trend_png", "trend_csv", the
// reading state label "trend_state", the chart view "trend_chart".
#pragma once

#include "trend_series.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class Tab5;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace measure {
struct ChannelTexts;
}

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Follows `page` (if any) from now on; `parent` owns the window, shown on its own.
    TrendWindow(Tab5 *page, QWidget *parent);
    ~TrendWindow() override;

    // Redraws the curves from the history now (also done on a timer).
    void refresh();
    // The chart as a PNG image / the points of the chosen time window as CSV,
    // written whole or not at all. False on failure.
    bool save_png(const QString &path);
    bool save_csv(const QString &path);

    const trend::Store &store() const { return store_; }
    QLineSeries *curve(int channel);
    // Follows `page` from now on (the measurements page, once it is built).
    void follow(Tab5 *page);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void add_channel(int channel, const measure::ChannelTexts &texts);
    void show_reading(bool reading);
    void build_ui();
    void build_chart();
    // Start of the chosen time window, in ms since the epoch (0: everything).
    std::int64_t window_start() const;
    // Pixel columns across the plot area.
    int plot_columns() const;
    void ask_png();
    void ask_csv();

    Tab5 *page_ = nullptr;
    QVBoxLayout *layout_ = nullptr;
    trend::Store store_;
    bool dirty_ = true;
    // Channels plotted and exported: those the page read at its last start.
    std::array<bool, trend::channel_count> live_{true, true, true, true};

    QComboBox *quantity_ = nullptr;
    QComboBox *window_ = nullptr;
    QPushButton *pause_ = nullptr;
    QLabel *state_ = nullptr;
    QChartView *view_ = nullptr;
    QChart *chart_ = nullptr;
    QDateTimeAxis *time_axis_ = nullptr;
    QValueAxis *value_axis_ = nullptr;
    std::array<QLineSeries *, trend::channel_count> curves_{};
    QTimer *timer_ = nullptr;
};
