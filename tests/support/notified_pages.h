// Records the pages the main window tells about a page or configuration
// change, as notebook indexes, by observing the pages themselves.
#pragma once

#include "page_refresh.h"

#include <QList>
#include <QTabWidget>
#include <QWidget>

class NotifiedPages {
public:
    explicit NotifiedPages(QTabWidget *notebook)
    {
        id_ = PageRefresh::observe(
            [this, notebook](PageRefresh *page) { seen_ << notebook->indexOf(dynamic_cast<QWidget *>(page)); });
    }
    ~NotifiedPages() { PageRefresh::unobserve(id_); }
    NotifiedPages(const NotifiedPages &) = delete;
    NotifiedPages &operator=(const NotifiedPages &) = delete;

    int count() const { return int(seen_.size()); }
    // The indexes seen since the last take().
    QList<int> take()
    {
        QList<int> r;
        r.swap(seen_);
        return r;
    }

private:
    int id_ = 0;
    QList<int> seen_;
};
