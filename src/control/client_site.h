// The container's side of embedding, as the control needs it: the page address (the container
// moniker's display name) and, when the page is shown by a browser, that browser.
#pragma once

#include <string>

#include "core/host_browser.h"
#include "core/viewer_state.h"

namespace lumo482 {

class ClientSite {
  public:
    virtual ~ClientSite() = default;
    // The hosting browser with a reference taken for the caller, or null when there is none.
    virtual HostBrowser* top_level_browser() = 0;
    // The container's display name; false when the site has no moniker or name.
    virtual bool container_display_name(std::u16string* name) = 0;
};

// A site whose container shows a fixed page address and has no browser: the viewer program's, and
// the tests'.
class PageAddressSite : public ClientSite {
  public:
    explicit PageAddressSite(const std::string& address)
        : address_(address.begin(), address.end()) {}
    HostBrowser* top_level_browser() override { return nullptr; }
    bool container_display_name(std::u16string* name) override {
        *name = address_;
        return true;
    }

  private:
    std::u16string address_;
};

// Hands the control its client site: takes the hosting browser and configures the viewer from
// the page address. A null site only lets go of the browser.
void set_client_site(ViewerState* state, ClientSite* site);

}  // namespace lumo482
