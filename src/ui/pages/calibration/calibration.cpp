#include "calibration.h"

Tab7::Tab7(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("calibration")); }
