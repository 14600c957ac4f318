/*
 * Polls the measured quantities of the live channels on a worker thread and shows them in a grid
 * with one column per channel. startread hands the reader a plan; a pass reads one channel after
 * another, turns the reads into texts and posts them to show_channel on the GUI thread. Rebuilding
 * or clearing the grid raises generation_, so results of a pass begun earlier are dropped. A
 * failed read ends the run with a note beside the buttons, while the last values stay on show.
 */
#include "measure.h"

#include "register_map/runner.h"
#include "registers.h"
#include "volume_text.h"
#include "shared/bindings.h"
#include "shared/indicators.h"
#include "shared/live_channels.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>


namespace {

constexpr int value_width = 110;

// A live value's label has a fixed size, so a new text repaints the label
// alone: a label that may change size makes every text set lay out the page
// and the notebook around it again, and the notebook then repaints whole.
// A text too wide for the label widens it first (the one relayout).
void fix_size(QLabel *label, int width)
{
    label->setFixedSize(width, label->sizeHint().height());
}

void set_value_text(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    const QRect room = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
    const int needed = label->fontMetrics().horizontalAdvance(text);
    // Grows by just what is missing: a label 110 wide with room for 106 and a text of 120 becomes
    // 110 + 120 - 106 = 124. It does not shrink again for shorter texts.
    if (needed > room.width())
        label->setFixedWidth(label->width() + needed - room.width());
    label->setText(text);
}

}  // namespace

Tab5::Tab5(QWidget *parent)
    : QWidget(parent), buttons_(this, QStringLiteral("startread"), QStringLiteral("stopread")),
      reader_(this, page_index)
{
    setObjectName(QStringLiteral("measure"));
    auto *page = new QVBoxLayout(this);

    connect(buttons_.start, &QPushButton::clicked, this, &Tab5::startread);
    connect(buttons_.stop, &QPushButton::clicked, this, &Tab5::stopread);
    note_ = named(new QLabel(this), QStringLiteral("reader_note"));
    note_->setStyleSheet(QStringLiteral("color: #b00000;"));
    buttons_.row->insertWidget(2, note_);
    page->addLayout(buttons_.row);
    page->addStretch();

    change_tab_measure();
}

Tab5::~Tab5()
{
    // Passes use this object's members, so the thread must have ended before they are destroyed.
    reader_.stop_and_join();
}

void Tab5::change_tab_measure()
{
    const int built = live_channels_built();
    // Deleting the grid deletes its labels too, so the column pointers are cleared at once. A null
    // circle then marks a column that is not built, which clear_values and show_channel test for.
    delete grid_;
    columns_ = {};
    grid_ = new QWidget(this);
    grid_->setObjectName(QStringLiteral("measure_grid"));
    auto *grid = new QGridLayout(grid_);
    grid->setHorizontalSpacing(30);
    grid->setVerticalSpacing(12);

    using measure::value_rows;
    // Row 0 is left for the channel headings and column 0 for the captions, so value r sits in row
    // r + 1 and channel c in column c.
    for (int r = 0; r < int(value_rows.size()); ++r)
        grid->addWidget(new QLabel(QString::fromUtf8(value_rows[r].caption), grid_), r + 1, 0);
    grid->addWidget(new QLabel(QString::fromUtf8(measure::state_caption), grid_), int(value_rows.size()) + 1, 0);

    QFont indicator_font(QStringLiteral("Sans Serif"), 10);
    indicator_font.setStyleHint(QFont::SansSerif);
    for (int c = 1; c <= built; ++c) {
        const QString k = QString::number(c);
        grid->addWidget(named(new QLabel(QStringLiteral("Канал") + k, grid_), QStringLiteral("channel_label") + k), 0,
                        c);
        Column &col = columns_[c - 1];
        for (int r = 0; r < int(value_rows.size()); ++r) {
            auto *label = named(new QLabel(QString::fromUtf8(value_rows[r].initial), grid_),
                                QString::fromLatin1(value_rows[r].name) + k);
            // An initial text wider than the minimum sets the width, so it is not cut off.
            fix_size(label, std::max(value_width, label->sizeHint().width()));
            col.values[r] = label;
            grid->addWidget(label, r + 1, c);
        }
        auto *indicator = new QWidget(grid_);
        auto *row = new QHBoxLayout(indicator);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        col.circle = named(new Circle(12, indicator_color::normal, indicator), QStringLiteral("state_indicator") + k);
        col.state =
            named(new QLabel(QString::fromUtf8(measure::state_normal), indicator), QStringLiteral("state_label") + k);
        col.state->setFont(indicator_font);
        row->addWidget(col.circle);
        row->addWidget(col.state);
        row->addStretch();
        grid->addWidget(indicator, int(value_rows.size()) + 1, c);
    }
    grid->setColumnStretch(built + 1, 1);
    // Index 1 lies between the button row and the stretch added by the constructor; the deleted
    // grid has already left the layout, so the place is the same on each rebuild.
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, grid_);

    // Passes already under way belong to the old grid: their results are dropped.
    built_channels_ = built;
    // Raised after the count is stored, while a pass loads the two in the opposite order, so a
    // pass that carries the new generation also has the new channel count.
    ++generation_;
}

void Tab5::clear_values()
{
    // Results still queued from the last run would otherwise fill the cleared labels again.
    ++generation_;
    for (Column &col : columns_) {
        if (!col.circle)
            continue;
        for (size_t r = 0; r < col.values.size(); ++r)
            set_value_text(col.values[r], QString::fromUtf8(measure::value_rows[r].initial));
        col.circle->set_color(indicator_color::normal);
        col.state->setText(QString::fromUtf8(measure::state_normal));
    }
}

void Tab5::startread()
{
    // A new run shows only what it reads: nothing of an earlier meter or run.
    if (!reader_.running()) {
        // Done before the reader starts, so that the new run's passes pick up the raised
        // generation and are not dropped.
        clear_values();
        note_->clear();
        shown_in_run_ = false;
    }
    Worker::Plan plan;
    plan.pass = [this] { return startread_tread(); };
    plan.on_failure = [this] { show_read_failure(); };
    // Whether the run fails or is stopped, its end goes through stopread, so the buttons and
    // listeners of reading_changed follow.
    plan.on_end = [this](Worker::Ending) { stopread(); };
    if (reader_.start(std::move(plan))) {
        buttons_.set_reading(true);
        emit reading_changed(true);
    }
}

void Tab5::show_read_failure()
{
    // Not a box: the page goes on showing the last values, and this line
    // tells they are no longer live.
    const QString when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // return_code tells the two causes apart: 0 is reported as no answer from the device, another
    // value as a closed channel.
    const QString why = return_code.load() == 0 ? QStringLiteral("прибор не ответил") : QStringLiteral("канал закрыт");
    QString text = QStringLiteral("Чтение остановлено в %1: %2.").arg(when, why);
    // Before the first channel of a run is shown the grid holds initial texts, which must not be
    // called last read values.
    if (shown_in_run_)
        text += QStringLiteral(" Показаны последние прочитанные значения.");
    note_->setText(text);
}

void Tab5::stopread()
{
    reader_.request_stop();
    buttons_.set_reading(false);
    emit reading_changed(false);
}

Worker::PassEnd Tab5::startread_tread()
{
    // Taken once for the whole pass, so a rebuild halfway through makes the rest of its results
    // stale as well.
    const int generation = generation_.load();
    for (int channel : measure::channels_read(built_channels_.load())) {
        const auto &order = channel == 1 ? measure::first_channel_order : measure::other_channel_order;
        measure::ChannelReads reads;
        for (measure::Quantity q : order) {
            // Giving up is not a failure, so no note appears, and the partly read channel is not
            // posted.
            if (reader_.abandoned())
                return Worker::PassEnd::again;
            const regmap::ReadResult r = regmap::read(measure::quantities[q], channel);
            if (!r.ok)
                return Worker::PassEnd::failed;
            reads[q] = *r.text;
        }
        // Posted channel by channel: if channel 2 then fails, the new values of channel 1 are
        // still shown.
        reader_.post([this, generation, channel, texts = measure::channel_texts(reads)] {
            show_channel(generation, channel, texts);
        });
    }
    return Worker::PassEnd::again;
}

void Tab5::show_channel(int generation, int channel, const measure::ChannelTexts &texts)
{
    // Compared on the GUI thread, where the grid is also rebuilt, so the columns cannot change
    // between this test and their use.
    if (generation != generation_.load())
        return;
    Column &col = columns_[channel - 1];
    if (!col.circle)
        return;
    // Only what changed: a pass mostly repeats the last one's texts.
    for (int r = 0; r < int(texts.values.size()); ++r)
        set_value_text(col.values[r], texts.values[r]);
    col.circle->set_color(texts.alarm ? indicator_color::alarm : indicator_color::normal);
    const QString state = QString::fromUtf8(texts.alarm ? measure::state_alarm : measure::state_normal);
    if (col.state->text() != state)
        col.state->setText(state);
    shown_in_run_ = true;
    emit channel_shown(channel, texts);
}
