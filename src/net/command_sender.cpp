#include "net/command_sender.h"

namespace lumo482 {

int command_sender_main(void* argument) {
    // Not built yet: leave at once, closing the handle as every worker does.
    auto* state = static_cast<ViewerState*>(argument);
    close_own_thread_handle(state->command_thread);
    return 0;
}

}  // namespace lumo482
