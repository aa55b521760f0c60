// The command sender: queued motion-settings texts to the camera, one connection each, in queue
// order. Nothing is read back; a command that cannot be sent is dropped and its slot freed.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// How long one pass waits for a queued command; also how soon the sender sees stop_flag.
inline constexpr uint32_t kCommandTakeTimeoutMs = 200;
// Write checks of 200 microseconds each before a command is given up.
inline constexpr int kCommandWriteChecks = 201;

// Thread entry; the argument is the ViewerState.
int command_sender_main(void* argument);

// Sends the command whose busy byte is at `item` (as taken from command_queue) over a connection
// of its own, then frees its slot. An item that is not one of the viewer's busy bytes is ignored.
void send_queued_command(ViewerState* state, void* item);

}  // namespace lumo482
