// The hosting browser as the control sees it: something that can reload the page.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

class HostBrowser {
  public:
    virtual ~HostBrowser() = default;
    virtual void Refresh() = 0;
    // Drops the control's reference; the browser object may delete itself.
    virtual void Release() = 0;
};

// Releases host_browser when there is one and clears the field.
void release_host_browser(ViewerState* state);

}  // namespace lumo482
