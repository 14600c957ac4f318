// Fixture of the live pages' tests: a recording fake link, the device's
// configuration in the application state, the page shown, and its start/stop
// buttons.
#pragma once

#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "ui_helpers.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

// Gives each test a page wired to a fake link and known global settings, and undoes the link and
// tab afterwards. SetUp installs the link and a four-channel device first, so the page a test then
// builds with make_page() already finds them.
inline void set_device(int device, int dev, int channels)
{
    config::configuration_device = device;
    config::configuration_dev = dev;
    config::number_channel = channels;
    config::number_of_retries = 1;
}

template <class Page> class LivePageTest : public ::testing::Test {
protected:
    LivePageTest(const char *start_name, const char *stop_name) : start_name_(start_name), stop_name_(stop_name) {}
    void SetUp() override
    {
        set_device_link(&link);
        set_device(0, 0, 4);
        config::tab_num = Page::page_index;
    }
    void TearDown() override
    {
        // The page goes first, while the link is still installed, so nothing it does while closing
        // meets a null link.
        page.reset();
        set_device_link(nullptr);
        config::tab_num = 0;
    }
    void make_page() { page = std::make_unique<Page>(nullptr); }
    QPushButton *start() { return find_named<QPushButton>(page.get(), start_name_); }
    QPushButton *stop() { return find_named<QPushButton>(page.get(), stop_name_); }
    // Needs make_page() first: until then page is null and has no buttons to look up.
    bool idle() { return start()->isEnabled() && !stop()->isEnabled(); }

    FakeLink link;
    std::unique_ptr<Page> page;

private:
    const char *start_name_;
    const char *stop_name_;
};
