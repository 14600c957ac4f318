/*
 * Names the bits of a channel's flag word and decides which channels are read. The texts are
 * ordered by bit number, and set_flag_names() uses the bit as the index, so the list must keep at
 * least flags_shown entries.
 */
#include "maps/status.h"

#include "config.h"

namespace status {

const QStringList &indicator_texts()
{
    static const QStringList texts = {
        QStringLiteral("F > Fмакс"),
        QStringLiteral("Q > Qмакс"),
        QStringLiteral("Q > Верхнего порога"),
        QStringLiteral("Q < Нижнего порога"),
        QStringLiteral("Нет УЗС в канале"),
        QStringLiteral("Нет УЗС в луче 2"),
        QStringLiteral("Нет УЗС в луче 3"),
        QStringLiteral("Нет УЗС в луче 4"),
        QStringLiteral("Ошибка оператора в канале"),
        QStringLiteral("Ошибка оператора в луче 2"),
        QStringLiteral("Ошибка оператора в луче 3"),
        QStringLiteral("Ошибка оператора в луче 4"),
        QStringLiteral("Q > Верхней Уставки"),
        QStringLiteral("Q > Нижней Уставки"),
        QStringLiteral("Набор времени инерции"),
    };
    return texts;
}

std::vector<int> channels_read()
{
    std::vector<int> channels{1};
    if (live_channels_beyond_first()) {
        // Loaded once, so that all three tests below use the same count.
        const int n = config::number_channel.load();
        if (n > 1)
            channels.push_back(2);
        // Channel 3 also needs device configuration 0: with n = 4 and another configuration the
        // result is 1, 2, 4.
        if (n > 2 && config::configuration_device.load() == 0)
            channels.push_back(3);
        if (n > 3)
            channels.push_back(4);
    }
    return channels;
}

QStringList set_flag_names(int word)
{
    QStringList names;
    // Word 5 has bits 0 and 2 set and gives "F > Fмакс" and "Q > Верхнего порога".
    for (int bit = 0; bit < flags_shown; ++bit)
        if ((word >> bit) & 1)
            names << indicator_texts().at(bit);
    return names;
}

}  // namespace status
