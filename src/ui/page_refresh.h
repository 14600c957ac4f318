// The six pages with per-channel parts re-apply their channel visibility when
// the main window tells them: on every page change and every change of the
// configuration type. Every notification goes through notify(), so an
// observer sees exactly which page was told, in the order they were told.
#pragma once

#include <functional>
#include <map>

class PageRefresh {
public:
    using Observer = std::function<void(PageRefresh *)>;

    virtual ~PageRefresh() = default;

    // Tells the page: observers first, then the page's own refresh.
    void notify()
    {
        const auto list = observers();  // an observer may remove itself
        for (const auto &[id, observer] : list) {
            (void)id;
            observer(this);
        }
        refresh_channels();
    }

    // GUI thread. Adds an observer of every notification; returns its id.
    static int observe(Observer observer)
    {
        static int next = 1;
        observers().emplace(next, std::move(observer));
        return next++;
    }
    static void unobserve(int id) { observers().erase(id); }

protected:
    virtual void refresh_channels() = 0;

private:
    static std::map<int, Observer> &observers()
    {
        static std::map<int, Observer> list;
        return list;
    }
};
