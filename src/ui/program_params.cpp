/*
 * Builds a page around one button whose click runs whatever button_action holds at that moment, so
 * a state change swaps action and text without reconnecting the signal.
 */
#include "program_params.h"

#include "widgets/bindings.h"

#include <QPushButton>
#include <QVBoxLayout>

Tab11::Tab11(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("program_params"));
    auto *layout = new QVBoxLayout(this);
    chanel_connection_ = named(new QPushButton(this), QStringLiteral("chanel_connection"));
    bind_button(chanel_connection_, textvariable_connection);
    layout->addWidget(chanel_connection_);
    layout->addStretch();
    button_action = [this] { submit(); };
    connect(chanel_connection_, &QPushButton::clicked, this, [this] { button_action(); });
}

bool Tab11::submit() { return false; }
void Tab11::close_connection() {}
void Tab11::change_con_state()
{
    // Replaces submit as the click action; the bound button follows the text below.
    button_action = [this] { close_connection(); };
    textvariable_connection = QStringLiteral("Закрыть");
}
