// The calibration page's tables that tie the meter's quantities to the page's
// values: the procedures' plans and the order of "Прочитать" (from the
// register map) bound to the page values and buttons; the "Ввод" rows; the
// weights.
// Used by the page only.
#pragma once

#include "calibration.h"
#include "maps/calibration.h"
#include "config.h"

#include <array>
#include <atomic>
#include <vector>

namespace calibration::page_tables {

// A read whose result a page value shows.
struct Shown {
    int quantity;
    WatchedText Tab7::*value;
};

// What a procedure does on the meter and shows on the page.
struct ProcedureData {
    int command;
    const char *start_name;
    const char *stop_name;
    std::atomic<bool> *stop_request;
    std::atomic<int> *running_mark;
    std::vector<Shown> first;    // read once after the command 1
    std::vector<Shown> poll;     // read at every pass
    std::vector<Shown> results;  // read after the command 0
};

// The page value that shows a quantity of the channel.
inline WatchedText Tab7::*value_of(Quantity q)
{
    switch (q) {
    case difference_time:
        return &Tab7::textvariable_difference_time;
    case zero_offset:
        return &Tab7::textvariable_zero_offset;
    case uz_wall:
        return &Tab7::textvariable_uz_wall;
    case uz_cover:
        return &Tab7::textvariable_uz_cover;
    case optimal_frequency:
        return &Tab7::textvariable_optimal_frequency;
    case scan_frequency:
        return &Tab7::textvariable_scan_frequency;
    case start_frequency:
        return &Tab7::textvariable_start_frequency;
    case stop_frequency:
        return &Tab7::textvariable_stop_frequency;
    case rate_uzs:
        return &Tab7::textvariable_rate_uzs;
    case rate_uzs_tabl:
        return &Tab7::textvariable_rate_uzs_tabl;
    case add_relay:
        return &Tab7::textvariable_add_relay;
    case k1:
        return &Tab7::textvariable_k1;
    case k2:
        return &Tab7::textvariable_k2;
    case k3:
        return &Tab7::textvariable_k3;
    case kp:
        return &Tab7::textvariable_kp;
    case ks:
        return &Tab7::textvariable_ks;
    default:
        return nullptr;  // the commands: no page value
    }
}

template <typename List> std::vector<Shown> shown(const List &list)
{
    std::vector<Shown> out;
    for (Quantity q : list)
        out.push_back({q, value_of(q)});
    return out;
}

inline const std::array<ProcedureData, procedure_count> &procedures()
{
    static_assert(procedure_count == procedure_plan_count);
    static const std::array<ProcedureData, procedure_count> data = [] {
        const auto &plans = procedure_plans();
        auto one = [&](int i, const char *start_name, const char *stop_name, std::atomic<bool> *stop_request,
                       std::atomic<int> *running_mark) {
            const ProcedurePlan &plan = plans[i];
            return ProcedureData{plan.command, start_name,        stop_name,        stop_request,
                                 running_mark, shown(plan.first), shown(plan.poll), shown(plan.results)};
        };
        return std::array<ProcedureData, procedure_count>{
            one(0, "startcallibrationnull", "stopcallibrationnull", &config::flag_stop_callibration,
                &config::read_callibration),
            one(1, "startcallibrationsensor", "stopcallibrationsensor", &config::flag_stop_sensor,
                &config::read_sensor),
            one(2, "startcallibrationdelay", "stopcallibrationdelay", &config::flag_stop_delay, &config::read_delay),
        };
    }();
    return data;
}

inline const ProcedureData &data_of(Procedure p)
{
    return procedures()[static_cast<int>(p)];
}

inline constexpr std::array<Procedure, procedure_count> all_procedures = {Procedure::zero, Procedure::sensor,
                                                                          Procedure::delay};

// The procedures a start or stop of `p` stops first, in order.
inline std::vector<Procedure> stopped_first(Procedure p)
{
    switch (p) {
    case Procedure::sensor:
        return {Procedure::zero, Procedure::delay};
    case Procedure::delay:
        return {Procedure::zero, Procedure::sensor};
    default:
        return {};
    }
}

// "Прочитать": the order of the reads; the start and end frequency are both
// read before either is shown.
inline const std::vector<Shown> &read_order()
{
    static const std::vector<Shown> order = shown(readout_order);
    return order;
}

// The "Ввод" rows: caption, operation, entry name, quantity, value; a row's
// button is ChannelButtons::others at the row's position here.
struct EnterRow {
    const char *caption;
    const char *operation;
    const char *value_name;
    int quantity;
    WatchedText Tab7::*value;
    void (Tab7::*action)(int);
};
inline const std::array<EnterRow, 10> enter_rows = {{
    {"Смещение нуля, мкс", "enterzerooffset", "textvariable_zero_offset", zero_offset, &Tab7::textvariable_zero_offset,
     &Tab7::enterzerooffset},
    {"Скорость УЗ в стенке, км/с", "enteruzwall", "textvariable_uz_wall", uz_wall, &Tab7::textvariable_uz_wall,
     &Tab7::enteruzwall},
    {"Скорость УЗ в покрытии, км/с", "enteruzcover", "textvariable_uz_cover", uz_cover, &Tab7::textvariable_uz_cover,
     &Tab7::enteruzcover},
    {"Скорость УЗС табл., км/с", "enteruzstabl", "textvariable_rate_uzs_tabl", rate_uzs_tabl,
     &Tab7::textvariable_rate_uzs_tabl, &Tab7::enteruzstabl},
    {"Доп. задержка, мкс", "enteraddrelay", "textvariable_add_relay", add_relay, &Tab7::textvariable_add_relay,
     &Tab7::enteraddrelay},
    {"К1", "k1enter", "textvariable_k1", k1, &Tab7::textvariable_k1, &Tab7::k1enter},
    {"К2", "k2enter", "textvariable_k2", k2, &Tab7::textvariable_k2, &Tab7::k2enter},
    {"К3", "k3enter", "textvariable_k3", k3, &Tab7::textvariable_k3, &Tab7::k3enter},
    {"Кп", "kpenter", "textvariable_kp", kp, &Tab7::textvariable_kp, &Tab7::kpenter},
    {"Доп. коэффициент Ks", "ksenter", "textvariable_ks", ks, &Tab7::textvariable_ks, &Tab7::ksenter},
}};
enum EnterRowIndex { row_zero_offset, row_uz_wall, row_uz_cover, row_uzs_tabl, row_add_relay, row_k1 };

inline const EnterRow &enter_row(int quantity)
{
    for (const EnterRow &r : enter_rows)
        if (r.quantity == quantity)
            return r;
    return enter_rows[0];
}

inline const std::array<const char *, 4> weight_captions = {"Квес.1", "Квес.2", "Квес.3", "Квес.4"};
inline const std::array<WatchedText Tab7::*, 4> weight_values = {
    &Tab7::textvariable_weight_coef1, &Tab7::textvariable_weight_coef2, &Tab7::textvariable_weight_coef3,
    &Tab7::textvariable_weight_coef4};

}  // namespace calibration::page_tables
