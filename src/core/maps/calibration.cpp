/*
 * Builds the two calibration tables that need run-time storage, the frequency texts and the
 * procedures' read lists, each once on first call and returned by reference ever after.
 */
#include "maps/calibration.h"

namespace calibration {

const QStringList &frequency_list()
{
    static const QStringList list = [] {
        QStringList l;
        for (int i = 0; i <= 45; ++i) {
            // Thousandths of 10/(50 - i) MHz, halves rounded up.
            const int d = 50 - i;
            // Adding d before dividing by 2d rounds in integers: i = 45 gives d = 5, 20005 / 10 =
            // 2000, shown as 2.000.
            const int thousandths = (20000 + d) / (2 * d);
            l << QStringLiteral("%1.%2 МГц").arg(thousandths / 1000).arg(thousandths % 1000, 3, 10, QChar('0'));
        }
        return l;
    }();
    return list;
}

const std::array<ProcedurePlan, procedure_plan_count> &procedure_plans()
{
    static const std::array<ProcedurePlan, procedure_plan_count> plans = {{
        {zero_command, {difference_time, zero_offset}, {difference_time}, {zero_offset}},
        {sensor_command, {}, {scan_frequency, optimal_frequency}, {}},
        {delay_command, {rate_uzs, rate_uzs_tabl, add_relay}, {rate_uzs}, {rate_uzs_tabl, add_relay}},
    }};
    return plans;
}

}  // namespace calibration
