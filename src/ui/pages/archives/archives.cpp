#include "archives.h"

Tab4::Tab4(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("archives")); }
