// The container's side of embedding, as the control needs it: the page address (the container
// moniker's display name) and, when the page is shown by a browser, that browser.
#pragma once

#include <string>

#include "control/host_browser.h"
#include "control/viewer_state.h"

namespace lumo482 {

class ClientSite {
  public:
    virtual ~ClientSite() = default;
    // The hosting browser with a reference taken for the caller, or null when there is none.
    virtual HostBrowser* top_level_browser() = 0;
    // The container's display name; false when the site has no moniker or name.
    virtual bool container_display_name(std::u16string* name) = 0;
};

// Hands the control its client site: takes the hosting browser and configures the viewer from
// the page address. A null site only lets go of the browser.
void set_client_site(ViewerState* state, ClientSite* site);

}  // namespace lumo482
