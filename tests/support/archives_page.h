// The archives page alone in a window of its own, as tests and benchmarks
// read archives through it: the page is the current tab (the page reads only
// then), the window and the page of one size.
#pragma once

#include "config.h"
#include "pages/archives/archives.h"
#include "text_values.h"

#include <QPushButton>
#include <QSize>
#include <QWidget>

#include <cstdint>

class ArchivesPageWindow {
public:
    enum class Shown { no, yes };

    explicit ArchivesPageWindow(QSize size, Shown shown = Shown::yes)
    {
        config::tab_num = Tab4::page_index;
        window.resize(size);
        page = new Tab4(&window);
        page->resize(size);
        if (shown == Shown::yes)
            window.show();
    }

    // "Получить": the time of the last record written to the archive of the
    // date sub-page shown.
    int64_t last_write()
    {
        page->findChild<QPushButton *>(QStringLiteral("read_perid_archivation_nofree"))->click();
        return datetime_text_to_unix(page->textvariable_time_last_write.get()).value_or(-1);
    }

    // The range of the next "Прочитать" on a date sub-page.
    void set_range(int64_t from, int64_t to)
    {
        page->textvariable_date_from = unix_to_datetime_text(from);
        page->textvariable_date_to = unix_to_datetime_text(to);
    }

    QWidget window;
    Tab4 *page = nullptr;  // owned by the window
};
