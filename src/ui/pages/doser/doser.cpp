#include "doser.h"

Tab3::Tab3(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("doser")); }
