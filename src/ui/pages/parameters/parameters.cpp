#include "parameters.h"

Tab8::Tab8(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("parameters")); }
