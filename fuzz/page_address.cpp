// Any page address, of any length and content, configures the viewer without reading or writing
// outside the text or the fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/page_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto state = lumo482::make_viewer_state();
    const std::string text(reinterpret_cast<const char*>(data), size);
    lumo482::parse_page_address(state.get(), text.c_str());
    return 0;
}
