#include "net/command_sender.h"

#include <cstring>

#include "net/camera_connection.h"

namespace lumo482 {
namespace {

constexpr long kWriteCheckMicroseconds = 200;

}  // namespace

void send_queued_command(ViewerState* state, void* item) {
    auto* const first = &state->command_busy[0];
    auto* const busy = static_cast<std::atomic<uint8_t>*>(item);
    if (busy < first || busy >= first + kCommandSlotCount) return;
    const char* text = state->command_slots[busy - first];

    Socket socket = kInvalidSocket;
    // Stop's signal (raised for every worker) ends a connect that hangs.
    if (camera_connect(state, &socket, ConnectLimit{&state->receiver_wake, 0}) == kConnected) {
        for (int check = 0; check < kCommandWriteChecks; ++check) {
            const int ready = wait_writable(socket, 0, kWriteCheckMicroseconds);
            if (ready == kSocketError) break;
            if (ready == 1) {
                // The send's result does not matter: the command is tried once either way.
                send_all(text, &socket, strnlen(text, kCommandSlotSize));
                break;
            }
        }
    }
    // The slot is free from here on; a producer may claim it at once.
    busy->store(0);
    close_camera_socket(&socket);
}

int command_sender_main(void* argument) {
    auto* state = static_cast<ViewerState*>(argument);
    while (!state->stop_flag) {
        BoundedQueue* queue = state->command_queue;
        if (!queue) {
            // No queue was created: nothing can ever arrive, but take must not spin.
            sleep_ms(kCommandTakeTimeoutMs);
            continue;
        }
        void* item = nullptr;
        if (queue_take(queue, kCommandTakeTimeoutMs, &item) != 1) continue;
        send_queued_command(state, item);
    }
    close_own_thread_handle(state->command_thread);
    return 0;
}

}  // namespace lumo482
