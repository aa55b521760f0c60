// The headless display: windows live only in memory. Tests drive it through deliver_mouse /
// deliver_key and read the surfaces; presenting shows nothing.
#include "platform/windows/display_backend.h"

namespace lumo482 {
namespace {

class HeadlessDisplay final : public DisplayBackend {
  public:
    bool start() override { return true; }
    void window_created(Window*) override {}
    void window_destroyed(Window*) override {}
    void window_changed(Window*) override {}
    void present(Window*, const Rect&) override {}
    void dispatch_native() override {}
    void wait(uint32_t timeout_ms) override { waiter_.wait(timeout_ms); }
    void wake() override { waiter_.wake(); }

  private:
    WakeableWait waiter_;
};

}  // namespace

std::unique_ptr<DisplayBackend> make_headless_display() {
    return std::make_unique<HeadlessDisplay>();
}

}  // namespace lumo482
