// The six pages with per-channel parts re-apply their channel visibility when
// the main window tells them: on every page change and every change of the
// configuration type.
#pragma once

class PageRefresh {
public:
    virtual ~PageRefresh() = default;
    virtual void refresh_channels() = 0;
};
