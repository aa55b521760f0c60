#include "platform/windows/controls.h"

#include <strings.h>

namespace lumo482 {
namespace {

// A static text. Mouse input passes through it to the window beneath.
class StaticControl : public Window {
  public:
    bool transparent_to_mouse() const override { return true; }
    LResult default_message(uint32_t message, WParam wparam, LParam lparam) override {
        if (message != WM_PAINT) return Window::default_message(message, wparam, lparam);
        PaintInfo info;
        DeviceContext* dc = begin_paint(this, &info);
        if (dc == nullptr) return 0;
        if (!text().empty()) {
            dc->set_bk_mode(kTransparent);
            dc->set_text_color(enabled() ? kControlTextColor : 0x808080);
            Rect area = get_client_rect(this);
            dc->draw_text(text().c_str(), -1, &area, kDtLeft);
        }
        end_paint(this, dc);
        return 0;
    }
};

}  // namespace

std::unique_ptr<Window> make_control(const char* class_name) {
    if (class_name == nullptr) return nullptr;
    if (strcasecmp(class_name, "Static") == 0) return std::make_unique<StaticControl>();
    return nullptr;
}

}  // namespace lumo482
