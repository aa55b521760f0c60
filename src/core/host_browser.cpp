/*
 * Releases the hosting browser once; a second call finds the field cleared.
 */
#include "core/host_browser.h"

namespace lumo482 {

void release_host_browser(ViewerState* state) {
    if (HostBrowser* browser = state->host_browser) {
        state->host_browser = nullptr;
        browser->Release();
    }
}

}  // namespace lumo482
