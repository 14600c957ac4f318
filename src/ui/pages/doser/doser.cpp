/*
 * Runs an inner notebook in which the selected tab alone owns a panel: a tab change stops the
 * background reader, pauses, replaces the panel and reads the doser. Reads come either straight
 * from a button or in passes on the reader's thread, whose results are posted to the GUI thread
 * and dropped if they belong to another tab. Both ways end in show_reads and the shared page
 * texts, and a write of the choice text adds or removes the dose value row. Config flags mirror
 * which panel, row or pass is active.
 */
#include "doser.h"

#include "config.h"
#include "shared/bindings.h"
#include "shared/message_boxes.h"
#include "shared/form_builder.h"
#include "shared/gui_wait.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace doser {

int dosers_shown()
{
    const int device = config::configuration_device.load();
    const int dev = config::configuration_dev.load();
    const int n = config::number_channel.load();
    // Device 1 is settled before the channel count is used: with dev 7 and n = 3 it still shows 2
    // tabs.
    if (device == 1)
        return dev == 7 ? 2 : 1;
    if (n >= 1 && n <= 3)
        return n;
    return doser_count;  // 0 before a connection, or 4 and more
}

namespace {

const QString own_dose = QStringLiteral("Уст.");

constexpr int doser_field_width = 150;

// Takes a widget out of the page at once and deletes it once control is back
// in the event loop: it may be the button whose click is being handled.
void discard(QWidget *w)
{
    // Null is a normal input: callers hold QPointers, which empty themselves once Qt has deleted
    // the widget.
    if (!w)
        return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

QLabel *framed(QLabel *label)
{
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setFixedHeight(26);
    return label;
}

}  // namespace

}  // namespace doser

using namespace doser;

Tab3::Tab3(QWidget *parent) : QWidget(parent), reader_(this, page_index)
{
    setObjectName(QStringLiteral("doser"));
    for (WatchedText &preset : textvariable_dose)
        preset = QStringLiteral("0.000");
    // The dose value row follows every write of the choice text, by the
    // engineer or by a read.
    choice_subscription_ =
        textvariable_choice_dose.subscribe([this](const QString &text) { change_choice_dose(text); });

    auto *page = new QVBoxLayout(this);
    notebook_doser = named(new QTabWidget(this), QStringLiteral("notebook_doser"));
    for (int i = 0; i < int(tabs_.size()); ++i) {
        tabs_[i] = new QWidget(notebook_doser);
        tabs_[i]->setObjectName(QStringLiteral("tab_doser%1").arg(i + 1));
        auto *column = new QVBoxLayout(tabs_[i]);
        column->setContentsMargins(12, 12, 12, 12);
        // The stretch stays at the bottom of the column; create_doser_param inserts its panel at
        // index 0, above it.
        column->addStretch();
        notebook_doser->addTab(tabs_[i], i == preset_tab ? QStringLiteral("Список доз")
                                                         : QStringLiteral("Дозатор %1").arg(i + 1));
    }
    page->addWidget(notebook_doser);
    // Connected once the tabs exist: the first selection is handled when the
    // page is first shown.
    connect(notebook_doser, &QTabWidget::currentChanged, this, [this](int index) { select_tab_doser(index); });
    change_tab_doser();
}

Tab3::~Tab3()
{
    // The notebook is a child widget, deleted by the base class after this class's members are
    // gone, so a late currentChanged must no longer reach select_tab_doser.
    notebook_doser->disconnect(this);
    textvariable_choice_dose.unsubscribe(choice_subscription_);
    // The reader's passes and hooks capture this, so its thread has to end while the object is
    // still whole.
    reader_.stop_and_join();
    config::flag_doser = 0;
    config::flag_change_doser = 0;
}

void Tab3::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!initial_selection_pending_)
        return;
    // The initial selection counts as a tab change once the event loop runs.
    QTimer::singleShot(0, this, [this] {
        // Tested again because a tab change, or the timer of an earlier show, may have handled the
        // selection since this one was queued.
        if (initial_selection_pending_)
            select_tab_doser(notebook_doser->currentIndex());
    });
}

// ---- Tabs and panels ----

void Tab3::change_tab_doser()
{
    // At least 1 in each case, so the first tab stays visible. Showing the tabs before hiding some
    // brings tabs 2 and 3 back when a one-doser device gives way to one with three.
    const int shown = dosers_shown();
    for (int i = 0; i < doser_count; ++i)
        notebook_doser->setTabVisible(i, true);
    // Highest first: a selected tab that gets hidden moves on once, to the
    // next tab still shown.
    for (int i = doser_count - 1; i >= shown; --i)
        notebook_doser->setTabVisible(i, false);
}

void Tab3::select_tab_doser(int index)
{
    initial_selection_pending_ = false;
    // Stored before the stop, so that the reader's final read takes the doser of the new tab and
    // results still queued for the old one fail the check in post_reads.
    selected_tab_ = index;
    stopread();
    settle();
    create_doser_param(index);
    if (config::tab_num.load() == page_index && index >= 0 && index < doser_count)
        readdose(index + 1);
}

void Tab3::create_doser_param(int index)
{
    // The old panel, its row and the flags are reset before the range check, so index -1, which a
    // notebook without a current tab reports, leaves no panel and no doser.
    discard(panel_);
    dose_value_row_.clear();
    write_button_ = nullptr;
    config::flag_change_doser = 0;
    config::flag_doser = 0;
    panel_doser_ = 0;
    if (index < 0 || index >= int(tabs_.size()))
        return;

    panel_ = new QWidget(tabs_[index]);
    panel_->setObjectName(QStringLiteral("doser_panel"));
    static_cast<QVBoxLayout *>(tabs_[index]->layout())->insertWidget(0, panel_, 0, Qt::AlignLeft | Qt::AlignTop);
    config::flag_doser = 1;
    // panel_doser_ stays 0 for the presets, which keeps change_choice_dose from adding a dose
    // value row to this panel.
    if (index == preset_tab) {
        build_preset_panel(panel_);
        panel_->show();
        return;
    }
    const int k = index + 1;
    // Has to run before build_dose_value_row, which needs the panel_doser_ and panel_grid_ set
    // here.
    build_doser_panel(panel_, k);
    if (textvariable_choice_dose.get() == own_dose)
        build_dose_value_row();
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    panel_->show();
    update_buttons();
    if (config::tab_num.load() == page_index)
        readdose(k);
}

void Tab3::build_doser_panel(QWidget *panel, int k)
{
    panel_doser_ = k;
    panel_grid_ = new QGridLayout(panel);
    panel_grid_->setHorizontalSpacing(16);
    panel_grid_->setVerticalSpacing(10);
    panel_grid_->setColumnMinimumWidth(0, 200);

    auto *read = plain_button(QStringLiteral("Прочитать"), QStringLiteral("readdose"), panel);
    // k is fixed when the panel is built, so its buttons keep addressing their own doser whatever
    // tab is selected later.
    connect(read, &QPushButton::clicked, this, [this, k] { readdose(k); });
    panel_grid_->addWidget(read, 0, 2, Qt::AlignLeft);

    FormBuilder form(panel, panel_grid_, 1);
    form.choice(QStringLiteral("Управление дозированием"), textvariable_rule_dose, rule_dose_list(),
                QStringLiteral("textvariable_rule_dose"), doser_field_width);
    form.button(QStringLiteral("Выполнить"), QStringLiteral("executedose"), [this, k] { executedose(k); });
    framed(form.label(QStringLiteral("Состояние дозирования"), textvariable_state_dose,
                      QStringLiteral("textvariable_state_dose"), doser_field_width));
    start_button_ =
        form.button(QStringLiteral("Старт чтения"), QStringLiteral("startread"), [this, k] { startread(k); });
    framed(form.label(QStringLiteral("Время дозирования в сек"), textvariable_time_dose,
                      QStringLiteral("textvariable_time_dose"), doser_field_width));
    stop_button_ = form.button(QStringLiteral("Останов"), QStringLiteral("stopread"), [this] { stopread(); });
    framed(form.label(QStringLiteral("Значение изм. объёма"), textvariable_volume_dose,
                      QStringLiteral("textvariable_volume_dose"), doser_field_width));
    form.choice(QStringLiteral("Выбор дозы"), textvariable_choice_dose, choice_dose_list(),
                QStringLiteral("textvariable_choice_dose"), doser_field_width);
    set_button_ =
        form.button(QStringLiteral("Установить"), QStringLiteral("choicedosestand"), [this, k] { choicedosestand(k); });
    panel_grid_->setColumnStretch(3, 1);
}

void Tab3::build_dose_value_row()
{
    // Without a doser panel there is no grid to extend; create_doser_param adds the row itself
    // when it next builds one.
    if (panel_doser_ == 0 || !panel_)
        return;
    const int k = panel_doser_;
    // Row 0 holds the read button and the five fields from the rule to the choice take rows 1 to
    // 5, so this row is 6. A field added to build_doser_panel shifts the number.
    constexpr int row = 6;
    FormBuilder form(panel_, panel_grid_, row);
    auto *entry = form.entry(QStringLiteral("Значение дозы, м3"), textvariable_dose_value,
                             QStringLiteral("textvariable_dose_value"), doser_field_width);
    write_button_ = form.button(QStringLiteral("Записать"), QStringLiteral("writedose"), [this, k] { writedose(k); });
    // The caption is fetched by its grid position so that it can be removed together with the
    // field and the button.
    dose_value_row_ = {panel_grid_->itemAtPosition(row, 0)->widget(), entry, write_button_.data()};
    for (const QPointer<QWidget> &w : dose_value_row_)
        w->show();
    config::flag_change_doser = 1;
}

void Tab3::remove_dose_value_row()
{
    for (const QPointer<QWidget> &w : dose_value_row_)
        discard(w);
    dose_value_row_.clear();
    // The button's deletion is deferred, so the pointer would not be null yet and update_buttons
    // would still reach the discarded button.
    write_button_ = nullptr;
    config::flag_change_doser = 0;
}

void Tab3::build_preset_panel(QWidget *panel)
{
    auto *grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, 120);
    auto *read = plain_button(QStringLiteral("Прочитать"), QStringLiteral("click_read_dose"), panel);
    auto *write = plain_button(QStringLiteral("Записать"), QStringLiteral("click_write_dose"), panel);
    connect(read, &QPushButton::clicked, this, [this] { click_read_dose(); });
    connect(write, &QPushButton::clicked, this, [this] { click_write_dose(); });
    grid->addWidget(read, 0, 0, Qt::AlignLeft);
    grid->addWidget(write, 0, 1, Qt::AlignLeft);
    FormBuilder form(panel, grid, 1);
    // Entry i is preset i + 1: textvariable_dose[0] belongs to the field textvariable_dose1.
    for (int i = 0; i < preset_count; ++i)
        form.entry(QStringLiteral("Доза %1, м3").arg(i + 1), textvariable_dose[i],
                   QStringLiteral("textvariable_dose%1").arg(i + 1), doser_field_width);
    grid->setColumnStretch(2, 1);
}

void Tab3::change_choice_dose(const QString &text)
{
    // Removing first keeps the row single: a second write of the same text replaces the row
    // instead of adding another.
    remove_dose_value_row();
    if (text == own_dose && panel_doser_ != 0) {
        build_dose_value_row();
        // The new write button knows nothing of the reader, so its enabled state has to be set
        // here.
        update_buttons();
    }
}

// Each button is checked for null because the preset panel has none and the dose value row comes
// and goes.
void Tab3::update_buttons()
{
    const ButtonStates s = button_states(reading());
    if (start_button_)
        start_button_->setEnabled(s.startread);
    if (stop_button_)
        stop_button_->setEnabled(s.stopread);
    if (set_button_)
        set_button_->setEnabled(s.choicedosestand);
    if (write_button_)
        write_button_->setEnabled(s.writedose);
}

void Tab3::settle()
{
    // Waits on the device thread, so the window keeps painting (and the
    // reader's last results arrive) while it takes no input.
    const auto pause = settle_time;
    run_while_painting([pause] { std::this_thread::sleep_for(pause); });
}

// ---- Reads and writes of a doser ----

void Tab3::readdose(int k)
{
    // Polling ends before a single read, so the page is not fed by both; the engineer has to start
    // it again.
    if (reading())
        stopread();
    BusyCursor busy;
    show_reads(read_doser(k, true));
}

void Tab3::show_reads(const DoserReads &r)
{
    regmap::apply(r.state, textvariable_state_dose);
    // Choice and dose value are optional: when a read leaves them out, the texts the engineer is
    // editing stay as they are. Applying the choice may rebuild the dose value row through the
    // subscription.
    if (r.choice)
        regmap::apply(*r.choice, textvariable_choice_dose);
    regmap::apply(r.time, textvariable_time_dose);
    regmap::apply(r.volume, textvariable_volume_dose);
    if (r.dose_value)
        regmap::apply(*r.dose_value, textvariable_dose_value);
}

void Tab3::executedose(int k)
{
    settle();
    // The command sent is the position of the chosen text in the list, so the list's order must
    // match the command constants. A text not in the list gives -1 and nothing is sent.
    const int command = rule_dose_list().indexOf(textvariable_rule_dose.get());
    if (command < 0)
        return;
    const regmap::Quantity &control = doser::quantities[rule];
    auto send = [&] { regmap::write_value(control, k, static_cast<long long>(command)); };
    // Doser 1 handles each command apart: a cancel stops the polling before it is sent, and a
    // start is refused while polling. A command outside these three sends nothing.
    if (k == 1) {
        switch (command) {
        case command_cancel:
            stopread();
            send();
            readdose(k);
            break;
        case command_start:
            // Doser 1 is already being watched: the start is not sent again,
            // and the engineer is told why nothing went to the meter.
            if (reading()) {
                message::information(this, QStringLiteral("Дозатор 1 сейчас опрашивается: команда «СТАРТ» не "
                                                          "отправлена.\nНажмите «Останов», затем «Выполнить» снова."));
                return;
            }
            send();
            startread(k);
            break;
        case command_stop:
            send();
            readdose(k);
            break;
        }
        return;
    }
    // For the other dosers a start is sent even during polling: readdose then stops the reader,
    // reads once in full, and startread begins a new run.
    send();
    readdose(k);
    if (command == command_start)
        startread(k);
}

void Tab3::choicedosestand(int k)
{
    if (reading())
        stopread();
    BusyCursor busy;
    // Just a rejected write skips the read-back; after another outcome, a failed one included, the
    // doser is read again so that the page does not rest on the text entered.
    if (regmap::write(doser::quantities[choice], k, textvariable_choice_dose.get()) == WriteOutcome::rejected)
        return;
    readdose(k);
}

void Tab3::writedose(int k)
{
    if (reading())
        stopread();
    BusyCursor busy;
    if (regmap::write(doser::quantities[dose_value], k, textvariable_dose_value.get()) == WriteOutcome::rejected)
        return;
    readdose(k);
}

// ---- Presets ----

std::vector<regmap::Step> Tab3::preset_steps()
{
    // The steps hold pointers into this object's texts, so they must not outlive the page. Read
    // and write both use this list and so keep the same preset order.
    std::vector<regmap::Step> steps;
    for (int i = 0; i < preset_count; ++i)
        steps.push_back({&presets[i], &textvariable_dose[i]});
    return steps;
}

void Tab3::click_read_dose()
{
    BusyCursor busy;
    regmap::read_sequence(preset_steps(), 0);
}

void Tab3::click_write_dose()
{
    BusyCursor busy;
    regmap::write_sequence(preset_steps(), 0);
}

// ---- Reader ----

void Tab3::startread(int k)
{
    config::flag_stop_read = false;
    Worker::Plan plan;
    plan.pass = [this, k] { return startread_tread(k); };
    plan.stop_hook = [this] { final_read(); };
    // A run that ends by itself goes through stopread too, which puts the buttons back to their
    // stopped state.
    plan.on_end = [this](Worker::Ending) { stopread(); };
    plan.go_on_after_failure = true;
    if (reader_.start(std::move(plan)))
        update_buttons();
}

void Tab3::stopread()
{
    config::flag_stop_read = true;
    reader_.request_stop();
    update_buttons();
}

Worker::PassEnd Tab3::startread_tread(int k)
{
    config::flag_doser_read = 1;
    const DoserReads r = read_doser(k, false, [this] { return reader_.abandoned(); });
    post_reads(r);
    config::flag_doser_read = 0;
    // The results were posted before this test, so what a partly failed pass did read still
    // reaches the page.
    const bool failed = !r.state.ok || !r.time.ok || !r.volume.ok;
    return failed ? Worker::PassEnd::failed : Worker::PassEnd::again;
}

void Tab3::final_read()
{
    config::flag_doser_read = 0;
    // Loaded once, so that the range check and the doser number agree even if the tab changes
    // meanwhile; tab 0 reads doser 1.
    const int tab = selected_tab_.load();
    if (tab < 0 || tab >= doser_count)
        return;  // "Список доз" has no doser to read
    post_reads(read_doser(tab + 1, true, [this] { return reader_.abandoned(); }));
}

void Tab3::post_reads(const DoserReads &r)
{
    // r is copied into the closure because the caller's object is gone when the GUI thread runs
    // it. The tab is compared at that moment, not when posting: doser 2 is shown while index 1 is
    // selected and dropped once index 2 is.
    reader_.post([this, r] {
        // A doser's values belong on its own tab only: a pass for the doser
        // of the tab just left may still be finishing.
        if (r.doser == selected_tab_.load() + 1)
            show_reads(r);
    });
}
