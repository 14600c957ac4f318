/*
 * Turns the texts a page emits through channel_shown into timestamped samples, keeps them in
 * store_, and draws them as one curve per channel or writes them out as PNG or CSV. Incoming
 * samples and changed choices set dirty_, and refresh() does the drawing, called by a timer while
 * the window is visible, by the controls and by showEvent(). The controls and the chart are built
 * on demand by build_ui() and build_chart(), which return at once when their part exists, so entry
 * points call them before touching a widget. Channel numbers start at 1, while live_, curves_ and
 * the local arrays are indexed by channel - 1.
 */
#include "trend_window.h"

#include "archive_csv.h"
#include "pages/measure/measure.h"
#include "shared/bindings.h"
#include "shared/live_channels.h"
#include "shared/message_boxes.h"
#include "shared/screen_fit.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Quantity choice: caption as on the measurements page, and the index of its
// text in ChannelTexts::values.
struct QuantityChoice {
    const char *caption;
    int text_index;
};
// The position in this table serves three uses: the row in the quantity combo box, the index into
// Sample::values and the order of the CSV columns. Reordering or adding an entry therefore changes
// all three together, and the size must stay trend::quantity_count.
const std::array<QuantityChoice, trend::quantity_count> quantity_choices = {{
    {"Расход, м3/ч", 0},
    {"Скорость пот, м/с", 1},
    {"Скорость УЗС, км/с", 5},
}};

// Time window choice: caption and length in ms (0: everything kept).
struct WindowChoice {
    const char *caption;
    std::int64_t ms;
};
// Rows of the interval combo box in order; window_start() indexes this table with the current row,
// so the two must match one to one.
const std::array<WindowChoice, 4> window_choices = {{
    {"1 мин", 60'000},
    {"10 мин", 600'000},
    {"1 ч", 3'600'000},
    {"Всё", 0},
}};

constexpr std::int64_t min_span_ms = 30'000;

const char *const text_not_reading = "Нет чтения: кривые строятся по опросу страницы «Измерения», запустите его там";
const char *const text_reading = "Идёт чтение";

double number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
}

// NaN becomes an empty field, so a missing value stays distinct from 0. Other values get the
// shortest text that reads back as the same double.
QString csv_number(double v)
{
    return std::isnan(v) ? QString() : QString::number(v, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

TrendWindow::TrendWindow(Tab5 *page, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("trend"));
    setWindowTitle(QStringLiteral("График"));
    fit_on_screen(this, QSize(1000, 600));

    // The window's controls are built with it when it follows a page from
    // the start; the main window's own (no page until the measurements page
    // is built) builds them when first shown or given its page, so that a
    // window never opened costs the program's start nothing.
    if (page)
        follow(page);
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::build_ui()
{
    // quantity_ doubles as the "already built" flag, so it has to be assigned in this function and
    // nowhere earlier.
    if (quantity_)
        return;
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    quantity_ = named(new QComboBox(this), QStringLiteral("trend_quantity"));
    for (const QuantityChoice &q : quantity_choices)
        quantity_->addItem(QString::fromUtf8(q.caption));
    window_ = named(new QComboBox(this), QStringLiteral("trend_window"));
    for (const WindowChoice &w : window_choices)
        window_->addItem(QString::fromUtf8(w.caption));
    // Row 1 is the 10 minute window.
    window_->setCurrentIndex(1);
    pause_ = named(new QPushButton(QStringLiteral("Пауза"), this), QStringLiteral("trend_pause"));
    pause_->setCheckable(true);
    auto *clear = named(new QPushButton(QStringLiteral("Очистить"), this), QStringLiteral("trend_clear"));
    auto *png = named(new QPushButton(QStringLiteral("Сохранить PNG"), this), QStringLiteral("trend_png"));
    auto *csv = named(new QPushButton(QStringLiteral("Сохранить CSV"), this), QStringLiteral("trend_csv"));
    bar->addWidget(new QLabel(QStringLiteral("Величина"), this));
    bar->addWidget(quantity_);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("Интервал"), this));
    bar->addWidget(window_);
    bar->addSpacing(12);
    bar->addWidget(pause_);
    bar->addWidget(clear);
    bar->addStretch();
    bar->addWidget(png);
    bar->addWidget(csv);
    layout->addLayout(bar);

    state_ = named(new QLabel(this), QStringLiteral("trend_state"));
    layout->addWidget(state_);

    // The chart itself (Qt Charts' scene, axes and four curves) is built when
    // first drawn: a window never opened costs the program's start nothing.
    layout_ = layout;

    // Connected after the boxes are filled: adding the first item already changes the current
    // index, and the slot would then call refresh() while pause_ is still null.
    connect(quantity_, &QComboBox::currentIndexChanged, this, [this] {
        dirty_ = true;
        refresh();
    });
    connect(window_, &QComboBox::currentIndexChanged, this, [this] {
        dirty_ = true;
        refresh();
    });
    // Pausing stops the drawing, not the recording: add_channel() keeps storing samples, and the
    // refresh on release draws those that arrived meanwhile.
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        pause_->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
        if (!paused)
            refresh();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        store_.clear();
        dirty_ = true;
        refresh();
    });
    connect(png, &QPushButton::clicked, this, &TrendWindow::ask_png);
    connect(csv, &QPushButton::clicked, this, &TrendWindow::ask_csv);

    // Redrawing on every pass would cost more than the eye gains.
    timer_ = new QTimer(this);
    timer_->setInterval(500);
    // Skipping a hidden window leaves dirty_ set, so showEvent() finds the work still to do.
    connect(timer_, &QTimer::timeout, this, [this] {
        if (isVisible())
            refresh();
    });
    timer_->start();
}

// `page` must not be null here. The old connections go first, so following the same page twice
// does not record each sample twice. build_ui() has to precede show_reading(), which writes to
// state_.
void TrendWindow::follow(Tab5 *page)
{
    if (page_)
        disconnect(page_, nullptr, this, nullptr);
    page_ = page;
    build_ui();
    connect(page_, &Tab5::channel_shown, this, &TrendWindow::add_channel);
    connect(page_, &Tab5::reading_changed, this, &TrendWindow::show_reading);
    show_reading(page_->reading());
}

void TrendWindow::build_chart()
{
    // The chart view takes ownership of the chart, and the chart owns the axes and series added to
    // it; the members are plain observers.
    if (chart_)
        return;
    build_ui();
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    time_axis_ = new QDateTimeAxis;
    time_axis_->setFormat(QStringLiteral("HH:mm:ss"));
    time_axis_->setTitleText(QStringLiteral("Время"));
    // Six ticks make five intervals: the shortest span of 30 s puts them 6 s apart, a full 10
    // minutes 2 minutes apart.
    time_axis_->setTickCount(6);
    value_axis_ = new QValueAxis;
    chart_->addAxis(time_axis_, Qt::AlignBottom);
    chart_->addAxis(value_axis_, Qt::AlignLeft);
    for (int c = 1; c <= trend::channel_count; ++c) {
        auto *s = new QLineSeries;
        s->setName(QStringLiteral("Канал") + QString::number(c));
        // A series can be attached to an axis once both belong to the chart, hence addAxis() and
        // addSeries() before attachAxis().
        chart_->addSeries(s);
        s->attachAxis(time_axis_);
        s->attachAxis(value_axis_);
        s->setVisible(false);
        curves_[c - 1] = s;
    }
    view_ = named(new QChartView(chart_, this), QStringLiteral("trend_chart"));
    view_->setRenderHint(QPainter::Antialiasing);
    layout_->addWidget(view_, 1);
    // The new curves are empty, so the next refresh() must not skip them as up to date.
    dirty_ = true;
}

// `channel` runs from 1 to trend::channel_count and is not checked. Building the chart first means
// the returned pointer is set even before the window was shown.
QLineSeries *TrendWindow::curve(int channel)
{
    build_chart();
    return curves_[channel - 1];
}

void TrendWindow::showEvent(QShowEvent *event)
{
    // Hidden, the window only collected points: draw them at once.
    if (!quantity_) {
        // Reached when no page has been given yet; the label then says that nothing is being read.
        build_ui();
        show_reading(false);
    }
    QWidget::showEvent(event);
    refresh();
}

// Stores all the quantities of the sample, not just the chosen one, so switching the quantity
// redraws the past as well. The time is that of arrival here.
void TrendWindow::add_channel(int channel, const measure::ChannelTexts &texts)
{
    trend::Sample s;
    s.ms = QDateTime::currentMSecsSinceEpoch();
    for (int q = 0; q < trend::quantity_count; ++q)
        s.values[q] = number(texts.values[quantity_choices[q].text_index]);
    store_.append(channel, s);
    dirty_ = true;
}

// live_ changes when reading starts and is left alone when it stops, so the last curves can still
// be viewed and exported.
void TrendWindow::show_reading(bool reading)
{
    if (reading) {
        // Channels the page no longer reads (another configuration) leave the plot.
        live_.fill(false);
        for (int c : measure::channels_read(live_channels_built()))
            live_[c - 1] = true;
        dirty_ = true;
    }
    state_->setText(QString::fromUtf8(reading ? text_reading : text_not_reading));
    state_->setStyleSheet(reading ? QString() : QStringLiteral("color: #b00000; font-weight: bold"));
}

// The window ends at the store's last sample time, not at the present moment, so it does not slide
// off the data once reading stops. With a last time of 1,000,000 ms and 10 minutes chosen it
// starts at 400,000; a last time below the length gives 0 instead of a negative start.
std::int64_t TrendWindow::window_start() const
{
    const std::int64_t length = window_choices[window_->currentIndex()].ms;
    const std::int64_t last = store_.last_ms();
    return length == 0 || last < length ? 0 : last - length;
}

int TrendWindow::plot_columns() const
{
    // Before the first layout the plot area is not known yet: assume a wide one.
    const int width = int(chart_->plotArea().width());
    return width >= 50 ? width : 1000;
}

void TrendWindow::refresh()
{
    build_ui();
    // A missing chart lets the first drawing through even when nothing is marked dirty, unless
    // paused.
    if (pause_->isChecked() || (!dirty_ && chart_))
        return;
    build_chart();
    dirty_ = false;
    const int q = quantity_->currentIndex();
    const std::int64_t from = window_start();
    std::array<std::vector<trend::Sample>, trend::channel_count> shown;
    // last_ms staying 0 is the sign, used down to the axis ranges, that no plotted channel has a
    // value of this quantity.
    std::int64_t first_ms = std::numeric_limits<std::int64_t>::max(), last_ms = 0;
    for (int c = 1; c <= trend::channel_count; ++c) {
        if (!live_[c - 1])
            continue;
        shown[c - 1] = trend::since(store_.channel(c), from);
        const auto &samples = shown[c - 1];
        auto valued = [q](const trend::Sample &s) { return !std::isnan(s.values[q]); };
        // The time span runs between samples that hold the chosen quantity, so NaN entries at
        // either end do not stretch the axis.
        const auto first = std::find_if(samples.begin(), samples.end(), valued);
        if (first == samples.end())
            continue;
        first_ms = std::min(first_ms, first->ms);
        last_ms = std::max(last_ms, std::find_if(samples.rbegin(), samples.rend(), valued)->ms);
    }
    // At least half a minute across, so the tick labels (whole seconds) differ.
    if (last_ms != 0 && last_ms - first_ms < min_span_ms)
        first_ms = last_ms - min_span_ms;
    // At most a lowest and a highest point per pixel column of the plot: more
    // cannot be seen, and drawing them costs the GUI thread dearly.
    const int columns = plot_columns();
    // Reversed extremes, so the first value replaces both.
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    std::array<QList<QPointF>, trend::channel_count> points;
    for (int c = 1; c <= trend::channel_count; ++c) {
        const auto &samples = shown[c - 1];
        if (last_ms == 0)
            continue;
        // The result holds indexes into `samples`, not copies of them.
        const std::vector<std::size_t> picked = trend::drawn(samples, q, first_ms, last_ms, columns);
        points[c - 1].reserve(qsizetype(picked.size()));
        for (std::size_t i : picked) {
            const double v = samples[i].values[q];
            points[c - 1].append(QPointF(double(samples[i].ms), v));
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // Every range change of an axis makes Qt Charts rebuild each curve's
    // outline, which costs as much as the curve has points: the curves are
    // empty while the axes take their new ranges, and are filled once after.
    for (QLineSeries *curve : curves_)
        if (curve->count() > 0)
            curve->replace(QList<QPointF>());
    value_axis_->setTitleText(quantity_->currentText());
    if (last_ms == 0) {
        // With nothing to draw, the axes show the last minute and 0 to 1 instead of a range made
        // from the untouched extremes.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(now - 60'000), QDateTime::fromMSecsSinceEpoch(now));
        value_axis_->setRange(0, 1);
    } else {
        time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(first_ms), QDateTime::fromMSecsSinceEpoch(last_ms));
        // Values from 10 to 30 get a margin of 1 and so a range of 9 to 31. A flat curve at 20
        // also gets 1, and one at 0 gets 0.01, so the range never collapses to zero height.
        const double margin = high > low ? (high - low) * 0.05 : std::max(std::abs(high) * 0.05, 0.01);
        value_axis_->setRange(low - margin, high + margin);
        value_axis_->applyNiceNumbers();
    }
    for (int c = 1; c <= trend::channel_count; ++c) {
        const bool shown_now = !points[c - 1].isEmpty();
        if (shown_now)
            curves_[c - 1]->replace(points[c - 1]);
        // The legend entry follows its curve, so a channel without points does not appear there.
        curves_[c - 1]->setVisible(shown_now);
        for (QLegendMarker *m : chart_->legend()->markers(curves_[c - 1]))
            m->setVisible(shown_now);
    }
}

bool TrendWindow::save_png(const QString &path)
{
    // Forces a redraw from the current history, also when the window is hidden. While paused,
    // refresh() returns early and the image shows the frozen curves.
    dirty_ = true;
    refresh();
    return view_->grab().save(path, "PNG");
}

// Reads the store directly, so a pause does not hold back new points. Every quantity is written,
// whichever is chosen for the plot, with one line per sample and channel.
bool TrendWindow::save_csv(const QString &path)
{
    build_ui();
    QStringList header{QStringLiteral("Время"), QStringLiteral("Канал")};
    for (const QuantityChoice &q : quantity_choices)
        header << QString::fromUtf8(q.caption);
    const std::int64_t from = window_start();
    std::vector<QStringList> lines;
    for (int c = 1; c <= trend::channel_count; ++c) {
        if (!live_[c - 1])
            continue;
        for (const trend::Sample &s : trend::since(store_.channel(c), from)) {
            // The fixed-width time, from year down to milliseconds, is also the sort key below,
            // where it is compared as text. Lines with equal times stay in channel order.
            QStringList line{QDateTime::fromMSecsSinceEpoch(s.ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                             QString::number(c)};
            for (double v : s.values)
                line << csv_number(v);
            lines.push_back(line);
        }
    }
    // Time order across channels; a channel's own samples are already in order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const QStringList &a, const QStringList &b) { return a[0] < b[0]; });
    return archive::save_csv(path, header, lines);
}

void TrendWindow::ask_png()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить график"),
                                                      QStringLiteral("trend.png"), QStringLiteral("PNG (*.png)"));
    // A cancelled dialog returns an empty path, which ends here without writing or reporting an
    // error.
    if (!path.isEmpty() && !save_png(path))
        message::error(this, QStringLiteral("Не удалось сохранить файл ") + path);
}

void TrendWindow::ask_csv()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить точки"),
                                                      QStringLiteral("trend.csv"), QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty() && !save_csv(path))
        message::error(this, QStringLiteral("Не удалось сохранить файл ") + path);
}
