// Configuration from the address of the hosting page: the camera's host and port come from the
// address itself, the switches, identity and credentials from its query entries.
#pragma once

#include <cstddef>

#include "core/viewer_state.h"

namespace lumo482 {

inline constexpr size_t kPageAddressMax = 255;  // characters examined; the rest is cut

// Copies a display name (UTF-16 units) into a single-byte text of at most 255 characters: each
// unit gives its low byte; no escape is decoded and no character set converted.
void page_address_from_display_name(const char16_t* display_name, char (&out)[kPageAddressMax + 1]);

// Fills host, port, switches, identity and credentials of `state` from `text` (at most 255
// characters are looked at).
void parse_page_address(ViewerState* state, const char* text);

}  // namespace lumo482
