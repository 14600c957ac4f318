// Connection page: the address, the two timeouts and the retry count given
// texts that are no value the link can use. A text that fails its check ends
// the connection attempt before anything is opened, with the field's message;
// the answer never says the connection was made.
#include "bad_texts.h"
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "pages/program_params/program_params.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace program_params_bad_input_test {

namespace {

const QString bad_address = QStringLiteral("Неверно введен\nномер устройства");
const QString bad_wait = QStringLiteral("Неверно введено\nвремя ожидания ответа");
const QString bad_count = QStringLiteral("Неверно введено\nколичество повторов");
const QString bad_byte = QStringLiteral("Межбайтовый таймаут\n введен неверно");
// Every check passed: the attempt ends at the port, which the test leaves empty.
const QString checks_passed = QStringLiteral("Устройство не выбрано\n");

class ConnectionBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::number_of_retries = 1;
        return_code = -1;
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        page = new Tab11(notebook.get());
        page->textvariable_port = QString();
    }
    void TearDown() override
    {
        notebook.reset();
        set_device_link(nullptr);
    }
    void type(const char *field, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, field);
        e->clear();
        e->insert(text);
    }
    // Valid texts in every field, then `text` in `field`, then the button.
    QString connect_with(const char *field, const QString &text)
    {
        type("adress_device", "1");
        type("wait_response", "2.0");
        type("count_request", "3");
        type("bite_time", "0.02");
        type(field, text);
        find_named<QPushButton>(page, "chanel_connection")->click();
        return find_named<QLabel>(page, "answer_label")->text();
    }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    Tab11 *page = nullptr;
};

TEST_F(ConnectionBadInput, EveryFieldRefusesTextsThatAreNoValue)
{
    struct Field {
        const char *name;
        QString message;
    };
    const Field fields[] = {
        {"adress_device", bad_address},
        {"wait_response", bad_wait},
        {"count_request", bad_count},
        {"bite_time", bad_byte},
    };
    for (const Field &f : fields) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(f.name) + ": " + t.name);
            MessageBoxWatcher boxes;
            EXPECT_EQ(connect_with(f.name, t.text), f.message);
            EXPECT_TRUE(fake.calls().empty()) << "nothing may be opened";
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(find_named<QPushButton>(page, "chanel_connection")->text(), "Соединение");
        }
    }
}

// Number texts: each field's range decides. Timeouts lie strictly between 0
// and 10 s, the retry count is at least 1, the address 0-255.
TEST_F(ConnectionBadInput, NumberTextsMeetTheFieldsRanges)
{
    struct Case {
        const char *field;
        BadText typed;
        QString answer;
        int retries;  // the retry count in force afterwards
    };
    const Case cases[] = {
        {"adress_device", blank_twelve, checks_passed, 3},
        {"adress_device", minus_zero, checks_passed, 3},  // address 0
        {"wait_response", blank_twelve, bad_wait, 1},
        {"wait_response", minus_zero, bad_wait, 1},
        {"wait_response", {"tiny", QStringLiteral("1e-400")}, bad_wait, 1},
        {"count_request", blank_twelve, checks_passed, 12},
        {"count_request", minus_zero, bad_count, 1},
        // No upper bound, as far as the count can be held at all.
        {"count_request", {"the largest int", QStringLiteral("2147483647")}, checks_passed, 2147483647},
        {"count_request", {"beyond an int", QStringLiteral("2147483648")}, bad_count, 1},
        {"bite_time", blank_twelve, bad_byte, 1},
        {"bite_time", minus_zero, bad_byte, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": " + c.typed.name);
        config::number_of_retries = 1;
        EXPECT_EQ(connect_with(c.field, c.typed.text), c.answer);
        EXPECT_EQ(config::number_of_retries, c.retries);
        EXPECT_TRUE(fake.calls().empty());
    }
}

}  // namespace

}  // namespace program_params_bad_input_test
