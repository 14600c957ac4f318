#include "periphery.h"

Tab1::Tab1(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("periphery")); }
