// Page "Измерения": live flow rate, velocity, volumes, ultrasound timing and
// channel state of every shown channel, refreshed by a background reader.
//
// Object names: buttons "startread" and "stopread"; per channel k (1-4) the
// value labels consumption_labelk, speed_labelk, volume_plus_labelk,
// volume_minus_labelk, volume_sum_labelk, sound_speed_labelk,
// time_difference_labelk, half_sum_labelk, the indicator circle
// state_indicatork and its text state_labelk; the column header channel_labelk;
// beside the buttons the note "reader_note", which says when and why a failed
// read ended the reading (empty otherwise).
#pragma once

#include "page_refresh.h"
#include "maps/measure.h"
#include "text_values.h"
#include "workers/worker.h"
#include "shared/reader_buttons.h"

#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <vector>

class QLabel;
class QPushButton;
class Circle;


class Tab5 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    static constexpr int page_index = 5;

    explicit Tab5(QWidget *parent);
    ~Tab5() override;

    // Rebuilds the value grid for the channels shown, every label with its
    // initial text and every indicator green "Норма".
    void change_tab_measure();
    void refresh_channels() override { change_tab_measure(); }
    // Every built label back to its initial text and every indicator to green
    // "Норма", the layout kept; results of passes under way are dropped.
    void clear_values();

    void startread();
    void stopread();
    bool reading() const { return reader_.running(); }

signals:
    // On the GUI thread, right after a channel's column shows a pass's texts.
    void channel_shown(int channel, const measure::ChannelTexts &texts);
    // Reading started (true) or ended (false).
    void reading_changed(bool reading);

private:
    // Worker: one pass over the channels read; `failed` at the first failed read.
    Worker::PassEnd startread_tread();
    // GUI: shows a channel's texts if the grid it was read for still stands.
    void show_channel(int generation, int channel, const measure::ChannelTexts &texts);

    struct Column {
        std::array<QLabel *, 8> values{};
        Circle *circle = nullptr;
        QLabel *state = nullptr;
    };

    // A failed read ended the reading: the values shown are the last read.
    void show_read_failure();

    ReaderButtons buttons_;
    QLabel *note_ = nullptr;
    bool shown_in_run_ = false;  // GUI thread: this run has shown a channel's values
    QWidget *grid_ = nullptr;
    std::array<Column, 4> columns_{};
    // Written on the GUI thread by change_tab_measure, read by the worker.
    std::atomic<int> built_channels_{1};
    std::atomic<int> generation_{0};
    Worker reader_;
};
