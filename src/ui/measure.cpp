/*
 * Builds the measurements page as an empty, named Qt widget.
 */
#include "measure.h"

Tab5::Tab5(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("measure")); }
