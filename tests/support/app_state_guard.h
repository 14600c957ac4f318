// Puts the application state back to its start values around every test:
// the config values, the link state, the selected page and the device link.
// Registered for every page test by the test main, so no test sees what an
// earlier one left behind.
#pragma once

#include "config.h"
#include "device_link.h"
#include "registers.h"

#include <gtest/gtest.h>

inline void reset_app_state()
{
    config::tab_num = 0;
    config::number_channel = 0;
    config::configuration_device = 0;
    config::configuration_dev = 0;
    config::device_num = 1;
    config::number_of_retries = 1;
    config::flag_cont1 = 0;
    config::flag_doser = 0;
    config::flag_change_doser = 0;
    config::flag_doser_read = 0;
    config::flag_stop_read = false;
    config::flag_stop_callibration = false;
    config::flag_stop_sensor = false;
    config::flag_stop_delay = false;
    config::flag_read_callibration = 0;
    config::flag_read_sensor = 0;
    config::flag_read_delay = 0;
    config::read_callibration = 0;
    config::read_sensor = 0;
    config::read_delay = 0;
    return_code = -1;
    set_device_link(nullptr);
}

// RAII form, for a test that changes the state inside one scope.
class AppStateGuard {
public:
    AppStateGuard() { reset_app_state(); }
    ~AppStateGuard() { reset_app_state(); }
    AppStateGuard(const AppStateGuard &) = delete;
    AppStateGuard &operator=(const AppStateGuard &) = delete;
};

// Resets the state before and after every test of the program.
class AppStateListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { reset_app_state(); }
    void OnTestEnd(const ::testing::TestInfo &) override { reset_app_state(); }
};
