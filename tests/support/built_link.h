// The device link library of this build (c_files/main.so beside the test
// program), loaded once per test program.
#pragma once

#include "device_link.h"
#include "sim_fixture.h"

#include <stdexcept>

inline DeviceLink &built_device_link()
{
    static LinkLoadResult loaded = load_device_link(build_program("c_files/main.so"));
    if (!loaded.link)
        throw std::runtime_error(loaded.error);
    return *loaded.link;
}
