#include "parameters.h"

#include "config.h"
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

const QStringList &type_sensors_list()
{
    static const QStringList list{"Накладные", "Врезные"};
    return list;
}

const QStringList &install_scheme_list()
{
    static const QStringList list{"пусто", "Z-схема", "V-схема", "Диаметр", "Хорда", "U-колено"};
    return list;
}

const QStringList &material_list()
{
    static const QStringList list{"Ст. углер.", "Ст. нерж",  "Чугун 1",     "Чугун 2",    "Латунь",
                                  "Полистирол", "Полиамид",  "Стекло пир.", "Стекло кр.", "Стекло фл.",
                                  "Стекло кв.", "Полихлор.", "Плексиглас",  "Тефлон",     "Другой"};
    return list;
}

const QStringList &material_cover_list()
{
    static const QStringList list{"Нет",      "Стекло пир.", "Стекло кр.", "Стекло фл.", "Стекло кв.", "Полистирол",
                                  "Полиамид", "Полихлор.",   "Полиэтилен", "Плексиглас", "Тефлон",     "Другое"};
    return list;
}

const QStringList &measurements_list()
{
    static const QStringList list{"откл", "вкл"};
    return list;
}

const QStringList &ARU_list()
{
    return measurements_list();
}

const QStringList &frequency_list()
{
    static const QStringList list = [] {
        QStringList l;
        // 10/(50 - i) MHz in kHz, halves rounded up: (2 × 10000 + n) / (2n).
        for (int i = 0; i <= 45; ++i) {
            const int n = 50 - i;
            const int khz = (2 * 10000 + n) / (2 * n);
            l << QStringLiteral("%1.%2 МГц").arg(khz / 1000).arg(khz % 1000, 3, 10, QLatin1Char('0'));
        }
        return l;
    }();
    return list;
}

const QStringList &top_filter_list()
{
    // The filter steps are close to 0.039 MHz but irregular.
    static const QStringList list = [] {
        static const char *const mhz[] = {
            "0.00", "0.04", "0.08", "0.12", "0.16", "0.20", "0.23", "0.27", "0.31", "0.35", "0.39", "0.43", "0.47",
            "0.51", "0.55", "0.59", "0.62", "0.66", "0.70", "0.74", "0.78", "0.82", "0.85", "0.90", "0.94", "0.98",
            "1.01", "1.05", "1.09", "1.13", "1.17", "1.21", "1.25", "1.29", "1.32", "1.37", "1.41", "1.44", "1.48",
            "1.52", "1.56", "1.60", "1.64", "1.68", "1.72", "1.76", "1.80", "1.83", "1.87", "1.91", "1.95", "1.99",
            "2.03", "2.07", "2.10", "2.14", "2.19", "2.22", "2.26", "2.30", "2.34", "2.38", "2.42", "2.46", "2.50",
            "2.53", "2.57", "2.61", "2.65", "2.70", "2.73", "2.77", "2.81", "2.85", "2.89", "2.93", "2.97", "3.01",
            "3.05", "3.08", "3.12", "3.16", "3.20", "3.24", "3.28", "3.32", "3.36", "3.40", "3.44", "3.48", "3.51",
            "3.55", "3.60", "3.63", "3.67", "3.71", "3.75", "3.79", "3.83", "3.87", "3.91", "3.95", "3.98", "4.02",
            "4.06", "4.10", "4.14", "4.18", "4.22", "4.26", "4.30", "4.34", "4.38", "4.41", "4.45", "4.49", "4.53",
            "4.57", "4.60", "4.64", "4.68"};
        static_assert(std::size(mhz) == 121);
        QStringList l;
        for (const char *m : mhz)
            l << QString::fromLatin1(m) + QStringLiteral(" МГц");
        return l;
    }();
    return list;
}

const QStringList &type_filter_list()
{
    static const QStringList list{"Среднее", "Фильтр 1 пор.", "Фильтр 2 пор."};
    return list;
}

const QStringList &sign_stream_list()
{
    static const QStringList list{"-", "+"};
    return list;
}

const QStringList &type_probe_voltage_list()
{
    static const QStringList list{"низкое", "высокое"};
    return list;
}

int layout_of(const QString &type, const QString &scheme, int fallback)
{
    if (type == QStringLiteral("Накладные") &&
        (scheme == QStringLiteral("Z-схема") || scheme == QStringLiteral("V-схема")))
        return 0;
    if (type == QStringLiteral("Врезные")) {
        if (scheme == QStringLiteral("Диаметр"))
            return 1;
        if (scheme == QStringLiteral("Хорда"))
            return 2;
        if (scheme == QStringLiteral("U-колено"))
            return 3;
    }
    return fallback;
}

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

// The page's quantities, in the order of the register map.
enum Id : int {
    type_sensors,
    install_scheme,
    probe_voltage,
    l,
    d_out_label,
    d_pea,
    d_in,
    material,
    thicknessmaterial,
    material_cover,
    thickness_cover,
    ax_base,
    base_device,
    axial_base,
    Roughness,
    viscosity,
    phase_velocity,
    measurements,
    ARU,
    k_device,
    k,
    probe_frequency,
    probe_lenght,
    start_search,
    end_search,
    low_filter,
    top_filter,
    power_limit,
    power_signal,
    amplitude_signal,
    median,
    average,
    type_filter,
    k_average_time,
    inertia_time,
    acceleration,
    cutoff,
    max_rate,
    low_stage,
    top_stage,
    sign_stream,
    quantity_count
};

enum class Kind { entry, choice, shown };  // shown: a read-only text

using regmap::Access;
using regmap::OnFailure;
using regmap::per_channel;

// One quantity of a channel: its caption, register map entry, the page value
// that shows it, how it is shown, and the step between the references of
// neighbouring channels (0: one register for all channels).
struct Field {
    Id id;
    const char *caption;
    regmap::Quantity quantity;
    WatchedText Tab8::*value;
    const char *name;
    Kind kind;
    int stride;
};

// Whole numbers read with one holding register show "error" after a failed
// read, as every other plain field does: keeping the text would leave the
// previous channel's value looking like this channel's.
constexpr regmap::Quantity whole(const char *name, regmap::Refs refs, Access access = Access::discrete)
{
    return {name, refs, access, format_int4, nullptr, nullptr, nullptr, OnFailure::error_marker};
}
constexpr regmap::Quantity choice(const char *name, regmap::Refs refs, regmap::Options options)
{
    return {name, refs, Access::discrete, format_int4, options};
}
constexpr regmap::Quantity real(const char *name, regmap::Refs refs, ValueFormat format)
{
    return {name, refs, Access::entry, format};
}

// clang-format off
constexpr std::array<Field, quantity_count> fields = {{
    {type_sensors, "Тип датчиков", choice("type_sensors_channel_reg", per_channel(400097, 400129, 400161, 400193), &type_sensors_list), &Tab8::textvariable_type_sensors, "textvariable_type_sensors", Kind::choice, 32},
    {install_scheme, "Схема установки", choice("install_scheme_channel_reg", per_channel(400098, 400130, 400162, 400194), &install_scheme_list), &Tab8::textvariable_install_scheme, "textvariable_install_scheme", Kind::choice, 32},
    {probe_voltage, "Напряжение зонда(все каналы)", choice("probe_voltage_channel_reg", per_channel(400125, 400125, 400125, 400125), &type_probe_voltage_list), &Tab8::textvariable_probe_voltage, "textvariable_probe_voltage", Kind::choice, 0},
    {l, "L окружности, мм", real("l_channel_reg", per_channel(449265, 449361, 449457, 449553), format_float2), &Tab8::textvariable_l, "textvariable_l", Kind::entry, 96},
    {d_out_label, "D наружный, мм", real("d_out_label_channel_reg", per_channel(449271, 449367, 449463, 449559), format_float2), &Tab8::textvariable_d_out_label, "textvariable_d_out_label", Kind::entry, 96},
    {d_pea, "D в пл. ПЭА, мм", real("d_pea_channel_reg", per_channel(449273, 449369, 449465, 449561), format_float2), &Tab8::textvariable_d_pea, "textvariable_d_pea", Kind::entry, 96},
    {d_in, "D внутренний, мм", real("d_in_channel_reg", per_channel(449277, 449373, 449469, 449565), format_float2), &Tab8::textvariable_d_in, "textvariable_d_in", Kind::entry, 96},
    {material, "Материал стенки", choice("material_channel_reg", per_channel(400099, 400131, 400163, 400195), &material_list), &Tab8::textvariable_material, "textvariable_material", Kind::choice, 32},
    {thicknessmaterial, "Толщина стенки, мм", real("thicknessmaterial_channel_reg", per_channel(449267, 449363, 449459, 449555), format_float2), &Tab8::textvariable_thicknessmaterial, "textvariable_thicknessmaterial", Kind::entry, 96},
    {material_cover, "Материал покрытия", choice("material_cover_channel_reg", per_channel(400100, 400132, 400164, 400196), &material_cover_list), &Tab8::textvariable_material_cover, "textvariable_material_cover", Kind::choice, 32},
    {thickness_cover, "Толщина покрытия, мм", real("thickness_cover_channel_reg", per_channel(449269, 449365, 449461, 449557), format_float2), &Tab8::textvariable_thickness_cover, "textvariable_thickness_cover", Kind::entry, 96},
    {ax_base, "Осевая база, мм", real("ax_base_channel_reg", per_channel(449275, 449371, 449467, 449563), format_float2), &Tab8::textvariable_ax_base, "textvariable_ax_base", Kind::entry, 96},
    {base_device, "База прибора, мм", real("base_device_channel_reg", per_channel(449279, 449375, 449471, 449567), format_float2), &Tab8::textvariable_base_device, "textvariable_base_device", Kind::entry, 96},
    {axial_base, "Аксиальная база, мм", real("axial_base_channel_reg", per_channel(449281, 449377, 449473, 449569), format_float2), &Tab8::textvariable_axial_base, "textvariable_axial_base", Kind::entry, 96},
    {Roughness, "Шероховатость, мм", real("Roughness_channel_reg", per_channel(449287, 449383, 449479, 449575), format_float5), &Tab8::textvariable_Roughness, "textvariable_Roughness", Kind::entry, 96},
    {viscosity, "Вязкость, сСт", real("viscosity_channel_reg", per_channel(449285, 449381, 449477, 449573), format_float4), &Tab8::textvariable_viscosity, "textvariable_viscosity", Kind::entry, 96},
    {phase_velocity, "Фазовая скорость", real("phase_velocity_channel_reg", per_channel(449291, 449387, 449483, 449579), format_float5), &Tab8::textvariable_phase_velocity, "textvariable_phase_velocity", Kind::entry, 96},
    {measurements, "Измерения", choice("measurements_channel_reg", per_channel(400122, 400154, 400186, 400218), &measurements_list), &Tab8::textvariable_measurements, "textvariable_measurements", Kind::choice, 32},
    {ARU, "Включение АРУ", choice("ARU_channel_reg", per_channel(400313, 400314, 400315, 400316), &ARU_list), &Tab8::textvariable_ARU, "textvariable_ARU", Kind::choice, 1},
    {k_device, "Коэф. усиления уст.", whole("k_device_channel_reg", per_channel(400309, 400310, 400311, 400312)), &Tab8::textvariable_k_device, "textvariable_k_device", Kind::entry, 1},
    {k, "Коэф. усиления", whole("k_channel_reg", per_channel(300049, 300065, 300081, 300097), Access::input8), &Tab8::textvariable_k, "textvariable_k", Kind::shown, 16},
    {probe_frequency, "Частота зонда", choice("probe_frequency_channel_reg", per_channel(400317, 400318, 400319, 400320), &frequency_list), &Tab8::textvariable_probe_frequency, "textvariable_probe_frequency", Kind::choice, 1},
    {probe_lenght, "Длина зонда, пер.", whole("probe_lenght_channel_reg", per_channel(400305, 400306, 400307, 400308)), &Tab8::textvariable_probe_lenght, "textvariable_probe_lenght", Kind::entry, 1},
    {start_search, "Начало зоны поиска, мкс", real("start_search_channel_reg", per_channel(432961, 432977, 432993, 433009), format_float2), &Tab8::textvariable_start_search, "textvariable_start_search", Kind::entry, 16},
    {end_search, "Конец зоны поиска, мкс", real("end_search_channel_reg", per_channel(432963, 432979, 432995, 433011), format_float2), &Tab8::textvariable_end_search, "textvariable_end_search", Kind::entry, 16},
    {low_filter, "Fниж фильтра", choice("low_filter_channel_reg", per_channel(400123, 400155, 400187, 400219), &top_filter_list), &Tab8::textvariable_low_filter, "textvariable_low_filter", Kind::choice, 32},
    {top_filter, "Fверх фильтра", choice("top_filter_channel_reg", per_channel(400124, 400156, 400188, 400220), &top_filter_list), &Tab8::textvariable_top_filter, "textvariable_top_filter", Kind::choice, 32},
    {power_limit, "Порог мощности", whole("power_limit_channel_reg", per_channel(432965, 432981, 432997, 433013), Access::holding32), &Tab8::textvariable_power_limit, "textvariable_power_limit", Kind::entry, 16},
    {power_signal, "Мощность сигнала", whole("power_signal_channel_reg", per_channel(333139, 333141, 333143, 333145), Access::input32), &Tab8::textvariable_power_signal, "textvariable_power_signal", Kind::shown, 2},
    {amplitude_signal, "Амплитуда сигнала", whole("amplitude_signal_channel_reg", per_channel(316501, 316502, 316503, 316504), Access::input16), &Tab8::textvariable_amplitude_signal, "textvariable_amplitude_signal", Kind::shown, 1},
    {median, "Медиана", whole("median_channel_reg", per_channel(400101, 400133, 400165, 400197)), &Tab8::textvariable_median, "textvariable_median", Kind::entry, 32},
    // Written as 16 bits and read back as one whole register.
    {average, "Среднее", whole("average_channel_reg", per_channel(416419, 416435, 416451, 416467), Access::holding16), &Tab8::textvariable_average, "textvariable_average", Kind::entry, 16},
    {type_filter, "Тип фильтрации", choice("type_filter_channel_reg", per_channel(400245, 400246, 400247, 400248), &type_filter_list), &Tab8::textvariable_type_filter, "textvariable_type_filter", Kind::choice, 1},
    {k_average_time, "Коэф. уср. вр. пр.", real("k_average_time_channel_reg", per_channel(449331, 449427, 449523, 449619), format_float3), &Tab8::textvariable_k_average_time, "textvariable_k_average_time", Kind::entry, 96},
    {inertia_time, "Время инерции, с.", whole("inertia_time_channel_reg", per_channel(416485, 416486, 416487, 416488), Access::holding16), &Tab8::textvariable_inertia_time, "textvariable_inertia_time", Kind::entry, 1},
    {acceleration, "Ускорение, м/с2", real("acceleration_channel_reg", per_channel(449833, 449835, 449837, 449839), format_float3), &Tab8::textvariable_acceleration, "textvariable_acceleration", Kind::entry, 2},
    {cutoff, "Отсечка, м3/ч", real("cutoff_channel_reg", per_channel(449841, 449843, 449845, 449847), format_float3), &Tab8::textvariable_cutoff, "textvariable_cutoff", Kind::entry, 2},
    {max_rate, "Макс скорость потока, м/с", real("max_rate_channel_reg", per_channel(449333, 449429, 449525, 449621), format_float4), &Tab8::textvariable_max_rate, "textvariable_max_rate", Kind::entry, 96},
    {low_stage, "Нижняя установка, м3/ч", real("low_stage_channel_reg", per_channel(449849, 449851, 449853, 449855), format_float3), &Tab8::textvariable_low_stage, "textvariable_low_stage", Kind::entry, 2},
    {top_stage, "Верхняя установка, м3/ч", real("top_stage_channel_reg", per_channel(449857, 449859, 449861, 449863), format_float3), &Tab8::textvariable_top_stage, "textvariable_top_stage", Kind::entry, 2},
    {sign_stream, "Знак потока", choice("sign_stream_channel_reg", per_channel(400106, 400138, 400170, 400202), &sign_stream_list), &Tab8::textvariable_sign_stream, "textvariable_sign_stream", Kind::choice, 32},
}};
// clang-format on

// Every row sits at its own index, fits its access, shows a choice list
// exactly when its register holds a list index, and its channel references
// step by the row's stride (a mistyped reference breaks the step).
constexpr bool table_ok()
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        if (f.id != Id(i) || !regmap::valid(f.quantity))
            return false;
        if ((f.kind == Kind::choice) != (f.quantity.options != nullptr))
            return false;
        if (f.kind == Kind::entry && !regmap::is_writable(f.quantity.access))
            return false;
        for (int c = 2; c <= 4; ++c)
            if (f.quantity.refs.at(c) - f.quantity.refs.at(1) != f.stride * (c - 1))
                return false;
    }
    return true;
}
static_assert(table_ok(), "channel parameter table");

// Fields of "Основные параметры" as shown, per layout.
constexpr std::array<Id, 11> main_shown0 = {
    l,       d_out_label, d_pea,     material,      thicknessmaterial, material_cover, thickness_cover,
    ax_base, Roughness,   viscosity, phase_velocity};
constexpr std::array<Id, 8> main_shown1 = {l,           d_out_label, d_pea,     thicknessmaterial,
                                           base_device, ax_base,     Roughness, viscosity};
constexpr std::array<Id, 5> main_shown2 = {l, d_out_label, thicknessmaterial, base_device, ax_base};
constexpr std::array<Id, 4> main_shown3 = {d_in, base_device, axial_base, viscosity};
constexpr std::array<std::span<const Id>, 4> main_shown = {main_shown0, main_shown1, main_shown2, main_shown3};

// The main write per layout: type and scheme, then the group in the device's
// order (not the display order).
constexpr std::array<Id, 13> main_write0 = {
    type_sensors,   install_scheme,  l,       d_out_label, d_pea,     material,      thicknessmaterial,
    material_cover, thickness_cover, ax_base, viscosity,   Roughness, phase_velocity};
constexpr std::array<Id, 10> main_write1 = {type_sensors,      install_scheme, l,           d_out_label, d_pea,
                                            thicknessmaterial, ax_base,        base_device, viscosity,   Roughness};
constexpr std::array<Id, 7> main_write2 = {type_sensors,      install_scheme, l,          d_out_label,
                                           thicknessmaterial, ax_base,        base_device};
constexpr std::array<Id, 6> main_write3 = {type_sensors, install_scheme, d_in, axial_base, base_device, viscosity};
constexpr std::array<std::span<const Id>, 4> main_write = {main_write0, main_write1, main_write2, main_write3};

// The main group read per layout (layout 1 also reads the phase velocity,
// which its panel does not show).
constexpr std::array<Id, 11> main_read0 = {
    l,       d_out_label, d_pea,     material,      thicknessmaterial, material_cover, thickness_cover,
    ax_base, viscosity,   Roughness, phase_velocity};
constexpr std::array<Id, 9> main_read1 = {l,       d_out_label, d_pea,     thicknessmaterial, base_device,
                                          ax_base, viscosity,   Roughness, phase_velocity};
constexpr std::array<Id, 5> main_read2 = {l, d_out_label, thicknessmaterial, base_device, ax_base};
constexpr std::array<Id, 4> main_read3 = {d_in, base_device, axial_base, viscosity};
constexpr std::array<std::span<const Id>, 4> main_read = {main_read0, main_read1, main_read2, main_read3};

constexpr std::array<Id, 2> type_and_scheme = {type_sensors, install_scheme};

// "Дополнительные параметры": shown, read and written.
constexpr std::array<Id, 13> additional_shown = {
    measurements, ARU,        k_device,   k,           probe_frequency, probe_lenght,    start_search,
    end_search,   low_filter, top_filter, power_limit, power_signal,    amplitude_signal};
constexpr std::array<Id, 13> additional_read = {
    measurements, ARU,         k_device,   k,          probe_frequency, probe_lenght,    start_search,
    end_search,   power_limit, low_filter, top_filter, power_signal,    amplitude_signal};
// The upper filter goes before the lower one.
constexpr std::array<Id, 10> additional_write = {measurements, ARU,        k_device,    probe_frequency, probe_lenght,
                                                 top_filter,   low_filter, power_limit, start_search,    end_search};

// "Обработка результатов": shown, read and written in one order.
constexpr std::array<Id, 11> processing = {median, average,  type_filter, k_average_time, inertia_time, acceleration,
                                           cutoff, max_rate, low_stage,   top_stage,      sign_stream};

constexpr std::array<Id, 1> probe = {probe_voltage};

// Steps of a sequence over the page's values: the quantities of `lists`, one list after another.
std::vector<regmap::Step> steps(Tab8 &page, std::initializer_list<std::span<const Id>> lists)
{
    std::vector<regmap::Step> out;
    for (std::span<const Id> list : lists)
        for (Id id : list)
            out.push_back({&fields[id].quantity, &(page.*(fields[id].value))});
    return out;
}

bool valid_channel(int tab_id)
{
    return tab_id >= 1 && tab_id <= 4;
}

// Widths of the panel's fields and of the space between its groups.
constexpr int field_width = 130;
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
            QLabel *label = form.label(caption, value, name, field_width);
            label->setFrameShape(QFrame::StyledPanel);
            label->setFrameShadow(QFrame::Sunken);
        } else {
            form.field(caption, f.quantity, value, name, field_width);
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
struct Visibility {
    int tabs;
    bool read_on_entry;
};

Visibility channel_tabs()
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
    // only over an open link. At start no link is open yet (a connect from
    // the command line comes after): the read then comes when the engineer
    // enters the page.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (return_code.load() == 0)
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
    const Visibility v = channel_tabs();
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
