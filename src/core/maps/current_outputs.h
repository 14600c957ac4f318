// Register map of "Токовые выходы": the registers of the four current
// outputs, their option lists and their read and write orders.
#pragma once

#include "register_map/register_map.h"
#include "watched.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace current_outputs {

// Registers of output 1; output n is n − 1 registers further on (floats
// 2·(n − 1)).
inline constexpr int current_exit1_parameter_reg = 400375;  // code in exit1_parameter_list
inline constexpr int current_exit1_range_reg = 400379;      // code in exit1_range_list
inline constexpr int current_exit1_qvp_reg = 450251;        // float, m3/h
inline constexpr int current_exit1_qnp_reg = 450259;        // float, m3/h
inline constexpr int current_exit1_kfilter_reg = 400383;    // filter coefficient
inline constexpr int current_exit1_status_reg = 300109;     // code in status_list

const QStringList &exit1_parameter_list();  // "Нет", then Q+, Q-, |Q| per channel
const QStringList &exit1_range_list();      // "0-5", "0-20", "4-20"
const QStringList &status_list();           // working status by code

// Filter coefficient as the meter holds it: a whole number 0-255; none for
// any other text (the write is not sent).
std::optional<int> kfilter_code(const QString &text);

enum Quantity { parameter, range, qvp, qnp, kfilter, status, quantity_count };

using regmap::Access;

constexpr regmap::Refs over_outputs(int first, int step)
{
    return regmap::series(first - step, step, 1, 4);
}

// Register map of output n (1-4), indexed by Quantity.
inline constexpr std::array<regmap::Quantity, quantity_count> current_map = {{
    {"current_exit_parameter_reg", over_outputs(current_exit1_parameter_reg, 1), Access::discrete, format_int4,
     &exit1_parameter_list},
    {"current_exit_range_reg", over_outputs(current_exit1_range_reg, 1), Access::discrete, format_int4,
     &exit1_range_list},
    {"current_exit_qvp_reg", over_outputs(current_exit1_qvp_reg, 2), Access::entry, format_float3},
    {"current_exit_qnp_reg", over_outputs(current_exit1_qnp_reg, 2), Access::entry, format_float3},
    {"current_exit_kfilter_reg", over_outputs(current_exit1_kfilter_reg, 1), Access::discrete, format_int4, nullptr,
     nullptr, &kfilter_code},
    {"current_exit_status_reg", over_outputs(current_exit1_status_reg, 1), Access::input8, format_int4, &status_list},
}};
static_assert(regmap::first_invalid(current_map) < 0);
static_assert(current_map[qnp].refs.at(4) == 450265 && current_map[status].refs.at(4) == 300112);

// The page values of one output, with the texts the page starts with.
class CurrentValues {
public:
    CurrentValues();
    CurrentValues(const CurrentValues &) = delete;
    CurrentValues &operator=(const CurrentValues &) = delete;

    WatchedText &operator[](Quantity q) { return values_[q]; }
    const WatchedText &operator[](Quantity q) const { return values_[q]; }

private:
    std::array<WatchedText, quantity_count> values_;
};

// The write of an output: the range goes last, after the filter coefficient.
inline constexpr std::array<Quantity, 5> write_order = {parameter, qvp, qnp, kfilter, range};

// Read of output n: six reads, then the fields in the order parameter,
// range, filter coefficient, Qвп, Qнп, status.
void read_current(CurrentValues &values, int n);
// Write of output n: parameter, Qвп, Qнп, filter coefficient, range; stops
// silently at a text that cannot be converted.
void write_current(CurrentValues &values, int n);

}  // namespace current_outputs
