/*
 * Supplies two option lists indexed by register value, the second taken straight from config.
 */
#include "maps/system_settings.h"

namespace system_settings {

const QStringList &work_mode_list()
{
    static const QStringList list{"РАБОТА", "СЕРВИС", "НАСТРОЙКА", "ТЕСТ"};
    return list;
}

const QStringList &translation_mode_list()
{
    return config::time_modes();
}

}  // namespace system_settings
