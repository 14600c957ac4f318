// Page "Калибровка": per channel the three calibration procedures of the
// meter (zero, sensors, additional delay), the zero offset, the speeds of
// sound, the scan range and the correction coefficients; for multibeam
// configurations the beam weights.
//
// Object names: the inner notebook "notebook_calibration"; buttons by their
// operation ("readcallibration", "startcallibrationnull",
// "stopcallibrationsensor", "enterzerooffset", "k1enter", "readsensor",
// "writeweight", ...); fields by their value ("textvariable_zero_offset",
// "textvariable_difference_time", "textvariable_weight_coef3", ...).
//
// The procedures run on workers, one per procedure. A procedure is ended
// properly (command 0 written, its results read) however it ends: by "Стоп",
// by selecting another channel sub-page or another notebook page.
#pragma once

#include "page_refresh.h"
#include "watched.h"
#include "workers/worker.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QPushButton;
class QTabWidget;

namespace calibration {

enum class Procedure { zero, sensor, delay };
inline constexpr int procedure_count = 3;

// Which sub-pages the channel visibility rule shows ("Канал 1" … "Канал 4",
// "Весовые коэффициенты") and whether the rule itself reads the selected
// sub-page's values (when the calibration page is selected).
struct Visibility {
    std::array<bool, 5> shown{};
    bool reads = false;
};
Visibility visibility(int configuration_device, int configuration_dev, int number_channel);

// Enabled states of a channel sub-page's buttons, from the procedure whose
// controls are in the running set (none: the rest set).
struct Controls {
    std::array<bool, procedure_count> start{};
    std::array<bool, procedure_count> stop{};
    bool others = false;  // "Прочитать", every "Ввод", "Чтение" and "Запись" of the sensor group
};
Controls controls(std::optional<Procedure> running);

}  // namespace calibration

class Tab7 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    static constexpr int page_index = 7;
    static constexpr int subpage_count = 5;

    explicit Tab7(QWidget *parent);
    ~Tab7() override;

    // Channel visibility rule; on the calibration page it may read the
    // selected channel's values.
    void change_tab_calibration();
    void refresh_channels() override { change_tab_calibration(); }

    // Inner notebook page-changed event.
    void select_tab_callibration(int index);
    // Builds the sub-page's controls; a channel sub-page's values are read
    // when the calibration page is selected.
    void create_channel_calibration(int subpage, int count);

    // "Прочитать": every calibration value of channel 1-4 (nothing for another number).
    void readcallibration(int channel);
    // "Ввод" of each single value.
    void enterzerooffset(int channel);
    void enteruzwall(int channel);
    void enteruzcover(int channel);
    void enteruzstabl(int channel);
    void enteraddrelay(int channel);
    void k1enter(int channel);
    void k2enter(int channel);
    void k3enter(int channel);
    void kpenter(int channel);
    void ksenter(int channel);
    // Scan range of the sensor calibration.
    void readsensor(int channel);
    void writesensor(int channel);
    // Beam weights.
    void readweight();
    void writeweight();

    // The procedures: "Старт" and "Стоп" of the channel sub-page.
    void startcallibrationnull(int channel);
    void stopcallibrationnull(int channel);
    void startcallibrationsensor(int channel);
    void stopcallibrationsensor(int channel);
    void startcallibrationdelay(int channel);
    void stopcallibrationdelay(int channel);

    // Channel of the selected sub-page, 0 for the weights sub-page.
    int selected_channel() const { return selected_channel_.load(); }
    // GUI thread: a worker of the procedure exists (running or finishing its stop).
    bool procedure_busy(calibration::Procedure p) const;
    // GUI thread: a procedure started here is running on the meter or
    // still finishing its stop.
    bool calibrating() const;
    // GUI thread, before the window closes: stops every procedure started
    // here and waits, the window painting, until each has sent its command
    // 0 and ended, for at most `limit`. False when one had not ended by then
    // (the meter did not answer).
    bool end_procedures(std::chrono::milliseconds limit);

    QTabWidget *notebook_calibration = nullptr;

    // Page values: one set for every channel sub-page.
    WatchedText textvariable_zero_offset{QStringLiteral("0.0")};
    WatchedText textvariable_uz_wall{QStringLiteral("0.0")};
    WatchedText textvariable_uz_cover{QStringLiteral("0.0")};
    WatchedText textvariable_optimal_frequency{QStringLiteral("0.200 МГц")};
    WatchedText textvariable_scan_frequency{QStringLiteral("0.200 МГц")};
    WatchedText textvariable_start_frequency{QStringLiteral("0.200 МГц")};
    WatchedText textvariable_stop_frequency{QStringLiteral("0.200 МГц")};
    WatchedText textvariable_rate_uzs_tabl{QStringLiteral("0.00000")};
    WatchedText textvariable_add_relay{QStringLiteral("0.00000")};
    WatchedText textvariable_k1{QStringLiteral("1.00000")};
    WatchedText textvariable_k2{QStringLiteral("1.00000")};
    WatchedText textvariable_k3{QStringLiteral("1.00000")};
    WatchedText textvariable_kp{QStringLiteral("1.00000")};
    WatchedText textvariable_ks{QStringLiteral("1.00000")};
    WatchedText textvariable_weight_coef1{QStringLiteral("0")};
    WatchedText textvariable_weight_coef2{QStringLiteral("0")};
    WatchedText textvariable_weight_coef3{QStringLiteral("0")};
    WatchedText textvariable_weight_coef4{QStringLiteral("0")};
    // Live values shown in labels; "0.000000" whenever a channel sub-page is built.
    WatchedText textvariable_difference_time{QStringLiteral("0.000000")};
    WatchedText textvariable_rate_uzs{QStringLiteral("0.000000")};

    // Channel sub-page on which the running procedure was started.
    std::atomic<int> callibration_channel{0};
    // Held by a procedure's worker for each pass and for its stop.
    std::mutex page_lock;

private:
    using Procedure = calibration::Procedure;
    struct Run;

    void start_procedure(Procedure p, int channel);
    void stop_procedure(Procedure p);
    // Stop request on, controls back to the rest set (the worker ends the
    // procedure on the meter at its next pass).
    void request_stop(Procedure p);
    bool marked_running(Procedure p) const;
    // Worker side.
    Worker::PassEnd procedure_pass(Procedure p, int channel, bool first);
    void procedure_stop(Procedure p, int channel);
    bool wait_for_other_procedures(Procedure p, int channel);
    void post_read(Procedure p, int channel, int quantity, WatchedText Tab7::*value);
    void procedure_ended(Procedure p, Worker::Ending how);

    // The controls of the built channel sub-page in the enabled states of the
    // procedure whose controls are in the running set.
    void apply_controls();
    void build_channel(QWidget *subpage, int channel);
    void build_weights(QWidget *subpage);
    void enter(int channel, int quantity, WatchedText Tab7::*value);
    Run &run(Procedure p) { return *runs_[static_cast<int>(p)]; }
    const Run &run(Procedure p) const { return *runs_[static_cast<int>(p)]; }

    std::array<QWidget *, subpage_count> subpages_{};
    QPointer<QWidget> content_;  // controls of the sub-page built last
    int built_channel_ = 0;      // GUI thread: channel whose controls are built (0: none)
    std::atomic<int> selected_channel_{1};
    std::optional<Procedure> running_controls_;  // GUI thread

    struct ChannelButtons {
        QPointer<QPushButton> read;
        std::array<QPointer<QPushButton>, calibration::procedure_count> start, stop;
        std::array<QPointer<QPushButton>, 12> others;  // every "Ввод", "Чтение", "Запись"
    } buttons_;

    // The meter runs one procedure at a time: a procedure's command 1 waits
    // until every other procedure of the page has been given its 0.
    std::mutex command_lock_;
    std::condition_variable command_changed_;
    std::array<std::unique_ptr<Run>, calibration::procedure_count> runs_;
};
