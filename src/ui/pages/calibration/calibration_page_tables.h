// The calibration page's tables that tie the meter's quantities to the page's
// values: what each procedure commands, reads at its start, polls and reads
// at its end; the order of "Прочитать"; the "Ввод" rows; the weights.
// Used by the page only.
#pragma once

#include "calibration.h"
#include "calibration_map.h"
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

inline const std::array<ProcedureData, procedure_count> &procedures()
{
    static const std::array<ProcedureData, procedure_count> data = {{
        {zero_command,
         "startcallibrationnull",
         "stopcallibrationnull",
         &config::flag_stop_callibration,
         &config::read_callibration,
         {{difference_time, &Tab7::textvariable_difference_time}, {zero_offset, &Tab7::textvariable_zero_offset}},
         {{difference_time, &Tab7::textvariable_difference_time}},
         {{zero_offset, &Tab7::textvariable_zero_offset}}},
        {sensor_command,
         "startcallibrationsensor",
         "stopcallibrationsensor",
         &config::flag_stop_sensor,
         &config::read_sensor,
         {},
         {{scan_frequency, &Tab7::textvariable_scan_frequency},
          {optimal_frequency, &Tab7::textvariable_optimal_frequency}},
         {}},
        {delay_command,
         "startcallibrationdelay",
         "stopcallibrationdelay",
         &config::flag_stop_delay,
         &config::read_delay,
         {{rate_uzs, &Tab7::textvariable_rate_uzs},
          {rate_uzs_tabl, &Tab7::textvariable_rate_uzs_tabl},
          {add_relay, &Tab7::textvariable_add_relay}},
         {{rate_uzs, &Tab7::textvariable_rate_uzs}},
         {{rate_uzs_tabl, &Tab7::textvariable_rate_uzs_tabl}, {add_relay, &Tab7::textvariable_add_relay}}},
    }};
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
inline const std::array<Shown, 16> &read_order()
{
    static const std::array<Shown, 16> order = {{
        {zero_offset, &Tab7::textvariable_zero_offset},
        {difference_time, &Tab7::textvariable_difference_time},
        {uz_wall, &Tab7::textvariable_uz_wall},
        {uz_cover, &Tab7::textvariable_uz_cover},
        {optimal_frequency, &Tab7::textvariable_optimal_frequency},
        {scan_frequency, &Tab7::textvariable_scan_frequency},
        {start_frequency, &Tab7::textvariable_start_frequency},
        {stop_frequency, &Tab7::textvariable_stop_frequency},
        {rate_uzs, &Tab7::textvariable_rate_uzs},
        {rate_uzs_tabl, &Tab7::textvariable_rate_uzs_tabl},
        {add_relay, &Tab7::textvariable_add_relay},
        {k1, &Tab7::textvariable_k1},
        {k2, &Tab7::textvariable_k2},
        {k3, &Tab7::textvariable_k3},
        {kp, &Tab7::textvariable_kp},
        {ks, &Tab7::textvariable_ks},
    }};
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
