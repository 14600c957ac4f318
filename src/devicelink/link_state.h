// The one open link of the library and what guards it, shared by its units
// (device_link.cpp: opening, closing and the sixteen operations;
// raw_exchange.cpp: the raw frames and the identification).
#pragma once

#include "line_step.h"

#include <modbus/modbus.h>

#include <mutex>

namespace ketran_link {

// Serialises every operation, opening and closing included.
extern std::mutex link_mutex;
// The open link; null while none is open. Guarded by link_mutex.
extern modbus_t *link_ctx;
// Guarded by link_mutex: see line_step.h.
extern LineStep line_step;

}  // namespace ketran_link
