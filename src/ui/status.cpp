/*
 * Builds the page widget, setting just its parent and object name.
 */
#include "status.h"

Tab6::Tab6(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("status")); }
