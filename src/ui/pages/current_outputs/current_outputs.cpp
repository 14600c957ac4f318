#include "current_outputs.h"

Tab2::Tab2(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("current_outputs")); }
