/*
 * Holds fixed text lists, each built on its first call and returned by reference from then on.
 */
#include "config.h"

namespace config {

const QStringList &time_modes()
{
    static const QStringList list{"нет перевода", "стандартный", "пользоват."};
    return list;
}

const QStringList &configuration_list()
{
    static const QStringList list{
        "Многоканальный",     "2х лучевой",         "3х лучевой",         "4х лучевой",
        "2х лучевой + 1 кан", "2х лучевой + 2 кан", "3х лучевой + 3 кан", "2 2х лучевых канала",
    };
    return list;
}

const QStringList &rate_settings_list()
{
    // The texts are compared with plain decimal numbers by read_meters_file, so a rate written any
    // other way would be refused there.
    static const QStringList list{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    return list;
}

const QStringList &configuration_device_list()
{
    static const QStringList list{"Многоканальный", "Многолучевой"};
    return list;
}

}  // namespace config
