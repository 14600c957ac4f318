/*
 * Builds the settings page widget, giving it a parent and object name.
 */
#include "system_settings.h"

Tab10::Tab10(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("system_settings")); }
