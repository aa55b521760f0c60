#include "audio/audio_receiver.h"

namespace lumo482 {

int audio_receiver_main(void* argument) {
    // Not built yet: leave at once, closing the handle as every worker does.
    auto* state = static_cast<ViewerState*>(argument);
    close_own_thread_handle(state->audio_receiver_thread);
    return 0;
}

}  // namespace lumo482
