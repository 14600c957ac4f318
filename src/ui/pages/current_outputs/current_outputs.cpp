/*
 * Builds a two-by-two grid of four like groups, one per current output, and ties each group's
 * fields to that output's entry in outputs. A button click passes the output number to
 * read_current or write_current, which work on the same entry the fields were built from. Output
 * numbers start at 1 and the array at 0, so each access uses n - 1.
 */
#include "current_outputs.h"

#include "register_map/runner.h"
#include "shared/bindings.h"
#include "shared/form_builder.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>


using namespace current_outputs;

namespace {
constexpr int outputs_field_width = 150;
}

Tab2::Tab2(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("current_outputs"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(30);
    grid->setVerticalSpacing(20);
    for (int n = 1; n <= 4; ++n) {
        CurrentValues &v = outputs[n - 1];
        const QString stem = QStringLiteral("textvariable_exit%1_").arg(n);

        auto *group = new QWidget(this);
        auto *box = new QVBoxLayout(group);
        box->setContentsMargins(0, 0, 0, 0);
        auto *buttons = new QHBoxLayout;
        auto *read = plain_button(QStringLiteral("Прочитать"), QStringLiteral("click_read_current%1").arg(n), group);
        auto *write = plain_button(QStringLiteral("Записать"), QStringLiteral("click_write_current%1").arg(n), group);
        // n is captured by value, because the loop variable is gone by the time a click arrives.
        connect(read, &QPushButton::clicked, this, [this, n] { click_read_current(n); });
        connect(write, &QPushButton::clicked, this, [this, n] { click_write_current(n); });
        buttons->addWidget(read);
        buttons->addWidget(write);
        buttons->addStretch();
        box->addLayout(buttons);

        auto *frame = named(new QGroupBox(QStringLiteral("Токовый выход №%1").arg(n), group),
                            QStringLiteral("frame_current_exit%1").arg(n));
        FormBuilder form(frame);
        form.grid()->setColumnMinimumWidth(0, 120);
        form.choice(QStringLiteral("Параметр"), v[parameter], exit1_parameter_list(), stem + "parameter", outputs_field_width);
        form.choice(QStringLiteral("Диапазон"), v[range], exit1_range_list(), stem + "range", outputs_field_width);
        form.entry(QStringLiteral("Qвп, м3/ч"), v[qvp], stem + "qvp", outputs_field_width);
        form.entry(QStringLiteral("Qнп, м3/ч"), v[qnp], stem + "qnp", outputs_field_width);
        form.entry(QStringLiteral("Kфильтра"), v[kfilter], stem + "kfilter", outputs_field_width);
        form.label(QStringLiteral("Статус работы"), v[status], stem + "status", outputs_field_width);
        box->addWidget(frame);
        group->setFixedWidth(320);

        // Fills row by row: output 3 gives row 2 / 2 = 1 and column 2 % 2 = 0.
        grid->addWidget(group, (n - 1) / 2, (n - 1) % 2, Qt::AlignTop | Qt::AlignLeft);
    }
    // The empty third column and row take the spare space, so the groups stay packed at the top
    // left when the page grows.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);
}

// n must be 1 to 4; output 4 uses outputs[3].
void Tab2::click_read_current(int n)
{
    read_current(outputs[n - 1], n);
}
void Tab2::click_write_current(int n)
{
    write_current(outputs[n - 1], n);
}
