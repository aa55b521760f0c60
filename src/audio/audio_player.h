// The audio player: plays the slots the receiver puts into audio_queue through the sound output
// (platform/sound), in place, four buffers in flight.
//
// It idles while audio_on is 0, waits until the receiver has filled two slots, opens the sound
// output (11,025 Hz mono 16-bit) and keeps each of its four buffers pointing straight at a slot.
// The completion callback (on the sound output's thread) writes "FREE" and a zero byte into the
// played slot, which hands it back to the receiver, clears the buffer's slot and sets
// audio_done_event; the player then refills every free buffer from audio_queue, taking in 200 ms
// waits. It ends at Stop, at kAudioStopMarker, when the output cannot be opened, or when its very
// first take finds nothing; as it ends it resets the output (every slot it held reads "FREE"
// again) and closes it.
#pragma once

#include "core/viewer_state.h"

namespace lumo482 {

// Thread entry; the argument is the ViewerState. Returns 0.
int audio_player_main(void* argument);

}  // namespace lumo482
