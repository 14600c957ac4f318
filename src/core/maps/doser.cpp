/*
 * Holds the option texts of the dosers and reads one doser step by step. The reads share one
 * helper that asks give_up before touching the device, so a cancelled pass returns whatever was
 * gathered up to then.
 */
#include "maps/doser.h"

namespace doser {

const QStringList &rule_dose_list()
{
    static const QStringList list{"ОТМЕНА", "СТАРТ", "СТОП"};
    return list;
}

const QStringList &choice_dose_list()
{
    static const QStringList list{"Уст.",   "Доза 1", "Доза 2", "Доза 3", "Доза 4",
                                  "Доза 5", "Доза 6", "Доза 7", "Доза 8"};
    return list;
}

const QStringList &state_dose_list()
{
    static const QStringList list{"НЕТ ИЗМ.", "ИДЕТ ИЗМ.", "ЗАВЕРШЕНО"};
    return list;
}

DoserReads read_doser(int doser, bool full, const std::function<bool()> &give_up)
{
    DoserReads r;
    r.doser = doser;
    auto next = [&](Quantity q, regmap::ReadResult &into) {
        if (give_up && give_up())
            return false;
        into = regmap::read(quantities[q], doser);
        return true;
    };
    // Only give_up breaks this chain; a read that fails is stored and the next one still runs.
    if (!next(state, r.state) || !next(time, r.time) || !next(volume, r.volume) || !full)
        return r;
    regmap::ReadResult choice_read;
    if (!next(choice, choice_read))
        return r;
    r.choice = choice_read;
    // Code 0 is "Уст."; for a preset, or after a failed choice read, dose_value stays empty.
    if (choice_read.ok && choice_read.code == 0) {
        regmap::ReadResult value_read;
        if (next(dose_value, value_read))
            r.dose_value = value_read;
    }
    return r;
}

}  // namespace doser
