// Register map of "Параметры": the parameters of measuring channels 1-4
// (sensor type and installation scheme, pipe geometry and materials, signal
// acquisition, processing of results) and the probe voltage common to all
// channels, their option lists and the read and write orders of the groups.
#pragma once

#include "register_map/register_map.h"

#include <QString>
#include <QStringList>

#include <array>
#include <span>

namespace parameters {

const QStringList &type_sensors_list();
const QStringList &install_scheme_list();
const QStringList &material_list();
const QStringList &material_cover_list();
const QStringList &measurements_list();
const QStringList &ARU_list();
// Probe frequencies: index i stands for 10/(50 - i) MHz, "0.200 МГц" … "2.000 МГц".
const QStringList &frequency_list();
// Filter frequencies "0.00 МГц" … "4.68 МГц", for both filter limits.
const QStringList &top_filter_list();
const QStringList &type_filter_list();
const QStringList &sign_stream_list();
const QStringList &type_probe_voltage_list();

// Layout of "Основные параметры" for a sensor type and installation scheme:
// 0 clamp-on sensors on a Z or V scheme, 1 wetted across the diameter, 2 wetted
// on a chord, 3 wetted in a U-bend; `fallback` for any other combination.
int layout_of(const QString &type, const QString &scheme, int fallback);

// The quantities of a channel, in the order of the register map.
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

using regmap::Access;
using regmap::OnFailure;
using regmap::per_channel;

// Whole numbers read with one holding register show "error" after a failed
// read, as every other plain field does: keeping the text would leave the
// previous channel's value looking like this channel's.
inline constexpr regmap::Quantity whole(const char *name, regmap::Refs refs, Access access = Access::discrete)
{
    return {name, refs, access, format_int4, nullptr, nullptr, nullptr, OnFailure::error_marker};
}
inline constexpr regmap::Quantity choice(const char *name, regmap::Refs refs, regmap::Options options)
{
    return {name, refs, Access::discrete, format_int4, options};
}
inline constexpr regmap::Quantity real(const char *name, regmap::Refs refs, ValueFormat format)
{
    return {name, refs, Access::entry, format};
}

// One quantity of a channel: its register map entry and the step between
// the references of neighbouring channels (0: one register for all channels).
struct Entry {
    Id id;
    regmap::Quantity quantity;
    int stride;
};

// clang-format off
inline constexpr std::array<Entry, quantity_count> quantities = {{
    {type_sensors, choice("type_sensors_channel_reg", per_channel(400097, 400129, 400161, 400193), &type_sensors_list), 32},
    {install_scheme, choice("install_scheme_channel_reg", per_channel(400098, 400130, 400162, 400194), &install_scheme_list), 32},
    {probe_voltage, choice("probe_voltage_channel_reg", per_channel(400125, 400125, 400125, 400125), &type_probe_voltage_list), 0},
    {l, real("l_channel_reg", per_channel(449265, 449361, 449457, 449553), format_float2), 96},
    {d_out_label, real("d_out_label_channel_reg", per_channel(449271, 449367, 449463, 449559), format_float2), 96},
    {d_pea, real("d_pea_channel_reg", per_channel(449273, 449369, 449465, 449561), format_float2), 96},
    {d_in, real("d_in_channel_reg", per_channel(449277, 449373, 449469, 449565), format_float2), 96},
    {material, choice("material_channel_reg", per_channel(400099, 400131, 400163, 400195), &material_list), 32},
    {thicknessmaterial, real("thicknessmaterial_channel_reg", per_channel(449267, 449363, 449459, 449555), format_float2), 96},
    {material_cover, choice("material_cover_channel_reg", per_channel(400100, 400132, 400164, 400196), &material_cover_list), 32},
    {thickness_cover, real("thickness_cover_channel_reg", per_channel(449269, 449365, 449461, 449557), format_float2), 96},
    {ax_base, real("ax_base_channel_reg", per_channel(449275, 449371, 449467, 449563), format_float2), 96},
    {base_device, real("base_device_channel_reg", per_channel(449279, 449375, 449471, 449567), format_float2), 96},
    {axial_base, real("axial_base_channel_reg", per_channel(449281, 449377, 449473, 449569), format_float2), 96},
    {Roughness, real("Roughness_channel_reg", per_channel(449287, 449383, 449479, 449575), format_float5), 96},
    {viscosity, real("viscosity_channel_reg", per_channel(449285, 449381, 449477, 449573), format_float4), 96},
    {phase_velocity, real("phase_velocity_channel_reg", per_channel(449291, 449387, 449483, 449579), format_float5), 96},
    {measurements, choice("measurements_channel_reg", per_channel(400122, 400154, 400186, 400218), &measurements_list), 32},
    {ARU, choice("ARU_channel_reg", per_channel(400313, 400314, 400315, 400316), &ARU_list), 1},
    {k_device, whole("k_device_channel_reg", per_channel(400309, 400310, 400311, 400312)), 1},
    {k, whole("k_channel_reg", per_channel(300049, 300065, 300081, 300097), Access::input8), 16},
    {probe_frequency, choice("probe_frequency_channel_reg", per_channel(400317, 400318, 400319, 400320), &frequency_list), 1},
    {probe_lenght, whole("probe_lenght_channel_reg", per_channel(400305, 400306, 400307, 400308)), 1},
    {start_search, real("start_search_channel_reg", per_channel(432961, 432977, 432993, 433009), format_float2), 16},
    {end_search, real("end_search_channel_reg", per_channel(432963, 432979, 432995, 433011), format_float2), 16},
    {low_filter, choice("low_filter_channel_reg", per_channel(400123, 400155, 400187, 400219), &top_filter_list), 32},
    {top_filter, choice("top_filter_channel_reg", per_channel(400124, 400156, 400188, 400220), &top_filter_list), 32},
    {power_limit, whole("power_limit_channel_reg", per_channel(432965, 432981, 432997, 433013), Access::holding32), 16},
    {power_signal, whole("power_signal_channel_reg", per_channel(333139, 333141, 333143, 333145), Access::input32), 2},
    {amplitude_signal, whole("amplitude_signal_channel_reg", per_channel(316501, 316502, 316503, 316504), Access::input16), 1},
    {median, whole("median_channel_reg", per_channel(400101, 400133, 400165, 400197)), 32},
    // Written as 16 bits and read back as one whole register.
    {average, whole("average_channel_reg", per_channel(416419, 416435, 416451, 416467), Access::holding16), 16},
    {type_filter, choice("type_filter_channel_reg", per_channel(400245, 400246, 400247, 400248), &type_filter_list), 1},
    {k_average_time, real("k_average_time_channel_reg", per_channel(449331, 449427, 449523, 449619), format_float3), 96},
    {inertia_time, whole("inertia_time_channel_reg", per_channel(416485, 416486, 416487, 416488), Access::holding16), 1},
    {acceleration, real("acceleration_channel_reg", per_channel(449833, 449835, 449837, 449839), format_float3), 2},
    {cutoff, real("cutoff_channel_reg", per_channel(449841, 449843, 449845, 449847), format_float3), 2},
    {max_rate, real("max_rate_channel_reg", per_channel(449333, 449429, 449525, 449621), format_float4), 96},
    {low_stage, real("low_stage_channel_reg", per_channel(449849, 449851, 449853, 449855), format_float3), 2},
    {top_stage, real("top_stage_channel_reg", per_channel(449857, 449859, 449861, 449863), format_float3), 2},
    {sign_stream, choice("sign_stream_channel_reg", per_channel(400106, 400138, 400170, 400202), &sign_stream_list), 32},
}};
// clang-format on

// Every row sits at its own index, is a valid quantity, and its channel
// references step by the row's stride (a mistyped reference breaks the step).
constexpr bool map_ok()
{
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        const Entry &e = quantities[i];
        if (e.id != Id(i) || !regmap::valid(e.quantity))
            return false;
        for (int c = 2; c <= 4; ++c)
            if (e.quantity.refs.at(c) - e.quantity.refs.at(1) != e.stride * (c - 1))
                return false;
    }
    return true;
}
static_assert(map_ok(), "channel parameter map");

// The main write per layout: type and scheme, then the group in the device's
// order (not the display order).
inline constexpr std::array<Id, 13> main_write0 = {
    type_sensors,   install_scheme,  l,       d_out_label, d_pea,     material,      thicknessmaterial,
    material_cover, thickness_cover, ax_base, viscosity,   Roughness, phase_velocity};
inline constexpr std::array<Id, 10> main_write1 = {
    type_sensors, install_scheme, l, d_out_label, d_pea, thicknessmaterial, ax_base, base_device, viscosity, Roughness};
inline constexpr std::array<Id, 7> main_write2 = {type_sensors,      install_scheme, l,          d_out_label,
                                                  thicknessmaterial, ax_base,        base_device};
inline constexpr std::array<Id, 6> main_write3 = {type_sensors, install_scheme, d_in,
                                                  axial_base,   base_device,    viscosity};
inline constexpr std::array<std::span<const Id>, 4> main_write = {main_write0, main_write1, main_write2, main_write3};

// The main group read per layout (layout 1 also reads the phase velocity,
// which its panel does not show).
inline constexpr std::array<Id, 11> main_read0 = {
    l,       d_out_label, d_pea,     material,      thicknessmaterial, material_cover, thickness_cover,
    ax_base, viscosity,   Roughness, phase_velocity};
inline constexpr std::array<Id, 9> main_read1 = {l,       d_out_label, d_pea,     thicknessmaterial, base_device,
                                                 ax_base, viscosity,   Roughness, phase_velocity};
inline constexpr std::array<Id, 5> main_read2 = {l, d_out_label, thicknessmaterial, base_device, ax_base};
inline constexpr std::array<Id, 4> main_read3 = {d_in, base_device, axial_base, viscosity};
inline constexpr std::array<std::span<const Id>, 4> main_read = {main_read0, main_read1, main_read2, main_read3};

inline constexpr std::array<Id, 2> type_and_scheme = {type_sensors, install_scheme};

// "Дополнительные параметры": read and written.
inline constexpr std::array<Id, 13> additional_read = {
    measurements, ARU,         k_device,   k,          probe_frequency, probe_lenght,    start_search,
    end_search,   power_limit, low_filter, top_filter, power_signal,    amplitude_signal};
// The upper filter goes before the lower one.
inline constexpr std::array<Id, 10> additional_write = {measurements, ARU,        k_device,   probe_frequency,
                                                        probe_lenght, top_filter, low_filter, power_limit,
                                                        start_search, end_search};

// "Обработка результатов": read and written in one order (the page shows it
// in that order too).
inline constexpr std::array<Id, 11> processing = {median,       average,      type_filter, k_average_time,
                                                  inertia_time, acceleration, cutoff,      max_rate,
                                                  low_stage,    top_stage,    sign_stream};

inline constexpr std::array<Id, 1> probe = {probe_voltage};

}  // namespace parameters
