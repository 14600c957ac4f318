// Register map of "Периферия". The universal outputs: their option lists, state and error texts, and the
// register map that every output shares. The meter has nine universal
// outputs, numbered 0-8: No. 0 is built in, Nos. 1-4 sit on the module of
// extension slot 1 and Nos. 5-8 on that of slot 2. Every output has the same
// fourteen registers: one-register quantities at base + m, two-register
// floats at base + 2·m, where the base is the register of output No. 0.
#pragma once

#include "register_map/register_map.h"
#include "watched.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace periphery {

// Registers of output No. 0; the other outputs follow the rule above.
inline constexpr int type_exit_reg = 400010;               // output type, code in type_list
inline constexpr int active_exit_state_reg = 400019;       // active state, code in active_state_list
inline constexpr int state_un_exit_reg = 300012;           // 0 working, 1 faulty
inline constexpr int error_un_exit_reg = 300003;           // error bits
inline constexpr int parameter_un_exit_reg = 400046;       // logical type's event, exit_parameter_list
inline constexpr int pulse_duration_un_exit_reg = 400037;  // pulse type's volume, exit_parameter_impuls_list
inline constexpr int parameter_freq_exit_reg = 400028;     // frequency type's flow, exit_parameter_frequency_list
inline constexpr int pulse_duration_reg = 416389;          // pulse duration, ms
inline constexpr int qvp_un_exit_reg = 449171;             // Qвп, m3/h, float
inline constexpr int ki_un_exit_reg = 449221;              // Ки, m3 per pulse, float
inline constexpr int qnp_un_exit_reg = 449239;             // Qнп, m3/h, float
inline constexpr int fmax_un_exit_reg = 450177;            // Fmax, Hz, float
inline constexpr int ftec_un_exit_reg = 349153;            // Fтек, Hz, float, input registers
inline constexpr int contst_imp_exit_reg = 449153;         // pulse constant, pulses per m3, float

// Slot module types, one register per slot.
inline constexpr int type_add_slot1_reg1 = 400008;
inline constexpr int type_add_slot2_reg1 = 400009;

// Output numbers.
inline constexpr int first_output = 0;
inline constexpr int last_output = 8;

const QStringList &type_list();                      // output types by code
const QStringList &active_state_list();              // "Низкий", "Высокий"
const QStringList &exit_parameter_list();            // logical type: "Нет" and 8 events per channel
const QStringList &exit_parameter_impuls_list();     // pulse type: "Нет" and 4 volumes per channel
const QStringList &exit_parameter_frequency_list();  // frequency type: "Нет" and 3 flows per channel
const QStringList &type_slot_list();                 // slot module types by code

// Output type codes (positions in type_list).
enum OutputType { type_off = 0, type_logical = 1, type_pulse = 2, type_frequency = 3, type_absent = 4 };
// Slot module type code of a universal-output module.
inline constexpr int slot_universal = 1;

// State text of a state register code ("Исправен", "Не исправен"); none for others.
std::optional<QString> state_text(int code);
// Error text of an error register code: 0 none, 1, 2 and 4 one condition
// each, any combination of them "Есть ошибки"; none for other codes.
std::optional<QString> error_text(int code);
// Pulse duration in ms as the register holds it: a whole number 0-65535;
// none for any other text (the write is not sent).
std::optional<int> pulse_duration_code(const QString &text);

// The quantities of one output, in the order of output_map.
enum Quantity {
    type,
    active_state,
    state,
    errors,
    logical_parameter,
    pulse_parameter,
    frequency_parameter,
    pulse_duration,
    qvp,
    ki,
    qnp,
    fmax,
    ftec,
    pulse_constant,
    quantity_count
};

using regmap::Access;

constexpr regmap::Refs over_outputs(int base, int step)
{
    return regmap::series(base, step, first_output, last_output);
}

// The register map of output m, indexed by Quantity. Coded fields keep their
// text after a failed read; the pulse duration and the floats show "error"
// (a duration kept from before would be written back as this output's).
inline constexpr std::array<regmap::Quantity, quantity_count> output_map = {{
    {"type_exit_reg", over_outputs(type_exit_reg, 1), Access::discrete, format_int4, &type_list},
    {"active_exit_state_reg", over_outputs(active_exit_state_reg, 1), Access::discrete, format_int4,
     &active_state_list},
    {"state_un_exit_reg", over_outputs(state_un_exit_reg, 1), Access::input8, format_int4, nullptr, &state_text},
    {"error_un_exit_reg", over_outputs(error_un_exit_reg, 1), Access::input8, format_int4, nullptr, &error_text},
    {"parameter_un_exit_reg", over_outputs(parameter_un_exit_reg, 1), Access::discrete, format_int4,
     &exit_parameter_list},
    {"pulse_duration_un_exit_reg", over_outputs(pulse_duration_un_exit_reg, 1), Access::discrete, format_int4,
     &exit_parameter_impuls_list},
    {"parameter_freq_exit_reg", over_outputs(parameter_freq_exit_reg, 1), Access::discrete, format_int4,
     &exit_parameter_frequency_list},
    // The whole register: durations above 255 ms go to the meter as typed.
    {"pulse_duration_reg", over_outputs(pulse_duration_reg, 1), Access::holding16, format_int4, nullptr, nullptr,
     &pulse_duration_code, regmap::OnFailure::error_marker},
    {"qvp_un_exit_reg", over_outputs(qvp_un_exit_reg, 2), Access::entry, format_float3},
    {"ki_un_exit_reg", over_outputs(ki_un_exit_reg, 2), Access::entry, format_float7},
    {"qnp_un_exit_reg", over_outputs(qnp_un_exit_reg, 2), Access::entry, format_float3},
    {"fmax_un_exit_reg", over_outputs(fmax_un_exit_reg, 2), Access::entry, format_float2},
    {"ftec_un_exit_reg", over_outputs(ftec_un_exit_reg, 2), Access::entry_input, format_float2},
    {"contst_imp_exit_reg", over_outputs(contst_imp_exit_reg, 2), Access::entry, format_float5},
}};
static_assert(regmap::first_invalid(output_map) < 0);

// Register reference of quantity q of output m (0-8).
constexpr int reference(Quantity q, int m)
{
    return output_map[q].refs.at(m);
}
static_assert(reference(qvp, 7) == 449185 && reference(ftec, 8) == 349169 && reference(type, 8) == 400018);

// The page values of one output: one text per quantity, with the texts the
// page starts with. They outlive the widgets that show them.
class OutputValues {
public:
    OutputValues();
    OutputValues(const OutputValues &) = delete;
    OutputValues &operator=(const OutputValues &) = delete;

    WatchedText &operator[](Quantity q) { return values_[q]; }
    const WatchedText &operator[](Quantity q) const { return values_[q]; }

    // Code of the output type held (position in type_list; -1 for none).
    int type_code() const;

    // Initial text of quantity q.
    static QString initial(Quantity q);

private:
    std::array<WatchedText, quantity_count> values_;
};

// Where the sequences of one output act: its values and its output number.
// The first output of a slot (No. 1, No. 5) differs from the others: its
// pulse type also reads the pulse constant, at the end, and writes the
// pulse duration right after the output type.
struct OutputTarget {
    OutputValues &values;
    int number;
    bool first_of_slot = false;
};

// What the read of an output does when the output type cannot be read or has
// no entry in type_list.
enum class OnTypeFailure {
    stop,       // nothing else is read (output No. 0)
    keep_type,  // the type shown stays and its registers are read (slot outputs)
};

// The quantities the write of an output sends, in order, for an output type
// code; empty for a code without an entry in type_list.
std::vector<Quantity> write_order(int type_code, bool first_of_slot);

// Read sequence of one output. Setting the output type value rebuilds the
// column through its change handler.
void read_output(const OutputTarget &target, OnTypeFailure rule);
// Write sequence of one output, chosen by the output type held; stops
// silently at a text that cannot be converted.
void write_output(const OutputTarget &target);
// Writes one field of the output alone ("Ввод").
void write_one(const OutputTarget &target, Quantity q);

}  // namespace periphery
