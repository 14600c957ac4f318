/*
 * Reads a state word for each channel on a worker thread, pass after pass, and paints its bits as
 * a column of circles. A pass collects all its words first and then posts them to the GUI thread,
 * where show_words() colours the grid. generation_ ties the two threads together:
 * change_tab_status() and clear_values() raise it, a pass notes it at its start, and words with an
 * outdated number are dropped. The end of a run goes through stopstateread() just as the stop
 * button does.
 */
#include "status.h"

#include "register_map/runner.h"
#include "shared/bindings.h"
#include "shared/indicators.h"
#include "shared/live_channels.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace status {

// Colour n follows bit n: word 5, binary 101, gives alarm at 0 and 2 and clear elsewhere. Bits
// from flags_shown upwards are ignored.
std::array<QColor, flags_shown> flag_colors(int word)
{
    std::array<QColor, flags_shown> colors;
    for (int bit = 0; bit < flags_shown; ++bit)
        colors[bit] = (word >> bit) & 1 ? indicator_color::alarm : indicator_color::clear;
    return colors;
}

std::vector<int> channels_updated(int built)
{
    return live_channels_shown(built);
}

}  // namespace status

Tab6::Tab6(QWidget *parent)
    : QWidget(parent), buttons_(this, QStringLiteral("startstateread"), QStringLiteral("stopstateread")),
      reader_(this, page_index)
{
    setObjectName(QStringLiteral("status"));
    auto *page = new QVBoxLayout(this);

    connect(buttons_.start, &QPushButton::clicked, this, &Tab6::startstateread);
    connect(buttons_.stop, &QPushButton::clicked, this, &Tab6::stopstateread);
    page->addLayout(buttons_.row);
    page->addStretch();

    // Has to follow the button row and the stretch above: the frame is inserted at index 1,
    // between the two.
    change_tab_status();
}

Tab6::~Tab6()
{
    reader_.stop_and_join();
}

void Tab6::change_tab_status()
{
    const int built = live_channels_built();
    // Deleting the frame takes its child widgets along, the old indicators_ included; on the first
    // call frame_ is null and the delete does nothing.
    delete frame_;
    frame_ =
        named(new QGroupBox(QStringLiteral("Нештатные ситуации по измерениям"), this), QStringLiteral("status_frame"));
    frame_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *grid = new QGridLayout(frame_);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);

    // Headers and row labels are placed on the circles' own coordinates, so
    // every label lines up with its row and every header with its column.
    const QStringList &texts = status::indicator_texts();
    auto *rows = new QWidget(frame_);
    int rows_width = 0;
    for (const QString &text : texts)
        rows_width = std::max(rows_width, rows->fontMetrics().horizontalAdvance(text));
    rows_width += 12;
    rows->setFixedSize(rows_width, IndicatorGrid::height);
    for (int bit = 0; bit < texts.size(); ++bit) {
        auto *label = new QLabel(texts[bit], rows);
        const int h = label->sizeHint().height();
        // Centres the label on its row: a centre of 30 and a height of 16 give a top edge of 22.
        label->setGeometry(0, int(std::lround(IndicatorGrid::row_centre(bit) - h / 2.0)), rows_width, h);
    }

    auto *headers = new QWidget(frame_);
    const int header_height = headers->fontMetrics().height() + 4;
    headers->setFixedSize(IndicatorGrid::width, header_height);
    for (int c = 0; c < built; ++c) {
        auto *header = named(new QLabel(QStringLiteral("Канал %1").arg(c + 1), headers),
                             QStringLiteral("channel_header%1").arg(c + 1));
        header->setAlignment(Qt::AlignCenter);
        const int w = int(IndicatorGrid::column_step);
        header->setGeometry(int(std::lround(IndicatorGrid::column_centre(c) - w / 2.0)), 0, w, header_height);
    }

    indicators_ = named(new IndicatorGrid(built, status::flags_shown, indicator_color::clear, frame_),
                        QStringLiteral("indicators"));
    grid->addWidget(headers, 0, 1);
    grid->addWidget(rows, 1, 0);
    grid->addWidget(indicators_, 1, 1);
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, frame_, 0, Qt::AlignLeft);

    // The column count is stored before the generation is raised, and the pass loads them in the
    // opposite order. A pass that sees the new generation therefore also sees the new count; one
    // that pairs the old generation with the new count is dropped in show_words().
    built_channels_ = built;
    ++generation_;
}

QList<QColor> Tab6::indicator_colors() const
{
    return indicators_->colors();
}

void Tab6::clear_values()
{
    ++generation_;
    for (int i = 0; i < indicators_->colors().size(); ++i)
        indicators_->set_color(i, indicator_color::clear);
}

void Tab6::startstateread()
{
    // A new run shows only what it reads: nothing of an earlier meter or run.
    if (!reader_.running())
        clear_values();
    Worker::Plan plan;
    plan.pass = [this] { return startstateread_tread(); };
    plan.on_end = [this](Worker::Ending) { stopstateread(); };
    plan.on_failure = [this] { report_read_failure(); };
    if (reader_.start(std::move(plan)))
        buttons_.set_reading(true);
}

void Tab6::stopstateread()
{
    // Asks without waiting, so a pass may still be under way after the buttons have changed.
    reader_.request_stop();
    buttons_.set_reading(false);
}

Worker::PassEnd Tab6::startstateread_tread()
{
    const int generation = generation_.load();
    const int built = built_channels_.load();
    std::vector<std::pair<int, int>> words;  // channel, word
    for (int channel : status::channels_read()) {
        if (reader_.abandoned())
            return Worker::PassEnd::again;
        const regmap::ReadResult word = regmap::read(channel_state_word, channel);
        // One failed word discards the whole pass, so the circles keep the last complete picture.
        if (!word.ok)
            return Worker::PassEnd::failed;
        words.emplace_back(channel, *word.code);
    }
    // Every word of the pass is in before any circle changes.
    std::vector<std::pair<int, int>> shown;
    for (int channel : status::channels_updated(built))
        for (const auto &[c, w] : words)
            if (c == channel)
                shown.emplace_back(c, w);
    reader_.post([this, generation, shown] { show_words(generation, shown); });
    return Worker::PassEnd::again;
}

void Tab6::show_words(int generation, const std::vector<std::pair<int, int>> &words)
{
    if (generation != generation_.load())
        return;
    for (const auto &[channel, word] : words) {
        const auto colors = status::flag_colors(word);
        // Channels count from 1 and circles from 0, column by column: with 15 flags, bit 3 of
        // channel 2 is circle 15 + 3 = 18.
        for (int bit = 0; bit < status::flags_shown; ++bit)
            indicators_->set_color(status::flags_shown * (channel - 1) + bit, colors[bit]);
    }
    emit words_shown();
}

void Tab6::report_read_failure()
{
    QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Ошибка чтения данных"));
}
