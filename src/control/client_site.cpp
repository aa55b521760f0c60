#include "control/client_site.h"

#include "control/page_address.h"

namespace lumo482 {

void set_client_site(ViewerState* state, ClientSite* site) {
    // The reference of an earlier site's browser is dropped rather than leaked.
    release_host_browser(state);
    if (!site) return;
    state->host_browser = site->top_level_browser();
    std::u16string name;
    if (!site->container_display_name(&name)) return;
    char address[kPageAddressMax + 1];
    page_address_from_display_name(name.c_str(), address);
    parse_page_address(state, address);
}

}  // namespace lumo482
