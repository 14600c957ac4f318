// The archives page's "История": what the archive history holds for the
// connected meter (the label remembered for its port and address), per
// archive: the first and the last record, how many there are, and the gaps
// of the hourly, daily and monthly archives. The history is read on a worker,
// never on the GUI thread; it is read again each time the view is shown and
// by "Обновить".
//
// Object names: the line above the tables "history_status_title", the button
// "history_status_refresh", the tables "history_status_table" (one row per
// archive) and "history_gaps_table" (one row per gap).
#pragma once

#include "history/store.h"
#include "workers/worker.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace history {
class Writer;
}

class QLabel;
class QPushButton;
class QTableWidget;

class HistoryStatusView : public QWidget {
    Q_OBJECT
public:
    // Where the page stores its reads and which meter it is connected to;
    // asked at each refresh, on the GUI thread.
    struct Source {
        std::shared_ptr<history::Writer> writer;
        QString port;
        int address = 1;
    };
    HistoryStatusView(std::function<Source()> source, int page_index, QWidget *parent);
    ~HistoryStatusView() override;

    // GUI thread: reads the history again (on the worker).
    void refresh();

    // What a read of the history found.
    struct Found {
        QString location;  // as messages show it
        QString label;     // empty: no meter remembered for the port and address
        QString error;     // not empty: the line to show instead
        std::vector<history::Coverage> archives;
    };

private:
    void show_found(const Found &found, const Source &source);

    std::function<Source()> source_;
    QLabel *title_ = nullptr;
    QPushButton *refresh_ = nullptr;
    QTableWidget *archives_ = nullptr;
    QTableWidget *gaps_ = nullptr;
    Worker worker_;
};
