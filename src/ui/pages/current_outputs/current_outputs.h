// Page "Токовые выходы": the meter's four current outputs, each in its own
// group with its own "Прочитать" and "Записать". Nothing is read or written
// but by those buttons, on the GUI thread; all four outputs are shown in
// every configuration.
//
// Object names, for output n (1-4): the buttons click_read_currentn and
// click_write_currentn, the fields textvariable_exitn_parameter, _range,
// _qvp, _qnp, _kfilter and _status, the group frame_current_exitn.
#pragma once

#include "maps/current_outputs.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class Tab2 : public QWidget {
    Q_OBJECT
public:
    static constexpr int page_index = 2;

    explicit Tab2(QWidget *parent);

    void click_read_current1() { click_read_current(1); }
    void click_read_current2() { click_read_current(2); }
    void click_read_current3() { click_read_current(3); }
    void click_read_current4() { click_read_current(4); }
    void click_write_current1() { click_write_current(1); }
    void click_write_current2() { click_write_current(2); }
    void click_write_current3() { click_write_current(3); }
    void click_write_current4() { click_write_current(4); }

    // Values of outputs 1-4 (index n − 1).
    std::array<current_outputs::CurrentValues, 4> outputs;

private:
    void click_read_current(int n);
    void click_write_current(int n);
};
