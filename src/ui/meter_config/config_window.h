// "Конфигурация": the meter's configuration as a whole. Read it from the
// meter, save it to a file, open a file, compare a file with the meter or with
// a second file (the entries that differ, old and new value side by side),
// write a file to the meter after the engineer has confirmed what changes,
// and print the commissioning report. Reads and writes run on the window's
// worker, with progress and "Отмена"; the window keeps answering meanwhile.
#pragma once

#include "meter_config/reader.h"
#include "meter_config/snapshot.h"
#include "meter_config/writer.h"
#include "workers/worker.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class WriteConfirmDialog;

class ConfigWindow : public QWidget {
    Q_OBJECT
public:
    // `request` gives the open link's meter name, address and rate; `link_open`
    // says whether the link is open now.
    ConfigWindow(std::function<meter_config::ReadRequest()> request, std::function<bool()> link_open,
                 QWidget *parent = nullptr);
    ~ConfigWindow() override;

    // The buttons' work, after any file name has been asked for.
    void read_meter();                            // "Прочитать из прибора"
    void save_file(const QString &path);          // the meter's configuration, read now
    bool open_file(const QString &path);          // "Открыть файл…"
    void compare_with_meter();                    // the open file with the meter (read now)
    bool compare_with_file(const QString &path);  // the open file with a second file
    void write_to_meter();                        // the open file, after confirmation
    void report(const QString &path);             // the meter's configuration as a PDF, read now

    // The link closed or opened: what was read from the meter no longer
    // describes the meter the link reaches. What the table shows of the
    // meter (a reading, a write's result) stays while the link is closed and
    // goes once it opens, maybe to another meter.
    void link_changed(bool open);
    // Ends a read or write under way (as "Отмена" does) and waits for it, at
    // most `limit`, the window painting meanwhile; false if it still runs.
    bool end_work(std::chrono::milliseconds limit);

    bool busy() const { return worker_.busy(); }
    bool writing() const { return busy() && writing_; }
    const std::optional<meter_config::Snapshot> &meter() const { return meter_; }
    const std::optional<meter_config::Snapshot> &file() const { return file_; }
    const std::optional<meter_config::WriteResult> &last_write() const { return last_write_; }

    // How file names are asked for; a test answers instead of a file dialog.
    enum class Ask { save_config, open_config, open_second, save_report };
    std::function<QString(Ask)> ask_path;
    // How a write is confirmed; by default the dialog runs modal.
    std::function<bool(WriteConfirmDialog &)> confirm;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    using Then = std::function<void(meter_config::Snapshot)>;
    // Reads the meter on the worker, then `then` on the GUI thread.
    void read_then(const QString &why, Then then);
    void start_write(const meter_config::Plan &plan);
    // Runs `work` on the worker; what it gives back runs on the GUI thread
    // once the worker has ended. `stopped` runs instead when "Отмена" came
    // before the work began.
    using Shown = std::function<void()>;
    void run(const QString &what, std::function<Shown()> work, Shown stopped);
    void finished();
    void update_state();

    // `from_meter`: read from the meter (gone when the link changes), not from a file.
    void show_entries(const meter_config::Snapshot &s, bool from_meter);
    void show_differences(const std::vector<meter_config::Difference> &d, const QString &left, const QString &right,
                          bool from_meter);
    void show_result(const meter_config::WriteResult &r);
    void write_report_file(const meter_config::Snapshot &s, const QString &path);
    void clear_view();
    QString describe(const meter_config::Snapshot &s) const;

    std::function<meter_config::ReadRequest()> request_;
    std::function<bool()> link_open_;
    std::optional<meter_config::Snapshot> meter_;
    std::optional<meter_config::Snapshot> file_;
    QString file_path_;
    std::optional<meter_config::WriteResult> last_write_;
    // The table shows what was read from the meter or written to it.
    bool view_from_meter_ = false;
    // Counts link changes: a read that began before one is not the meter's now.
    int link_generation_ = 0;
    bool writing_ = false;

    Worker worker_;

    QPushButton *read_, *save_, *open_, *compare_meter_, *compare_file_, *write_, *report_, *cancel_button_;
    QLabel *meter_label_, *file_label_, *view_label_, *progress_text_;
    QProgressBar *progress_;
    QTableWidget *table_;
};
