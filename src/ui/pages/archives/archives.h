// Page "Архивы": reading the meter's fifteen archives into tables, saving
// them as CSV files, the last-write times and archiving period, and clearing.
//
// Object names: inner notebook "notebook_archive"; on an archive sub-page the
// buttons "process_archive_settings" (Прочитать), "cancelarchive" (Отмена),
// "write_data_to_file" (Сохранить архив), "read_perid_archivation_nofree" /
// "read_perid_archivation_free" (Получить), the progress label
// "textvariable_progress", the entries and labels by their values
// ("textvariable_date_from", "textvariable_first_entry", ...), the tables
// "table", "device_table_dose", "device_table_ns", "device_table_reject",
// "device_table_change"; on the clearing sub-page the check boxes
// "enabled_all_archive", "enabled_all_journals" and the button "cleanarchive".
#pragma once

#include "archive_chart.h"
#include "archive_read.h"
#include "history/store.h"
#include "maps/archives.h"
#include "page_refresh.h"
#include "watched.h"
#include "workers/worker.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <variant>
#include <memory>
#include <optional>
#include <vector>

namespace history {
class Writer;
}

class ArchiveTableModel;
class HistoryStatusView;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QGridLayout;

class Tab4 : public QWidget, public PageRefresh {
    Q_OBJECT
public:
    static constexpr int page_index = 4;

    explicit Tab4(QWidget *parent);
    ~Tab4() override;

    void change_tab_archives();
    void refresh_channels() override { change_tab_archives(); }

    // Inner notebook selection: builds the selected sub-page's controls.
    void select_tab_archive(int index);
    void process_archive_settings();
    void cancelarchive();
    void write_data_to_file();
    void read_perid_archivation_nofree();
    void read_perid_archivation_free();
    void cleanarchive();

    // The save dialog; tests put their own chooser here. Returns the chosen
    // path, empty when cancelled.
    std::function<QString()> choose_file;

    // Page values.
    WatchedText textvariable_date_from{QStringLiteral("01/01/70 00:00:00")};
    WatchedText textvariable_date_to{QStringLiteral("01/01/70 00:00:00")};
    WatchedText textvariable_time_last_write{QStringLiteral("01/01/70 00:00:00")};
    WatchedText textvariable_perid_archivation{QStringLiteral("5 сек")};
    WatchedText textvariable_period_read{QStringLiteral("360")};
    WatchedText textvariable_choice_chanel{QStringLiteral("№1")};
    WatchedText textvariable_choice_archive{QStringLiteral("Канал 1")};
    WatchedText textvariable_first_entry{QStringLiteral("0")};
    WatchedText textvariable_amount_archive_free{QStringLiteral("3")};
    WatchedText textvariable_amount_archive_ns{QStringLiteral("50")};
    WatchedText textvariable_amount_archive_reject{QStringLiteral("50")};
    WatchedText textvariable_amount_archive_changemode{QStringLiteral("512")};
    bool enabled_all_archive = false;
    bool enabled_all_journals = false;

    // Saved lines: hourly, daily and monthly share data_archive02.
    std::vector<QStringList> data_archive02, data_archive3, data_archive47, data_archive812, data_archive13,
        data_archive14;

    // Lists cut by change_tab_archives.
    QStringList choice_chanel_list, choice_archive_list;

    // The archive history: every record a read decodes is stored there when
    // the read ends, off the GUI thread; the outcome shows under the buttons
    // ("history_note"). Unset: nothing is stored.
    std::shared_ptr<history::Writer> history_writer;
    // Name of the meter read (from its identification) and the port it is on:
    // with device_num the meter's attributes in the history. The history keys
    // a meter by the label the engineer gives it, asked once for a port and
    // address ("history_label_dialog") and remembered in the history.
    std::function<QString()> meter_name;
    std::function<QString()> meter_port;

private:
    struct Decoded {
        QStringList cells;
        bool saved = false;
        std::optional<history::Record> record;  // what the history keeps of it
    };

    archives::SubPage current_page() const;
    std::vector<QStringList> &saved_lines(int archive);
    std::vector<QStringList> &saved_lines_of_page(archives::SubPage page);
    void build_controls(archives::SubPage page);
    QWidget *create_frame_date(archives::SubPage page);
    QWidget *create_frame_free();
    QWidget *create_frame_dose_ns(archives::SubPage page);
    QWidget *create_frame_reject_change_mode(archives::SubPage page);
    // "1-ая запись" and "Кол-во" from `column` on, then "Прочитать", "Отмена",
    // the progress text and "Сохранить архив", wired to the page.
    // "Прочитать", "Отмена" and the progress text from `column` on, wired.
    void add_read_controls(QWidget *frame, QGridLayout *grid, int column);
    // "Сохранить архив" at `column`, wired.
    void add_save_button(QWidget *frame, QGridLayout *grid, int column);
    void add_entry_range_row(QWidget *frame, QGridLayout *grid, int column, WatchedText &count,
                             const QString &count_name);
    QWidget *create_frame_clean();
    QTableView *create_table_date(QWidget *parent, bool free);
    QTableView *create_table(QWidget *parent, archives::SubPage page);
    // Enabled states of the read buttons: idle or reading.
    void show_state();
    void end_read(Worker::Ending how);
    void show_lines(int archive, const std::vector<Decoded> &lines);
    void set_progress(const QString &text);
    // Worker: one record of the read.

    QTabWidget *notebook_archive = nullptr;
    QWidget *controls_ = nullptr;
    QPointer<QPushButton> read_button_, cancel_button_;
    QPointer<QLabel> progress_;
    QPointer<ArchiveTableModel> table_model_;
    archives::SubPage table_page_ = archives::hourly;

    // One read: its job and the worker's progress through it. Each read has
    // its own, so a read finishing after a stop never shares state with the
    // next one.
    struct ReadRun {
        ReadRun(const archives::ReadJob &job, int device_address) : read(job, device_address) {}
        archives::ArchiveRead read;
        std::unique_ptr<Batcher<Decoded>> batcher;
    };
    Worker::PassEnd read_record(ReadRun &run);

    // How far the last read of a kind got: records read of the records asked
    // for, and whether it ran to its end. Kept beside the kind's saved lines
    // (by their list), so a save can tell a partial table.
    struct ReadExtent {
        int64_t read = 0;
        int64_t asked = 0;
        bool complete = true;
    };
    ReadExtent &extent_of(const std::vector<QStringList> &saved);
    std::vector<std::pair<const std::vector<QStringList> *, ReadExtent>> extents_;
    // The held doser or НС choice, made one of the list now shown in `box`
    // (when its sub-page is shown).
    void keep_choice_valid(WatchedText &value, const QStringList &list, QComboBox *box);
    QPointer<QComboBox> choice_chanel_box_, choice_archive_box_;

    QString ns_channel_data;

    // Records of the read going on, with their line numbers, for the history.
    struct PendingHistory {
        history::MeterKey meter;
        std::vector<history::Record> records;
        std::vector<std::pair<int64_t, QString>> line_of_key;
    };
    PendingHistory history_pending_;
    // Reads the history did not take (a lock, a lost server, no label yet):
    // kept and stored again with the next read or "Сохранить в историю".
    std::vector<PendingHistory> history_unsaved_;
    QPointer<QLabel> history_note_;
    QPointer<QPushButton> history_details_, history_retry_;
    QString history_error_details_;
    // Asking the engineer for the meter's label in the history.
    QPointer<QDialog> history_label_dialog_;
    // The writer's outcomes reach the GUI thread here. Shared with the
    // writer's callbacks: a write submitted as the page goes still finishes
    // (deleted on the GUI thread once the last of them is done).
    std::shared_ptr<WorkerInbox> history_inbox_;
    // Hands the read's records to the history writer; the note shows the outcome.
    void store_read();
    void submit_history(PendingHistory read);
    void retry_history();
    void ask_history_label(PendingHistory read, const QString &offered, const QStringList &labels);
    void add_history_row(QWidget *frame, QGridLayout *grid, int row);
    // "История": what the history holds for the connected meter (history_status_view.cpp).
    QPointer<HistoryStatusView> history_status_;
    void open_history_status();
    QPointer<ArchiveTableModel> read_model_;          // the table the read fills
    std::vector<QStringList> *read_saved_ = nullptr;  // the saved lines the read fills
    Worker reader_;

    // The date sub-pages' chart: wraps `table` and a chart of it side by side
    // (the chart hidden until the toggle "График", put into `grid` at `row`,
    // `column`, is pressed) and returns the widget to lay out in the table's
    // place. The totals come from the history the page stores its reads in
    // (its history_writer's location, for the meter its reads are stored
    // under), read by chart_totals_ once the writer has stored what was
    // submitted.
    QWidget *chart_beside_table(int archive, QTableView *table, QGridLayout *grid, int row, int column);
    // The toggle and the chart's choices, kept across rebuilds of the sub-page.
    struct ChartChoices {
        bool shown = false;
        std::optional<ArchiveChart::Show> show;
        std::optional<ArchiveChart::Quantity> quantity;
    };
    ChartChoices chart_choices_;
    // Reads the history's totals for the chart shown (one at a time, a later
    // request replacing an earlier one).
    Worker chart_totals_;
};
