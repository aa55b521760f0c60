#include "video/frame_decode_thread.h"

namespace lumo482 {

int frame_decode_main(void* argument) {
    // Not built yet: leave at once, closing the handle as every worker does.
    auto* state = static_cast<ViewerState*>(argument);
    close_own_thread_handle(state->decode_thread);
    return 0;
}

}  // namespace lumo482
