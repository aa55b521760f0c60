// The headless display: windows live only in memory. Tests drive it through deliver_mouse /
// deliver_key and read the surfaces; presenting shows nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>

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
    void wait(uint32_t timeout_ms) override {
        std::unique_lock guard(lock_);
        woken_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                        [this] { return signalled_; });
        signalled_ = false;
    }
    void wake() override {
        {
            std::lock_guard guard(lock_);
            signalled_ = true;
        }
        woken_.notify_one();
    }

  private:
    std::mutex lock_;
    std::condition_variable woken_;
    bool signalled_ = false;
};

}  // namespace

std::unique_ptr<DisplayBackend> make_headless_display() {
    return std::make_unique<HeadlessDisplay>();
}

}  // namespace lumo482
