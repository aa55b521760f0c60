// The JPEG decoder for camera frames: baseline, 8-bit, Y/Cb/Cr with 4:2:0 or 4:2:2 chroma, the
// standard Huffman tables built in. One process-wide decoder state is shared by every viewer;
// callers hold the decode lock around jpeg_decode_frame.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Start (stop_flag clear): counts the viewer in, allocates its row_table (576 entries) and, for
// the first viewer, builds the shared state. Stop (stop_flag set): frees the row_table and, for
// the last viewer, the shared working blocks (the Huffman and quantisation tables stay).
void jpeg_decoder_setup(ViewerState* state);

// Decodes one JPEG stream into the bottom-up BGR picture that starts at rows[0] (capacity bytes
// there). Returns 0 when the picture was decoded, possibly in part (rows whose data is broken or
// missing keep their old pixels), and -1 when the headers were refused or the picture does not
// fit; with -1 nothing is written. pause_ms is slept once, before the MCU row at half height.
int jpeg_decode_frame(const uint8_t* data, uint32_t length, uint8_t* const* rows, uint32_t capacity,
                      int pause_ms);

// jpeg_decode_frame for a caller that holds `held` (the decode lock) around the call: the lock is
// let go for the pause and taken again, so other viewers' frames are decoded during it.
int jpeg_decode_frame_unlocking(CriticalSection* held, const uint8_t* data, uint32_t length,
                                uint8_t* const* rows, uint32_t capacity, int pause_ms);

}  // namespace lumo482
