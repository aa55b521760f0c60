// Controls drawn by us on either backend: static texts, push buttons (and the default one), auto
// radio buttons, auto check boxes, single- and multi-line edits, horizontal scroll bars.
#pragma once

#include <memory>

#include "platform/windows/window.h"

namespace lumo482 {

// The object for a window class name ("Static", "Button", "Edit", "ScrollBar"; case does not
// matter); nullptr for a plain window.
std::unique_ptr<Window> make_control(const char* class_name);

// Face colour of dialogs and controls, and their text colour.
inline constexpr ColorRef kFaceColor = 0xD8D8D8;
inline constexpr ColorRef kControlTextColor = 0x000000;

}  // namespace lumo482
