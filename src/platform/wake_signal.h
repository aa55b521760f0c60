// A descriptor that a blocking wait can watch beside a socket, so that another thread can cut the
// wait short (the viewer stopping) without the waiting thread polling a flag at a high rate.
// Once raised it stays raised until cleared.
#pragma once

#include <cstdint>

namespace lumo482 {

class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void raise();
    void clear();
    // Waits at most `milliseconds` for the signal; true when it is raised.
    bool wait(uint32_t milliseconds) const;
    // -1 when the descriptor could not be made; waits then simply run to their time-out.
    int descriptor() const { return descriptor_; }

  private:
    int descriptor_;
};

}  // namespace lumo482
