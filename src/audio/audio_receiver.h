// The audio receiver and its watchdog: the camera's sound over UDP into the four audio slots.
//
// The receiver asks the camera for sound with "AUDIO" (requests at least 100 ms apart), takes
// one datagram per request (an 8-byte header and four 256-byte IMA ADPCM blocks), waits until
// the next slot reads "FREE", decodes the blocks into it and puts the slot into audio_queue for
// the player. It hands each datagram's compressed bytes to the recorder (recorder_audio_buffer,
// see ViewerState) and ends at Stop, at a "STOP" datagram from the camera, at a socket failure,
// or when the watchdog gives up; as it ends it puts kAudioStopMarker into audio_queue.
//
// Only datagrams from the camera's host are taken; the camera may answer from another port, and
// the next request then goes to that port. A datagram shorter than 1,032 bytes is decoded with
// silence in place of the bytes that did not come.
//
// The watchdog, started by the receiver, repeats the request every audio_watchdog_wait_ms
// (400 ms) while an answer is overdue; after 150 unanswered repeats it raises audio_wake, which
// ends the receiver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

inline constexpr size_t kAudioDatagramSize = 1032;
inline constexpr size_t kAudioPlayedBytes = 4040;  // the decoded samples of a slot
inline constexpr size_t kAudioHeaderOffset = 4040;

// The "STOP" entry of audio_queue (text "STOP" that outlives the threads); the player knows it
// by its address, so no slot of sound can be taken for it.
extern const char kAudioStopMarker[5];

// audio_trace_hook events.
inline constexpr int kAudioDatagramArrived = 1;
inline constexpr int kAudioSlotQueuedToDevice = 2;

// Thread entries; the argument is the ViewerState. Both return 0.
int audio_receiver_main(void* argument);
int audio_watchdog_main(void* argument);

// Decodes a datagram of `length` bytes (its 8-byte header, then up to four 256-byte blocks) into
// the kAudioPlayedBytes of `slot`. Reads only the first min(length, kAudioDatagramSize) bytes of
// `datagram`; the samples of blocks or codes that did not come are silence.
void decode_audio_datagram(const uint8_t* datagram, size_t length, uint8_t* slot);

// The recorder_audio_format values of the camera's sound.
AdpcmWaveFormat camera_audio_format();

}  // namespace lumo482
