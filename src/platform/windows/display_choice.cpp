// The one place that picks the display backend.
#include <cstdlib>
#include <cstring>

#include "platform/windows/display_backend.h"
#include "platform/windows/window.h"

namespace lumo482 {

namespace {

const DisplayBootstrap kDisplays[] = {
#ifdef LUMO482_HAVE_X11
    {"x11", make_x11_display, false},
#endif
    {"headless", make_headless_display, false},
    {"web", make_web_display, true},
};

const char* name_of(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::x11:
            return "x11";
        case DisplayKind::web:
            return "web";
        default:
            return "headless";
    }
}

DisplayKind kind_of(const char* name) {
    if (std::strcmp(name, "x11") == 0) return DisplayKind::x11;
    if (std::strcmp(name, "web") == 0) return DisplayKind::web;
    return DisplayKind::headless;
}

}  // namespace

// Backend by name, or the first one that starts: X11 only when a display is named.
std::unique_ptr<DisplayBackend> choose_display(const DisplayKind* kind, DisplayKind* chosen) {
    const char* wanted = nullptr;
    if (kind != nullptr)
        wanted = name_of(*kind);
    else if (const char* env = std::getenv("LUMO482_DISPLAY"); env != nullptr && *env != 0)
        wanted = env;
    for (const DisplayBootstrap& entry : kDisplays) {
        const bool is_x11 = std::strcmp(entry.name, "x11") == 0;
        if (wanted != nullptr && std::strcmp(wanted, entry.name) != 0) continue;
        if (wanted == nullptr && entry.demand_only) continue;
        if (wanted == nullptr && is_x11) {
            const char* display = std::getenv("DISPLAY");
            if (display == nullptr || *display == 0) continue;
        }
        std::unique_ptr<DisplayBackend> backend = entry.create();
        if (backend && backend->start()) {
            *chosen = kind_of(entry.name);
            return backend;
        }
        if (wanted != nullptr) return nullptr;
    }
    return nullptr;
}

}  // namespace lumo482
