#include "measure.h"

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
#include <QVBoxLayout>

namespace measure {
namespace {

// The quantities read per channel, in the order of ChannelReads.
enum Quantity {
    consumption,           // flow rate
    speed,                 // flow velocity
    volume_plus_whole,
    volume_plus_fraction,
    volume_minus_whole,
    volume_minus_fraction,
    sound_speed,           // speed of ultrasound
    time_difference,       // transit-time difference
    half_sum,              // half-sum of the transit times
    channel_state,         // abnormal-situation flag word, tested for zero
};

enum class ReadKind { entry, whole32, word16 };

struct Descriptor {
    const char *name;        // register constant, as the quantity is named
    std::array<int, 4> reg;  // input register per channel 1-4
    ReadKind kind;
    std::array<ValueFormat, 4> format;
};

constexpr std::array<ValueFormat, 4> all(ValueFormat f) { return {f, f, f, f}; }

// Register map, indexed by Quantity. Whole parts (signed 32-bit) and the
// state word (unsigned 16-bit) are read as numbers; their format is unused.
const std::array<Descriptor, 10> quantities = {{
    {"consumption_label_reg", {349577, 349579, 349581, 349583}, ReadKind::entry, all(format_float5)},
    {"speed_label_reg", {349553, 349555, 349557, 349559}, ReadKind::entry, all(format_float4)},
    {"volume_plus_whole_reg", {332811, 332843, 332875, 332907}, ReadKind::whole32, all(format_int4)},
    {"volume_plus_fraction_reg", {332813, 332845, 332877, 332909}, ReadKind::entry, all(format_float4)},
    {"volume_minus_whole_reg", {332815, 332847, 332879, 332911}, ReadKind::whole32, all(format_int4)},
    {"volume_minus_fraction_reg", {332817, 332849, 332881, 332913}, ReadKind::entry, all(format_float4)},
    {"sound_speed_label_reg", {349545, 349547, 349549, 349551}, ReadKind::entry,
     {format_float5, format_float5, format_float4, format_float5}},
    {"time_difference_label_reg", {349473, 349475, 349477, 349479}, ReadKind::entry, all(format_float5)},
    {"half_sum_label_reg", {349481, 349483, 349485, 349487}, ReadKind::entry, all(format_float5)},
    {"f_max_reg", f_max_reg, ReadKind::word16, all(format_int4)},
}};

// Read order of channel 1, and of channels 2-4.
constexpr std::array<Quantity, 10> first_channel_order = {
    consumption, speed, volume_plus_whole, volume_plus_fraction, volume_minus_whole,
    volume_minus_fraction, sound_speed, time_difference, half_sum, channel_state};
constexpr std::array<Quantity, 10> other_channel_order = {
    volume_plus_whole, volume_plus_fraction, volume_minus_whole, volume_minus_fraction,
    consumption, speed, sound_speed, time_difference, half_sum, channel_state};

Reading<QString> read_quantity(Quantity q, int channel)
{
    const Descriptor &d = quantities[q];
    const int ref = d.reg[channel - 1];
    switch (d.kind) {
    case ReadKind::entry:
        return reg::read_entry_input(ref, d.format[channel - 1]);
    case ReadKind::whole32: {
        const auto r = reg::read_discrete32_input(ref);
        return r ? Reading<QString>(QString::number(*r)) : Reading<QString>();
    }
    case ReadKind::word16: {
        const auto r = reg::read_16_input(ref);
        return r ? Reading<QString>(QString::number(*r)) : Reading<QString>();
    }
    }
    return {};
}

// Grid rows below the header: caption, value label stem, initial text.
struct Row {
    const char *caption;
    const char *name;
    const char *initial;
};
const std::array<Row, 8> value_rows = {{
    {"Расход, м3/ч", "consumption_label", "0.00000"},
    {"Скорость пот, м/с", "speed_label", "0.0000"},
    {"V+, м3", "volume_plus_label", "0.0000"},
    {"V-, м3", "volume_minus_label", "0.0000"},
    {"Vсум, м3", "volume_sum_label", "0.0000"},
    {"Скорость УЗС, км/с", "sound_speed_label", "0.00000"},
    {"Разн. вр. пролета, мкс", "time_difference_label", "0.00000"},
    {"Полусумма, мкс", "half_sum_label", "0.0000"},
}};
const char *const state_caption = "Состояние канала";
const char *const state_normal = "Норма";
const char *const state_alarm = "есть НС";

}  // namespace

ChannelTexts channel_texts(const ChannelReads &reads)
{
    const VolumeTexts v = volume_texts(reads[volume_plus_whole].toInt(), reads[volume_plus_fraction],
                                       reads[volume_minus_whole].toInt(), reads[volume_minus_fraction]);
    ChannelTexts t;
    t.values = {reads[consumption], reads[speed], v.plus, v.minus, v.sum,
                reads[sound_speed], reads[time_difference], reads[half_sum]};
    t.alarm = reads[channel_state].toInt() != 0;
    return t;
}

std::vector<int> channels_read(int built)
{
    return live_channels_shown(built);
}

}  // namespace measure

Tab5::Tab5(QWidget *parent)
    : QWidget(parent), buttons_(this, QStringLiteral("startread"), QStringLiteral("stopread")), reader_(this, page_index)
{
    setObjectName(QStringLiteral("measure"));
    auto *page = new QVBoxLayout(this);

    connect(buttons_.start, &QPushButton::clicked, this, &Tab5::startread);
    connect(buttons_.stop, &QPushButton::clicked, this, &Tab5::stopread);
    page->addLayout(buttons_.row);
    page->addStretch();

    change_tab_measure();
}

Tab5::~Tab5() { reader_.stop_and_join(); }

void Tab5::change_tab_measure()
{
    const int built = live_channels_built();
    delete grid_;
    columns_ = {};
    grid_ = new QWidget(this);
    grid_->setObjectName(QStringLiteral("measure_grid"));
    auto *grid = new QGridLayout(grid_);
    grid->setHorizontalSpacing(30);
    grid->setVerticalSpacing(12);

    using measure::value_rows;
    for (int r = 0; r < int(value_rows.size()); ++r)
        grid->addWidget(new QLabel(QString::fromUtf8(value_rows[r].caption), grid_), r + 1, 0);
    grid->addWidget(new QLabel(QString::fromUtf8(measure::state_caption), grid_), int(value_rows.size()) + 1, 0);

    QFont indicator_font(QStringLiteral("Sans Serif"), 10);
    indicator_font.setStyleHint(QFont::SansSerif);
    for (int c = 1; c <= built; ++c) {
        const QString k = QString::number(c);
        grid->addWidget(named(new QLabel(QStringLiteral("Канал") + k, grid_), QStringLiteral("channel_label") + k), 0, c);
        Column &col = columns_[c - 1];
        for (int r = 0; r < int(value_rows.size()); ++r) {
            auto *label = named(new QLabel(QString::fromUtf8(value_rows[r].initial), grid_),
                                QString::fromLatin1(value_rows[r].name) + k);
            label->setMinimumWidth(110);
            col.values[r] = label;
            grid->addWidget(label, r + 1, c);
        }
        auto *indicator = new QWidget(grid_);
        auto *row = new QHBoxLayout(indicator);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        col.circle = named(new Circle(12, indicator_color::normal, indicator), QStringLiteral("state_indicator") + k);
        col.state = named(new QLabel(QString::fromUtf8(measure::state_normal), indicator), QStringLiteral("state_label") + k);
        col.state->setFont(indicator_font);
        row->addWidget(col.circle);
        row->addWidget(col.state);
        row->addStretch();
        grid->addWidget(indicator, int(value_rows.size()) + 1, c);
    }
    grid->setColumnStretch(built + 1, 1);
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, grid_);

    // Passes already under way belong to the old grid: their results are dropped.
    built_channels_ = built;
    ++generation_;
}

void Tab5::startread()
{
    if (reader_.start([this] { return startread_tread(); }, [this] { stopread(); }))
        buttons_.set_reading(true);
}

void Tab5::stopread()
{
    reader_.request_stop();
    buttons_.set_reading(false);
}

bool Tab5::startread_tread()
{
    const int generation = generation_.load();
    for (int channel : measure::channels_read(built_channels_.load())) {
        const auto &order = channel == 1 ? measure::first_channel_order : measure::other_channel_order;
        measure::ChannelReads reads;
        for (measure::Quantity q : order) {
            if (reader_.abandoned())
                return true;
            const Reading<QString> r = measure::read_quantity(q, channel);
            if (r.is_error())
                return false;
            reads[q] = *r;
        }
        reader_.post([this, generation, channel, texts = measure::channel_texts(reads)] {
            show_channel(generation, channel, texts);
        });
    }
    return true;
}

void Tab5::show_channel(int generation, int channel, const measure::ChannelTexts &texts)
{
    if (generation != generation_.load())
        return;
    Column &col = columns_[channel - 1];
    if (!col.circle)
        return;
    for (int r = 0; r < int(texts.values.size()); ++r)
        col.values[r]->setText(texts.values[r]);
    col.circle->set_color(texts.alarm ? indicator_color::alarm : indicator_color::normal);
    col.state->setText(QString::fromUtf8(texts.alarm ? measure::state_alarm : measure::state_normal));
}
