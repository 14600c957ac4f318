// The live pages' channel rules live with the register maps in core.
#pragma once

#include "maps/live_channels.h"
