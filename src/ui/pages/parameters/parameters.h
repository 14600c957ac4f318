// Page "Параметры": the parameters of measuring channels 1-4 (sensor type and
// installation scheme, pipe geometry and materials, signal acquisition,
// processing of results) and the probe voltage common to all channels.
//
// One channel panel exists at a time, in the frame of the selected channel
// tab; every field is bound to a value the page owns, so the values outlive
// the panel and stay when the channel changes until a read replaces them.
//
// Object names: the inner notebook "notebook_parameters" with the frames
// frame_channel_param1 … frame_channel_param4; the panel "channel_panel" with
// the groups frame_main_settings, frame_additional_settings, frame_procresult;
// every field named as its value (textvariable_l, textvariable_low_filter, …);
// the buttons mainsettingswrite, additionalsettingswrite, probetwrite,
// proberead, procresultwrite and procresultread.
#pragma once

#include "maps/parameters.h"
#include "page_refresh.h"
#include "watched.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QTabWidget;

class Tab8 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    static constexpr int page_index = 8;
    // Whether the first selection of "Канал 1", once the event loop runs,
    // reads the channel over an open link. The main window clears it: it
    // builds the page on its first selection, which reads the channel itself.
    bool read_on_first_turn = true;

    // Builds the page with its four channel tabs; talks to no device. The
    // first selection of "Канал 1" is handled once the event loop runs.
    explicit Tab8(QWidget *parent);
    ~Tab8() override;

    // Shows the channel tabs the configuration has and, when this page is
    // selected, builds and reads the selected channel.
    void change_tab_parameters();
    void refresh_channels() override { change_tab_parameters(); }

    // Change of channel tab: builds the channel's panel, reads the probe
    // voltage and the channel.
    void select_tab_param(int index);
    void enter_tab_param();
    // Choice of sensor type or scheme: rebuilds the panel for it.
    void select_tab_note();
    // Builds the panel of channel `tab_id`; `panel` is the layout used when
    // type and scheme name none.
    void create_channel_param(int tab_id, int panel);

    // Device sequences of the panel's buttons, for channel `tab_id`.
    void mainsettingswrite(int tab_id, int panel);
    void additionalsettingswrite(int tab_id);
    void procresultwrite(int tab_id);
    void procresultread(int tab_id);
    void proberead(int tab_id);
    void probetwrite(int tab_id);

    // Selected channel (1-4) and the layout of the panel shown.
    int tab_id = 1;
    int shown_panel() const { return shown_panel_; }
    // The page's default layout.
    static constexpr int panel = 0;

    QTabWidget *notebook_parameters = nullptr;

    // Values shown by the panel, one set for all channels.
    WatchedText textvariable_type_sensors{QStringLiteral("Накладные")};
    WatchedText textvariable_install_scheme{QStringLiteral("Z-схема")};
    WatchedText textvariable_probe_voltage{QStringLiteral("низкое")};
    WatchedText textvariable_l{QStringLiteral("1.00")};
    WatchedText textvariable_d_out_label{QStringLiteral("1.00")};
    WatchedText textvariable_d_pea{QStringLiteral("1.00")};
    WatchedText textvariable_d_in{QStringLiteral("1.00")};
    WatchedText textvariable_material{QStringLiteral("Ст. углер.")};
    WatchedText textvariable_thicknessmaterial{QStringLiteral("1.00")};
    WatchedText textvariable_material_cover{QStringLiteral("Нет")};
    WatchedText textvariable_thickness_cover{QStringLiteral("1.00")};
    WatchedText textvariable_ax_base{QStringLiteral("1.00")};
    WatchedText textvariable_base_device{QStringLiteral("1.00")};
    WatchedText textvariable_axial_base{QStringLiteral("1.00")};
    WatchedText textvariable_Roughness{QStringLiteral("1.0000")};
    WatchedText textvariable_viscosity{QStringLiteral("1.0000")};
    WatchedText textvariable_phase_velocity{QStringLiteral("1.00000")};
    WatchedText textvariable_measurements{QStringLiteral("откл")};
    WatchedText textvariable_ARU{QStringLiteral("откл")};
    WatchedText textvariable_k_device{QStringLiteral("0")};
    WatchedText textvariable_k{QStringLiteral("0")};
    WatchedText textvariable_probe_frequency{QStringLiteral("0.200 МГц")};
    WatchedText textvariable_probe_lenght{QStringLiteral("0")};
    WatchedText textvariable_start_search{QStringLiteral("0.00")};
    WatchedText textvariable_end_search{QStringLiteral("0.00")};
    WatchedText textvariable_low_filter{QStringLiteral("0.00 МГц")};
    WatchedText textvariable_top_filter{QStringLiteral("0.00 МГц")};
    WatchedText textvariable_power_limit{QStringLiteral("0")};
    WatchedText textvariable_power_signal{QStringLiteral("0")};
    WatchedText textvariable_amplitude_signal{QStringLiteral("0")};
    WatchedText textvariable_median{QStringLiteral("0")};
    WatchedText textvariable_average{QStringLiteral("0")};
    WatchedText textvariable_type_filter{QStringLiteral("Среднее")};
    WatchedText textvariable_k_average_time{QStringLiteral("0.000")};
    WatchedText textvariable_inertia_time{QStringLiteral("0")};
    WatchedText textvariable_acceleration{QStringLiteral("0.000")};
    WatchedText textvariable_cutoff{QStringLiteral("0.000")};
    WatchedText textvariable_max_rate{QStringLiteral("0.0000")};
    WatchedText textvariable_low_stage{QStringLiteral("0.000")};
    WatchedText textvariable_top_stage{QStringLiteral("0.000")};
    WatchedText textvariable_sign_stream{QStringLiteral("-")};

private:
    QWidget *frame_of(int tab_id) const;

    QWidget *panel_ = nullptr;
    int shown_panel_ = 0;
    // Replaced panels waiting for their deferred deletion; the page deletes
    // those still there when it goes.
    QList<QPointer<QWidget>> retired_;
};
