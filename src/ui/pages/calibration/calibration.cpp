/*
 * Runs the calibration page: it builds the controls of the selected sub-page, moves single values
 * between the page and the meter, and drives three long procedures on workers. Reads, writes and
 * button handling run on the GUI thread; each procedure has its own worker that sends command 1,
 * polls live values and, in its stop hook, sends command 0 and reads the results. Workers hand
 * their readings back as posted calls, which are shown only while the controls of their channel
 * stand. The commanded flags, guarded by command_lock_, keep one procedure's command 1 waiting
 * until the others have been given their 0.
 */
#include "calibration.h"

#include "maps/calibration.h"
#include "calibration_page_tables.h"
#include "config.h"
#include "register_map/runner.h"
#include "shared/bindings.h"
#include "shared/form_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <vector>

using namespace calibration;
using namespace calibration::page_tables;

namespace {

// Channel handlers return without touching the meter when this fails. It also rejects 0, which is
// the selected channel while the weights sub-page is open, so callers may pass selected_channel()
// unchecked.
bool is_channel(int channel)
{
    return channel >= 1 && channel <= 4;
}

constexpr int calibration_field_width = 110;
constexpr int choice_width = 120;

}  // namespace

// State of one procedure that outlives a single start: the worker is reused, and the two flags are
// atomic because the worker and the GUI thread both use them.
struct Tab7::Run {
    explicit Run(Tab7 *page) : worker(page, Tab7::page_index) {}
    Worker worker;
    std::atomic<bool> commanded{false};  // the command 1 was sent and no 0 since
    std::atomic<bool> marked{false};     // this page's worker set the running mark
};

Tab7::Tab7(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calibration"));
    frequency_list();  // built on the GUI thread before any worker reads it
    // Must be filled before the first sub-page selection, since selecting a tab goes through
    // run(p) for every procedure.
    for (auto &r : runs_)
        r = std::make_unique<Run>(this);

    auto *page = new QVBoxLayout(this);
    notebook_calibration = named(new QTabWidget(this), QStringLiteral("notebook_calibration"));
    const QStringList titles = {QStringLiteral("Канал 1"), QStringLiteral("Канал 2"), QStringLiteral("Канал 3"),
                                QStringLiteral("Канал 4"), QStringLiteral("Весовые коэффициенты")};
    // Tab index is channel minus one for the first four tabs, and the last tab holds the weights.
    // The sub-pages start with only an empty layout; their controls are built on selection.
    for (int i = 0; i < subpage_count; ++i) {
        subpages_[i] = new QWidget(notebook_calibration);
        subpages_[i]->setObjectName(QStringLiteral("subpage%1").arg(i + 1));
        new QVBoxLayout(subpages_[i]);
        notebook_calibration->addTab(subpages_[i], titles[i]);
    }
    page->addWidget(notebook_calibration);
    // Connected after the tabs were added, so adding the first one does not trigger a build from
    // inside the constructor.
    connect(notebook_calibration, &QTabWidget::currentChanged, this, &Tab7::select_tab_callibration);
    // The first selection of "Канал 1" counts as a change once the event loop runs.
    QTimer::singleShot(0, this, [this] { select_tab_callibration(notebook_calibration->currentIndex()); });
}

// Joins the workers while the page's locks, flags and values still exist, because passes and stop
// hooks use them through this.
Tab7::~Tab7()
{
    for (auto &r : runs_)
        r->worker.stop_and_join();
    // A stop hook normally clears the mark. The exchange clears here only a mark that this page
    // set and that is still standing after the join.
    for (Procedure p : all_procedures)
        if (run(p).marked.exchange(false))
            *data_of(p).running_mark = 0;
}

bool Tab7::procedure_busy(Procedure p) const
{
    return run(p).worker.busy();
}

// Looks at commanded as well as busy, so a procedure counts until its command 0 has gone out and
// its results have been read.
bool Tab7::calibrating() const
{
    for (Procedure p : all_procedures)
        if (run(p).worker.busy() || run(p).commanded.load())
            return true;
    return false;
}

// Blocks the caller but keeps its event loop turning. A limit of 0 still requests the stops, then
// returns false as soon as a procedure is found unfinished.
bool Tab7::end_procedures(std::chrono::milliseconds limit)
{
    BusyCursor busy;
    for (Procedure p : all_procedures)
        if (run(p).worker.busy())
            request_stop(p);
    // Each worker sends its command 0 in its stop hook and then ends; its
    // end reaches this thread as a posted call, so events are processed.
    QElapsedTimer waited;
    waited.start();
    while (calibrating()) {
        if (waited.elapsed() >= limit.count())
            return false;
        // User input is held back, so no click can start another procedure during the wait, while
        // posted calls from the workers and repaints still get through.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// ---- Sub-pages ----

void Tab7::change_tab_calibration()
{
    const bool selected = config::tab_num.load() == page_index;
    // Leaving the page only requests the stops and does not wait; the workers finish their command
    // 0 in the background.
    if (!selected)
        for (Procedure p : all_procedures)
            if (run(p).worker.running())
                request_stop(p);

    const Visibility v = visibility(config::configuration_device.load(), config::configuration_dev.load(),
                                    config::number_channel.load());
    for (int i = 0; i < subpage_count; ++i)
        notebook_calibration->setTabVisible(i, true);
    // The selected sub-page is hidden last, so the notebook selects another
    // one once, among those that stay.
    const int current = notebook_calibration->currentIndex();
    // For example, with only the weights shown and tab 0 current, tabs 1 to 3 are hidden first and
    // tab 0 last, so the selection goes straight to tab 4 and only that sub-page is built.
    for (int i = 0; i < subpage_count; ++i)
        if (!v.shown[i] && i != current)
            notebook_calibration->setTabVisible(i, false);
    if (current >= 0 && !v.shown[current])
        notebook_calibration->setTabVisible(current, false);

    // Hiding the current tab has already run select_tab_callibration, so selected_channel() is the
    // new one here. For the weights sub-page it is 0 and the read does nothing.
    if (v.reads && selected)
        readcallibration(selected_channel());
}

// Stores the new channel before anything else, since the workers compare it with their own channel
// to decide whether to go on. Then it stops procedures of other channels and rebuilds the
// controls.
void Tab7::select_tab_callibration(int index)
{
    if (index < 0)
        return;
    const int count = notebook_calibration->count();
    // The count includes hidden tabs, so the mapping does not shift with visibility: with 5 tabs,
    // index 2 gives channel 3 and index 4 gives 0.
    selected_channel_ = index == count - 1 ? 0 : index + 1;
    // Leaving the procedure's channel ends the procedure.
    for (Procedure p : all_procedures)
        if (run(p).worker.running() && callibration_channel.load() != selected_channel_.load())
            request_stop(p);
    create_channel_calibration(index, count);
}

// Only one sub-page has controls at a time, because all channels share one set of page values. The
// count tells which index is the weights sub-page.
void Tab7::create_channel_calibration(int subpage, int count)
{
    if (subpage < 0 || subpage >= subpage_count)
        return;
    // Deletes the previous sub-page's controls with all their children. The QPointer then becomes
    // null by itself, and on the first call it is null already, which delete accepts.
    delete content_;
    buttons_ = {};
    if (subpage == count - 1) {
        // With 0 here, late readings of a procedure match no channel and are dropped.
        built_channel_ = 0;
        build_weights(subpages_[subpage]);
        return;
    }
    const int channel = subpage + 1;
    // These live values come from a running procedure, so the last ones of another channel must
    // not stay on the new sub-page.
    textvariable_difference_time = QStringLiteral("0.000000");
    textvariable_rate_uzs = QStringLiteral("0.000000");
    build_channel(subpages_[subpage], channel);
    built_channel_ = channel;
    // The new buttons need their enabled states from running_controls_, which can still name a
    // running procedure.
    apply_controls();
    if (config::tab_num.load() == page_index)
        readcallibration(channel);
}

// Lays out one channel's frames in a grid and records the buttons in buttons_, where
// apply_controls finds them. Every handler captures the channel by value, so a button acts on the
// channel it was built for whatever is selected later.
void Tab7::build_channel(QWidget *subpage, int channel)
{
    auto *content = new QWidget(subpage);
    content->setObjectName(QStringLiteral("channel_calibration%1").arg(channel));
    content_ = content;
    subpage->layout()->addWidget(content);
    auto *grid = new QGridLayout(content);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);

    // Takes a member function pointer, so one helper serves every button whose handler needs just
    // the channel.
    auto connect_button = [this, channel](QPushButton *b, void (Tab7::*action)(int)) {
        connect(b, &QPushButton::clicked, this, [this, channel, action] { (this->*action)(channel); });
        return b;
    };
    auto *read = connect_button(plain_button(QStringLiteral("Прочитать"), QStringLiteral("readcallibration"), content),
                                &Tab7::readcallibration);
    buttons_.read = read;
    grid->addWidget(read, 0, 0, Qt::AlignLeft);

    // A procedure's label frame: "Старт" and "Стоп", then its rows.
    auto procedure_frame = [&](Procedure p, const QString &title, const char *frame_name, void (Tab7::*start)(int),
                               void (Tab7::*stop)(int)) {
        auto *box = new QGroupBox(title, content);
        box->setObjectName(QString::fromLatin1(frame_name));
        auto *v = new QVBoxLayout(box);
        auto *row = new QHBoxLayout;
        const ProcedureData &d = data_of(p);
        // The enum value is the index into the start and stop arrays, and apply_controls relies on
        // the same order.
        const int i = static_cast<int>(p);
        buttons_.start[i] =
            connect_button(plain_button(QStringLiteral("Старт"), QString::fromLatin1(d.start_name), box), start);
        buttons_.stop[i] =
            connect_button(plain_button(QStringLiteral("Стоп"), QString::fromLatin1(d.stop_name), box), stop);
        row->addWidget(buttons_.start[i]);
        row->addWidget(buttons_.stop[i]);
        row->addStretch();
        v->addLayout(row);
        auto *form_grid = new QGridLayout;
        v->addLayout(form_grid);
        v->addStretch();
        return std::make_pair(box, form_grid);
    };
    // The row index serves twice: it picks the caption, value and handler from enter_rows, and it
    // is the button's slot in others.
    auto enter_field = [&](FormBuilder &form, int row_index) {
        const EnterRow &r = enter_rows[row_index];
        form.entry(QString::fromUtf8(r.caption), this->*(r.value), QString::fromLatin1(r.value_name), calibration_field_width);
        buttons_.others[row_index] = form.button(QStringLiteral("Ввод"), QString::fromLatin1(r.operation),
                                                 [this, channel, action = r.action] { (this->*action)(channel); });
    };

    // Zero calibration.
    auto [zero_box, zero_grid] = procedure_frame(Procedure::zero, QStringLiteral("Калибровка нуля"), "frame_zero",
                                                 &Tab7::startcallibrationnull, &Tab7::stopcallibrationnull);
    {
        FormBuilder form(zero_box, zero_grid);
        form.label(QStringLiteral("Разность времени пролета, мкс"), textvariable_difference_time,
                   QStringLiteral("textvariable_difference_time"), calibration_field_width);
        enter_field(form, row_zero_offset);
    }
    grid->addWidget(zero_box, 1, 0);

    // Speeds of sound in the pipe wall and its coating.
    auto *wall_box = new QGroupBox(content);
    wall_box->setObjectName(QStringLiteral("frame_wall"));
    {
        FormBuilder form(wall_box);
        enter_field(form, row_uz_wall);
        enter_field(form, row_uz_cover);
        form.grid()->setRowStretch(form.next_row(), 1);
    }
    grid->addWidget(wall_box, 2, 0);

    // Sensor calibration.
    auto [sensor_box, sensor_grid] =
        procedure_frame(Procedure::sensor, QStringLiteral("Калибровка датчиков"), "frame_sensor",
                        &Tab7::startcallibrationsensor, &Tab7::stopcallibrationsensor);
    {
        FormBuilder form(sensor_box, sensor_grid);
        form.label(QStringLiteral("Оптимальная частота"), textvariable_optimal_frequency,
                   QStringLiteral("textvariable_optimal_frequency"), choice_width);
        form.label(QStringLiteral("Частота сканирования"), textvariable_scan_frequency,
                   QStringLiteral("textvariable_scan_frequency"), choice_width);
        form.choice(QStringLiteral("Начальная частота"), textvariable_start_frequency, frequency_list(),
                    QStringLiteral("textvariable_start_frequency"), choice_width);
        form.choice(QStringLiteral("Конечная частота"), textvariable_stop_frequency, frequency_list(),
                    QStringLiteral("textvariable_stop_frequency"), choice_width);
        auto *row = new QHBoxLayout;
        auto *readsensor = connect_button(
            plain_button(QStringLiteral("Чтение"), QStringLiteral("readsensor"), sensor_box), &Tab7::readsensor);
        auto *writesensor = connect_button(
            plain_button(QStringLiteral("Запись"), QStringLiteral("writesensor"), sensor_box), &Tab7::writesensor);
        row->addWidget(readsensor);
        row->addWidget(writesensor);
        row->addStretch();
        form.grid()->addLayout(row, form.next_row(), 0, 1, 2);
        // The enter rows fill slots 0 to 9, so these two take the last slots of the twelve.
        buttons_.others[10] = readsensor;
        buttons_.others[11] = writesensor;
    }
    // Spans grid rows 1 and 2, beside both the zero frame and the wall frame.
    grid->addWidget(sensor_box, 1, 1, 2, 1);

    // Additional-delay calibration.
    auto [delay_box, delay_grid] =
        procedure_frame(Procedure::delay, QStringLiteral("Калибровка доп. задержки"), "frame_delay",
                        &Tab7::startcallibrationdelay, &Tab7::stopcallibrationdelay);
    {
        FormBuilder form(delay_box, delay_grid);
        form.label(QStringLiteral("Скорость УЗС, км/с"), textvariable_rate_uzs, QStringLiteral("textvariable_rate_uzs"),
                   calibration_field_width);
        enter_field(form, row_uzs_tabl);
        enter_field(form, row_add_relay);
    }
    grid->addWidget(delay_box, 1, 2);

    // Correction coefficients.
    auto *k_box = new QGroupBox(content);
    k_box->setObjectName(QStringLiteral("frame_coefficients"));
    {
        FormBuilder form(k_box);
        // Runs from row 5 to the last row, 9: the three numbered coefficients, then kp and ks. A
        // row appended to enter_rows would appear here and need a slot in others of its own.
        for (int r = row_k1; r < int(enter_rows.size()); ++r)
            enter_field(form, r);
        form.grid()->setRowStretch(form.next_row(), 1);
    }
    grid->addWidget(k_box, 2, 2);

    // The empty fourth column and row take the spare space, which keeps the frames together at the
    // top left.
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
}

// Its buttons are not recorded in buttons_, so a procedure's state does not enable or disable
// them.
void Tab7::build_weights(QWidget *subpage)
{
    auto *content = new QWidget(subpage);
    content->setObjectName(QStringLiteral("weights_calibration"));
    content_ = content;
    subpage->layout()->addWidget(content);
    auto *v = new QVBoxLayout(content);
    auto *box = new QGroupBox(QStringLiteral("Весовые коэффициенты лучей:"), content);
    box->setObjectName(QStringLiteral("frame_weights"));
    FormBuilder form(box);
    for (int i = 0; i < 4; ++i)
        form.entry(QString::fromUtf8(weight_captions[i]), this->*weight_values[i],
                   QStringLiteral("textvariable_weight_coef%1").arg(i + 1), choice_width);
    auto *row = new QHBoxLayout;
    auto *read = plain_button(QStringLiteral("Чтение"), QStringLiteral("readweight"), box);
    auto *write = plain_button(QStringLiteral("Запись"), QStringLiteral("writeweight"), box);
    connect(read, &QPushButton::clicked, this, [this] { readweight(); });
    connect(write, &QPushButton::clicked, this, [this] { writeweight(); });
    row->addWidget(read);
    row->addWidget(write);
    row->addStretch();
    form.grid()->addLayout(row, form.next_row(), 0, 1, 2);
    auto *line = new QHBoxLayout;
    line->addWidget(box);
    line->addStretch();
    v->addLayout(line);
    v->addStretch();
}

// Safe to call on any sub-page: the button pointers are null when the weights are open or nothing
// is built yet, and null ones are skipped. GUI thread only, as running_controls_ is not locked.
void Tab7::apply_controls()
{
    const Controls c = controls(running_controls_);
    auto set = [](QPushButton *b, bool enabled) {
        if (b)
            b->setEnabled(enabled);
    };
    set(buttons_.read, c.others);
    for (int p = 0; p < procedure_count; ++p) {
        set(buttons_.start[p], c.start[p]);
        set(buttons_.stop[p], c.stop[p]);
    }
    for (const auto &b : buttons_.others)
        set(b, c.others);
}

// ---- Reads and writes on the GUI thread ----

void Tab7::readcallibration(int channel)
{
    if (!is_channel(channel))
        return;
    BusyCursor busy;
    const auto &order = read_order();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Shown &s = order[i];
        // The entry after the start frequency is taken as its partner. If the start frequency were
        // last in the order, it would fall through to the plain single read below.
        if (s.quantity == start_frequency && i + 1 < order.size()) {
            const Shown &end = order[i + 1];
            const regmap::ReadResult start_read = regmap::read(quantities[s.quantity], channel);
            const regmap::ReadResult end_read = regmap::read(quantities[end.quantity], channel);
            regmap::apply(start_read, this->*s.value);
            regmap::apply(end_read, this->*end.value);
            // Skips the partner just read; the loop's own increment then moves past it. With the
            // pair at positions 6 and 7, the next read is position 8.
            ++i;
            continue;
        }
        regmap::apply(regmap::read(quantities[s.quantity], channel), this->*s.value);
    }
}

// Common path of the single-value buttons: sends the text now held by the page value to the given
// channel.
void Tab7::enter(int channel, int quantity, WatchedText Tab7::*value)
{
    if (!is_channel(channel))
        return;
    regmap::write(quantities[quantity], channel, (this->*value).get());
}

// This and the nine handlers below look up their row by quantity, so the value written is the one
// bound to the entry field of that row. enter_row falls back to the first row for an unlisted
// quantity, so a new handler needs its own row in enter_rows.
void Tab7::enterzerooffset(int c)
{
    enter(c, zero_offset, enter_row(zero_offset).value);
}
void Tab7::enteruzwall(int c)
{
    enter(c, uz_wall, enter_row(uz_wall).value);
}
void Tab7::enteruzcover(int c)
{
    enter(c, uz_cover, enter_row(uz_cover).value);
}
void Tab7::enteruzstabl(int c)
{
    enter(c, rate_uzs_tabl, enter_row(rate_uzs_tabl).value);
}
void Tab7::enteraddrelay(int c)
{
    enter(c, add_relay, enter_row(add_relay).value);
}
void Tab7::k1enter(int c)
{
    enter(c, k1, enter_row(k1).value);
}
void Tab7::k2enter(int c)
{
    enter(c, k2, enter_row(k2).value);
}
void Tab7::k3enter(int c)
{
    enter(c, k3, enter_row(k3).value);
}
void Tab7::kpenter(int c)
{
    enter(c, kp, enter_row(kp).value);
}
void Tab7::ksenter(int c)
{
    enter(c, ks, enter_row(ks).value);
}

// Reads just the two ends of the scan range, as one sequence, without the other values of the
// channel.
void Tab7::readsensor(int channel)
{
    if (!is_channel(channel))
        return;
    BusyCursor busy;
    regmap::read_sequence({{&quantities[start_frequency], &textvariable_start_frequency},
                           {&quantities[stop_frequency], &textvariable_stop_frequency}},
                          channel);
}

void Tab7::writesensor(int channel)
{
    if (!is_channel(channel))
        return;
    BusyCursor busy;
    regmap::write_sequence({{&quantities[start_frequency], &textvariable_start_frequency},
                            {&quantities[stop_frequency], &textvariable_stop_frequency}},
                           channel);
}

// Each step points at a page member, so the results land directly in the four weight fields. The
// channel passed is 0, the same number the page uses for the weights sub-page.
void Tab7::readweight()
{
    BusyCursor busy;
    std::vector<regmap::Step> steps;
    for (int i = 0; i < 4; ++i)
        steps.push_back({&weight_quantities[i], &(this->*weight_values[i])});
    regmap::read_sequence(steps, 0);
}

// Sends the four weights in the order of weight_values, the same order in which readweight fetches
// them.
void Tab7::writeweight()
{
    BusyCursor busy;
    std::vector<regmap::Step> steps;
    for (int i = 0; i < 4; ++i)
        steps.push_back({&weight_quantities[i], &(this->*weight_values[i])});
    regmap::write_sequence(steps, 0);
}

// ---- Procedures ----

void Tab7::startcallibrationnull(int channel)
{
    start_procedure(Procedure::zero, channel);
}
// The channel is ignored here and in the other stop handlers: a procedure has one worker, which
// already knows its channel.
void Tab7::stopcallibrationnull(int)
{
    stop_procedure(Procedure::zero);
}
void Tab7::startcallibrationsensor(int channel)
{
    start_procedure(Procedure::sensor, channel);
}
void Tab7::stopcallibrationsensor(int)
{
    stop_procedure(Procedure::sensor);
}
void Tab7::startcallibrationdelay(int channel)
{
    start_procedure(Procedure::delay, channel);
}
void Tab7::stopcallibrationdelay(int)
{
    stop_procedure(Procedure::delay);
}

// True from either side: the shared running mark, set once command 1 was sent, or a worker that is
// running but may not have got that far.
bool Tab7::marked_running(Procedure p) const
{
    return data_of(p).running_mark->load() != 0 || run(p).worker.running();
}

// Only asks; it returns before the meter has received command 0. The controls go back to rest at
// once, but only if they belong to this procedure, so stopping one does not disturb the buttons of
// another.
void Tab7::request_stop(Procedure p)
{
    *data_of(p).stop_request = true;
    run(p).worker.request_stop();
    if (running_controls_ == p)
        running_controls_.reset();
    apply_controls();
}

// Stopping the sensor procedure, for example, first asks a marked zero or delay procedure to stop,
// then the sensor one. Stopping zero affects no other.
void Tab7::stop_procedure(Procedure p)
{
    for (Procedure other : stopped_first(p))
        if (marked_running(other))
            request_stop(other);
    request_stop(p);
}

// Asks the conflicting procedures to stop, then hands the worker a plan made of the pass, the stop
// hook and the conditions for going on. It does not wait for the others; the first pass does that
// on the worker.
void Tab7::start_procedure(Procedure p, int channel)
{
    if (!is_channel(channel))
        return;
    // The list is empty for the zero procedure, so its start stops nothing and relies entirely on
    // the wait in its first pass.
    for (Procedure other : stopped_first(p))
        if (marked_running(other))
            request_stop(other);
    *data_of(p).stop_request = false;

    Worker::Plan plan;
    // Held by pointer because the pass lambda cannot change its own captures; the flag lives as
    // long as the lambda does.
    auto first = std::make_shared<bool>(true);
    plan.pass = [this, p, channel, first] {
        const bool is_first = *first;
        *first = false;
        return procedure_pass(p, channel, is_first);
    };
    plan.stop_hook = [this, p, channel] { procedure_stop(p, channel); };
    // Selecting another sub-page or page makes wanted false; the meter must then still get its
    // command 0, just as after a stop request.
    plan.stop_hook_on_leave = true;
    plan.wanted = [this, channel] {
        return config::tab_num.load() == page_index && selected_channel_.load() == channel;
    };
    plan.on_end = [this, p](Worker::Ending how) { procedure_ended(p, how); };
    // When the worker does not accept the start, the channel and the controls keep their present
    // state.
    if (!run(p).worker.start(std::move(plan)))
        return;
    // select_tab_callibration compares this with the selected channel to tell whether the
    // procedure's channel was left.
    callibration_channel = channel;
    running_controls_ = p;
    apply_controls();
}

// Claims the meter for p. The check of the other flags and the setting of its own happen under one
// lock, so two waiting workers cannot both claim it. On false nothing was claimed, and the stop
// hook then sends no command 0.
bool Tab7::wait_for_other_procedures(Procedure p, int channel)
{
    Run &me = run(p);
    std::unique_lock lock(command_lock_);
    for (;;) {
        const bool wanted = config::tab_num.load() == page_index && selected_channel_.load() == channel;
        if (me.worker.stop_requested() || me.worker.abandoned() || !wanted)
            return false;
        bool other = false;
        for (Procedure q : all_procedures)
            other = other || (q != p && run(q).commanded.load());
        if (!other) {
            me.commanded = true;
            return true;
        }
        // Only the release of a claim notifies this condition. A stop request or a change of tab
        // does not, so the wait is cut to 20 ms and the conditions are checked again.
        command_changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void Tab7::post_read(Procedure p, int channel, int quantity, WatchedText Tab7::*value)
{
    // The meter is read here, on the worker; only showing the result is posted. If channel 2 was
    // read and channel 3 has been built meanwhile, the result is dropped.
    const regmap::ReadResult r = regmap::read(quantities[quantity], channel);
    // Shown only while the controls of the procedure's channel stand: the
    // page values are one set for every channel.
    run(p).worker.post([this, channel, value, r] {
        if (built_channel_ == channel)
            regmap::apply(r, this->*value);
    });
}

// The first pass sends command 1 and reads the initial values; later passes read the poll list. It
// returns again in every case, so the run ends through a stop request or the plan's wanted
// condition, not from in here.
Worker::PassEnd Tab7::procedure_pass(Procedure p, int channel, bool first)
{
    const ProcedureData &d = data_of(p);
    if (first) {
        if (!wait_for_other_procedures(p, channel))
            return Worker::PassEnd::again;  // the run ends at its next check
        // Taken only after the wait. The procedure being waited for needs page_lock to send its
        // command 0, so holding it while waiting would block both.
        std::lock_guard lock(page_lock);
        regmap::write_value(quantities[d.command], channel, 1LL);
        for (const Shown &s : d.first)
            post_read(p, channel, s.quantity, s.value);
        run(p).marked = true;
        *d.running_mark = 1;
        return Worker::PassEnd::again;
    }
    std::lock_guard lock(page_lock);
    for (const Shown &s : d.poll) {
        // Checked before each read, so an abandoned worker skips the rest of the list.
        if (run(p).worker.abandoned())
            break;
        post_read(p, channel, s.quantity, s.value);
    }
    return Worker::PassEnd::again;
}

// Runs on the worker as the plan's stop hook. The order matters: command 0, then the results, then
// the running mark, and the claim on the meter last, so a waiting procedure cannot send its 1
// before the results are read.
void Tab7::procedure_stop(Procedure p, int channel)
{
    const ProcedureData &d = data_of(p);
    Run &r = run(p);
    // The run ended while still waiting for its turn, so the meter got no command 1 and must not
    // be sent a 0.
    if (!r.commanded.load()) {
        if (r.marked.exchange(false))
            *d.running_mark = 0;
        return;
    }
    {
        std::lock_guard lock(page_lock);
        regmap::write_value(quantities[d.command], channel, 0LL);
        for (const Shown &s : d.results)
            post_read(p, channel, s.quantity, s.value);
        if (r.marked.exchange(false))
            *d.running_mark = 0;
    }
    // Another procedure waiting for its command 1 may go on.
    {
        // The flag changes under the lock the waiter holds while checking, so the change cannot
        // fall between its check and its wait. page_lock is already released, and the two locks
        // are not held together anywhere here.
        std::lock_guard g(command_lock_);
        r.commanded = false;
    }
    command_changed_.notify_all();
}

// Also covers runs that ended without request_stop, such as after leaving the page. If delay was
// started while sensor was finishing, running_controls_ already names delay, and the end of sensor
// leaves it alone.
void Tab7::procedure_ended(Procedure p, Worker::Ending)
{
    *data_of(p).stop_request = true;
    if (running_controls_ == p)
        running_controls_.reset();
    apply_controls();
}
