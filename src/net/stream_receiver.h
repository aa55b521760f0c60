// The stream receiver: one TCP connection to the camera, one stream request per connection, the
// incoming bytes cut into frames (a 40-byte header and a JPEG payload) straight into the frame
// slots, each complete frame handed to the decode thread through frame_queue.
#pragma once

#include "core/frame_header.h"
#include "core/viewer_state.h"

namespace lumo482 {

// Receive states; kNetFailed (1000) is the reset state.
inline constexpr int kReceiverConnect = 0;
inline constexpr int kReceiverRequest = 1;
inline constexpr int kReceiverWaiting = 2;
inline constexpr int kReceiverReceiving = 3;

// The first read of a frame asks for this much; later reads end exactly at the frame's end.
inline constexpr size_t kFirstReadSize = 1024;
// Consecutive silent periods after which the hosting page is reloaded.
inline constexpr int kSilentPeriodsBeforeRefresh = 16;

// Thread entry; the argument is the ViewerState.
int stream_receiver_main(void* argument);

// Tells the camera that the stream named by stream_session_id ends: one request over a
// connection of its own, under the stream close lock. Tried once; nothing is read.
void send_stream_close(ViewerState* state);

}  // namespace lumo482
