#include "parameters.h"

#include "config.h"
#include "maps/parameters.h"
#include "register_map/runner.h"
#include "registers.h"
#include "shared/bindings.h"
#include "shared/form_builder.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>
#include <span>
#include <vector>

namespace parameters {

namespace {

// The scheme a panel is built with: the sensor type wins over a scheme it
// cannot have (clamp-on sensors are never wetted in a pipe, wetted ones
// never mounted on a Z or V scheme). "пусто" and unknown texts stay.
QString corrected_scheme(const QString &type, const QString &scheme)
{
    if (type == QStringLiteral("Накладные") &&
        (scheme == QStringLiteral("Диаметр") || scheme == QStringLiteral("Хорда") ||
         scheme == QStringLiteral("U-колено")))
        return QStringLiteral("V-схема");
    if (type == QStringLiteral("Врезные") &&
        (scheme == QStringLiteral("Z-схема") || scheme == QStringLiteral("V-схема")))
        return QStringLiteral("Диаметр");
    return scheme;
}

enum class Kind { entry, choice, shown };  // shown: a read-only text

// One quantity of a channel as the page shows it: its caption, the page
// value that shows it and how it is shown; its register map entry is
// parameters::quantities[id].
struct Field {
    Id id;
    const char *caption;
    WatchedText Tab8::*value;
    const char *name;
    Kind kind;
};

// clang-format off
constexpr std::array<Field, quantity_count> fields = {{
    {type_sensors, "Тип датчиков", &Tab8::textvariable_type_sensors, "textvariable_type_sensors", Kind::choice},
    {install_scheme, "Схема установки", &Tab8::textvariable_install_scheme, "textvariable_install_scheme", Kind::choice},
    {probe_voltage, "Напряжение зонда(все каналы)", &Tab8::textvariable_probe_voltage, "textvariable_probe_voltage", Kind::choice},
    {l, "L окружности, мм", &Tab8::textvariable_l, "textvariable_l", Kind::entry},
    {d_out_label, "D наружный, мм", &Tab8::textvariable_d_out_label, "textvariable_d_out_label", Kind::entry},
    {d_pea, "D в пл. ПЭА, мм", &Tab8::textvariable_d_pea, "textvariable_d_pea", Kind::entry},
    {d_in, "D внутренний, мм", &Tab8::textvariable_d_in, "textvariable_d_in", Kind::entry},
    {material, "Материал стенки", &Tab8::textvariable_material, "textvariable_material", Kind::choice},
    {thicknessmaterial, "Толщина стенки, мм", &Tab8::textvariable_thicknessmaterial, "textvariable_thicknessmaterial", Kind::entry},
    {material_cover, "Материал покрытия", &Tab8::textvariable_material_cover, "textvariable_material_cover", Kind::choice},
    {thickness_cover, "Толщина покрытия, мм", &Tab8::textvariable_thickness_cover, "textvariable_thickness_cover", Kind::entry},
    {ax_base, "Осевая база, мм", &Tab8::textvariable_ax_base, "textvariable_ax_base", Kind::entry},
    {base_device, "База прибора, мм", &Tab8::textvariable_base_device, "textvariable_base_device", Kind::entry},
    {axial_base, "Аксиальная база, мм", &Tab8::textvariable_axial_base, "textvariable_axial_base", Kind::entry},
    {Roughness, "Шероховатость, мм", &Tab8::textvariable_Roughness, "textvariable_Roughness", Kind::entry},
    {viscosity, "Вязкость, сСт", &Tab8::textvariable_viscosity, "textvariable_viscosity", Kind::entry},
    {phase_velocity, "Фазовая скорость", &Tab8::textvariable_phase_velocity, "textvariable_phase_velocity", Kind::entry},
    {measurements, "Измерения", &Tab8::textvariable_measurements, "textvariable_measurements", Kind::choice},
    {ARU, "Включение АРУ", &Tab8::textvariable_ARU, "textvariable_ARU", Kind::choice},
    {k_device, "Коэф. усиления уст.", &Tab8::textvariable_k_device, "textvariable_k_device", Kind::entry},
    {k, "Коэф. усиления", &Tab8::textvariable_k, "textvariable_k", Kind::shown},
    {probe_frequency, "Частота зонда", &Tab8::textvariable_probe_frequency, "textvariable_probe_frequency", Kind::choice},
    {probe_lenght, "Длина зонда, пер.", &Tab8::textvariable_probe_lenght, "textvariable_probe_lenght", Kind::entry},
    {start_search, "Начало зоны поиска, мкс", &Tab8::textvariable_start_search, "textvariable_start_search", Kind::entry},
    {end_search, "Конец зоны поиска, мкс", &Tab8::textvariable_end_search, "textvariable_end_search", Kind::entry},
    {low_filter, "Fниж фильтра", &Tab8::textvariable_low_filter, "textvariable_low_filter", Kind::choice},
    {top_filter, "Fверх фильтра", &Tab8::textvariable_top_filter, "textvariable_top_filter", Kind::choice},
    {power_limit, "Порог мощности", &Tab8::textvariable_power_limit, "textvariable_power_limit", Kind::entry},
    {power_signal, "Мощность сигнала", &Tab8::textvariable_power_signal, "textvariable_power_signal", Kind::shown},
    {amplitude_signal, "Амплитуда сигнала", &Tab8::textvariable_amplitude_signal, "textvariable_amplitude_signal", Kind::shown},
    {median, "Медиана", &Tab8::textvariable_median, "textvariable_median", Kind::entry},
    {average, "Среднее", &Tab8::textvariable_average, "textvariable_average", Kind::entry},
    {type_filter, "Тип фильтрации", &Tab8::textvariable_type_filter, "textvariable_type_filter", Kind::choice},
    {k_average_time, "Коэф. уср. вр. пр.", &Tab8::textvariable_k_average_time, "textvariable_k_average_time", Kind::entry},
    {inertia_time, "Время инерции, с.", &Tab8::textvariable_inertia_time, "textvariable_inertia_time", Kind::entry},
    {acceleration, "Ускорение, м/с2", &Tab8::textvariable_acceleration, "textvariable_acceleration", Kind::entry},
    {cutoff, "Отсечка, м3/ч", &Tab8::textvariable_cutoff, "textvariable_cutoff", Kind::entry},
    {max_rate, "Макс скорость потока, м/с", &Tab8::textvariable_max_rate, "textvariable_max_rate", Kind::entry},
    {low_stage, "Нижняя установка, м3/ч", &Tab8::textvariable_low_stage, "textvariable_low_stage", Kind::entry},
    {top_stage, "Верхняя установка, м3/ч", &Tab8::textvariable_top_stage, "textvariable_top_stage", Kind::entry},
    {sign_stream, "Знак потока", &Tab8::textvariable_sign_stream, "textvariable_sign_stream", Kind::choice},
}};
// clang-format on

// Every row sits at its own index and is an entry only where the register
// can be written.
constexpr bool table_ok()
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        const regmap::Quantity &q = quantities[i].quantity;
        if (f.id != Id(i))
            return false;
        if (f.kind == Kind::entry && !regmap::is_writable(q.access))
            return false;
    }
    return true;
}
static_assert(table_ok(), "channel parameter table");

// Every row shows a choice list exactly when its register holds a list index.
// The option lists live in the register map's own unit, so their addresses
// are not compile-time constants here (an instrumented build says so): the
// page checks this once, when it is first built.
bool choices_match_lists()
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if ((fields[i].kind == Kind::choice) != (quantities[i].quantity.options != nullptr))
            return false;
    return true;
}

// Fields of "Основные параметры" as shown, per layout.
constexpr std::array<Id, 11> main_shown0 = {
    l,       d_out_label, d_pea,     material,      thicknessmaterial, material_cover, thickness_cover,
    ax_base, Roughness,   viscosity, phase_velocity};
constexpr std::array<Id, 8> main_shown1 = {l,           d_out_label, d_pea,     thicknessmaterial,
                                           base_device, ax_base,     Roughness, viscosity};
constexpr std::array<Id, 5> main_shown2 = {l, d_out_label, thicknessmaterial, base_device, ax_base};
constexpr std::array<Id, 4> main_shown3 = {d_in, base_device, axial_base, viscosity};
constexpr std::array<std::span<const Id>, 4> main_shown = {main_shown0, main_shown1, main_shown2, main_shown3};

// "Дополнительные параметры" as shown.
constexpr std::array<Id, 13> additional_shown = {
    measurements, ARU,        k_device,   k,           probe_frequency, probe_lenght,    start_search,
    end_search,   low_filter, top_filter, power_limit, power_signal,    amplitude_signal};
// Steps of a sequence over the page's values: the quantities of `lists`, one list after another.
std::vector<regmap::Step> steps(Tab8 &page, std::initializer_list<std::span<const Id>> lists)
{
    std::vector<regmap::Step> out;
    for (std::span<const Id> list : lists)
        for (Id id : list)
            out.push_back({&quantities[id].quantity, &(page.*(fields[id].value))});
    return out;
}

bool valid_channel(int tab_id)
{
    return tab_id >= 1 && tab_id <= 4;
}

// Widths of the panel's fields and of the space between its groups.
constexpr int parameters_field_width = 130;
constexpr int group_spacing = 10;
// The groups keep one width whatever the layout, so they do not move when the
// main group changes.
constexpr int group_width = 340;

// Adds the rows of `ids` to a group's grid.
void add_rows(FormBuilder &form, Tab8 &page, std::span<const Id> ids)
{
    for (Id id : ids) {
        const Field &f = fields[id];
        const QString caption = QString::fromUtf8(f.caption);
        const QString name = QString::fromLatin1(f.name);
        WatchedText &value = page.*(f.value);
        if (f.kind == Kind::shown) {
            QLabel *label = form.label(caption, value, name, parameters_field_width);
            label->setFrameShape(QFrame::StyledPanel);
            label->setFrameShadow(QFrame::Sunken);
        } else {
            form.field(caption, quantities[id].quantity, value, name, parameters_field_width);
        }
    }
}

QGroupBox *group(const QString &title, const QString &name, QWidget *parent)
{
    auto *box = named(new QGroupBox(title, parent), name);
    box->setMinimumWidth(group_width);
    return box;
}

// Tabs "Канал 1" … that the configuration shows, and whether entering the
// page reads the selected channel.
struct TabVisibility {
    int tabs;
    bool read_on_entry;
};

TabVisibility channel_tabs()
{
    const int device = config::configuration_device.load();
    const int dev = config::configuration_dev.load();
    if (device == 1)
        return {dev == 7 ? 4 : 1, false};
    switch (config::number_channel.load()) {
    case 1:
        return {1, false};
    case 2:
        return {2, true};
    case 3:
        return {3, true};
    default:  // 0 before any connection, 4, or a failed read
        return {4, true};
    }
}

}  // namespace

}  // namespace parameters

using namespace parameters;

Tab8::Tab8(QWidget *parent) : QWidget(parent)
{
    static const bool lists_checked = choices_match_lists();
    if (!lists_checked)
        qFatal("channel parameter table: a choice field without its option list, or a list on another field");
    setObjectName(QStringLiteral("parameters"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);

    notebook_parameters = named(new QTabWidget(this), QStringLiteral("notebook_parameters"));
    for (int c = 1; c <= 4; ++c) {
        auto *frame = named(new QWidget(notebook_parameters), QStringLiteral("frame_channel_param%1").arg(c));
        auto *fl = new QVBoxLayout(frame);
        fl->setContentsMargins(4, 4, 4, 4);
        notebook_parameters->addTab(frame, QStringLiteral("Канал %1").arg(c));
    }
    page->addWidget(notebook_parameters);

    connect(notebook_parameters, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0)
            select_tab_param(index);
    });
    // The first selection of "Канал 1" counts as a change of tab once the
    // event loop runs: it builds the channel's panel, and reads the channel
    // only over an open link (and where read_on_first_turn allows). Without
    // a link the read comes when the engineer enters the page.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (return_code.load() == 0 && read_on_first_turn)
                select_tab_param(notebook_parameters->currentIndex());
            else
                select_tab_note();
        },
        Qt::QueuedConnection);
}

Tab8::~Tab8()
{
    for (const QPointer<QWidget> &p : std::as_const(retired_))
        delete p.data();
}

QWidget *Tab8::frame_of(int channel) const
{
    return notebook_parameters->widget(channel - 1);
}

void Tab8::change_tab_parameters()
{
    const TabVisibility v = channel_tabs();
    for (int i = 0; i < 4; ++i)
        notebook_parameters->setTabVisible(i, true);
    // A selected tab about to be hidden gives way to the highest tab left,
    // whose change of tab builds and reads that channel.
    if (notebook_parameters->currentIndex() >= v.tabs)
        notebook_parameters->setCurrentIndex(v.tabs - 1);
    for (int i = 3; i >= v.tabs; --i)
        notebook_parameters->setTabVisible(i, false);
    if (v.read_on_entry && config::tab_num.load() == page_index)
        enter_tab_param();
}

void Tab8::select_tab_param(int index)
{
    tab_id = index + 1;
    create_channel_param(tab_id, panel);
    proberead(tab_id);
    procresultread(tab_id);
}

void Tab8::enter_tab_param()
{
    select_tab_param(notebook_parameters->currentIndex());
}

void Tab8::select_tab_note()
{
    tab_id = notebook_parameters->currentIndex() + 1;
    create_channel_param(tab_id, panel);
}

void Tab8::create_channel_param(int channel, int fallback)
{
    if (!valid_channel(channel))
        return;
    QWidget *frame = frame_of(channel);
    if (panel_) {
        const QString scheme = corrected_scheme(textvariable_type_sensors, textvariable_install_scheme);
        if (scheme != textvariable_install_scheme.get())
            textvariable_install_scheme = scheme;
        // The panel of this channel with this layout stands already: its
        // fields show the values held, exactly what a new one would show.
        if (panel_->parentWidget() == frame &&
            layout_of(textvariable_type_sensors, textvariable_install_scheme, fallback) == shown_panel_) {
            config::flag_cont1 = 1;
            return;
        }
        // The old panel may hold the widget whose signal led here (a choice
        // list, a "Прочитать" button): it leaves the page at once and is
        // deleted once that signal has returned.
        panel_->hide();
        panel_->setParent(nullptr);
        panel_->deleteLater();
        retired_.removeAll(QPointer<QWidget>());
        retired_.append(panel_);
        panel_ = nullptr;
    }
    config::flag_cont1 = 1;

    panel_ = named(new QWidget(frame), QStringLiteral("channel_panel"));
    auto *pl = new QVBoxLayout(panel_);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(6);

    // Type and scheme; right of the type, the probe voltage of all channels.
    auto *top = new QGridLayout;
    top->setVerticalSpacing(4);
    FormBuilder head(panel_, top, 0, 0);
    add_rows(head, *this, type_and_scheme);
    const int layout = layout_of(textvariable_type_sensors, textvariable_install_scheme, fallback);
    shown_panel_ = layout;

    top->setColumnMinimumWidth(2, 40);
    FormBuilder voltage(panel_, top, 0, 3);
    add_rows(voltage, *this, probe);
    voltage.button(QStringLiteral("Записать"), QStringLiteral("probetwrite"), [this] { probetwrite(tab_id); });
    auto *read_probe = plain_button(QStringLiteral("Прочитать"), QStringLiteral("proberead"), panel_);
    connect(read_probe, &QPushButton::clicked, this, [this] { proberead(tab_id); });
    top->addWidget(read_probe, 0, 6, Qt::AlignLeft);
    top->setColumnStretch(7, 1);
    pl->addLayout(top);

    auto *groups = new QHBoxLayout;
    groups->setSpacing(group_spacing);

    auto *main_box = group(QStringLiteral("Основные параметры"), QStringLiteral("frame_main_settings"), panel_);
    {
        FormBuilder form(main_box);
        form.grid()->setVerticalSpacing(4);
        add_rows(form, *this, main_shown[layout]);
        form.button_row(QStringLiteral("Записать"), QStringLiteral("mainsettingswrite"),
                        [this, layout] { mainsettingswrite(tab_id, layout); });
        form.grid()->setRowStretch(form.next_row(), 1);
    }
    groups->addWidget(main_box, 0, Qt::AlignTop);

    auto *additional_box =
        group(QStringLiteral("Дополнительные параметры"), QStringLiteral("frame_additional_settings"), panel_);
    {
        FormBuilder form(additional_box);
        form.grid()->setVerticalSpacing(4);
        add_rows(form, *this, additional_shown);
        form.button_row(QStringLiteral("Записать"), QStringLiteral("additionalsettingswrite"),
                        [this] { additionalsettingswrite(tab_id); });
        form.grid()->setRowStretch(form.next_row(), 1);
    }
    groups->addWidget(additional_box, 0, Qt::AlignTop);

    auto *processing_box = group(QStringLiteral("Обработка результатов"), QStringLiteral("frame_procresult"), panel_);
    {
        FormBuilder form(processing_box);
        form.grid()->setVerticalSpacing(4);
        add_rows(form, *this, processing);
        form.button_row(QStringLiteral("Записать"), QStringLiteral("procresultwrite"),
                        [this] { procresultwrite(tab_id); });
        auto *read = plain_button(QStringLiteral("Прочитать"), QStringLiteral("procresultread"), processing_box);
        connect(read, &QPushButton::clicked, this, [this] { procresultread(tab_id); });
        form.grid()->addWidget(read, form.next_row(), 1, Qt::AlignRight);
        form.grid()->setRowStretch(form.next_row() + 1, 1);
    }
    groups->addWidget(processing_box, 0, Qt::AlignTop);
    groups->addStretch();
    pl->addLayout(groups);
    pl->addStretch();

    for (const char *name : {"textvariable_type_sensors", "textvariable_install_scheme"}) {
        auto *combo = panel_->findChild<QComboBox *>(QString::fromLatin1(name));
        connect(combo, &QComboBox::textActivated, this, [this] { select_tab_note(); });
    }

    frame->layout()->addWidget(panel_);
    panel_->show();
}

void Tab8::mainsettingswrite(int channel, int layout)
{
    if (!valid_channel(channel) || layout < 0 || layout > 3)
        return;
    BusyCursor busy;
    regmap::write_sequence(steps(*this, {main_write[layout]}), channel);
}

void Tab8::additionalsettingswrite(int channel)
{
    if (!valid_channel(channel))
        return;
    BusyCursor busy;
    regmap::write_sequence(steps(*this, {additional_write}), channel);
}

void Tab8::procresultwrite(int channel)
{
    if (!valid_channel(channel))
        return;
    BusyCursor busy;
    regmap::write_sequence(steps(*this, {processing}), channel);
}

void Tab8::procresultread(int channel)
{
    if (!valid_channel(channel))
        return;
    BusyCursor busy;
    regmap::read_sequence(steps(*this, {type_and_scheme}), channel);
    // The main group of the layout the panel will show: a combination outside
    // the five layouts is corrected first (the type wins), "пусто" shows the
    // default layout.
    const QString type = textvariable_type_sensors;
    const int layout = layout_of(type, corrected_scheme(type, textvariable_install_scheme), panel);
    regmap::read_sequence(steps(*this, {main_read[layout], additional_read, processing}), channel);
    create_channel_param(channel, layout);
}

void Tab8::proberead(int channel)
{
    if (!valid_channel(channel))
        return;
    regmap::read_sequence(steps(*this, {probe}), channel);
}

void Tab8::probetwrite(int channel)
{
    if (!valid_channel(channel))
        return;
    regmap::write_sequence(steps(*this, {probe}), channel);
}
