// The system settings page on a fake meter: a page in its own parent widget,
// the button clicks and the dates written, and the link closed again after
// each test. Each test class sets up the application state it needs.
#pragma once

#include "device_link.h"
#include "fake_link.h"
#include "pages/system_settings/system_settings.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class SettingsPageFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
    }
    void make_page()
    {
        notebook = std::make_unique<QWidget>();
        page = new Tab10(notebook.get());
    }
    void click(const char *name) { find_named<QPushButton>(page, QString::fromUtf8(name))->click(); }
    std::vector<int> written_dates() const
    {
        std::vector<int> r;
        for (const auto &c : fake.calls_of("write_date"))
            r.push_back(c.address);
        return r;
    }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    Tab10 *page = nullptr;
};
