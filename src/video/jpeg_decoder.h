// The JPEG decoder for camera frames: baseline, 8-bit, Y/Cb/Cr with 4:2:0 or 4:2:2 chroma, the
// standard Huffman tables built in. Each viewer has a decoder of its own (its quantisation tables
// and working blocks), so viewers decode at the same time without a lock; the read-only tables
// are built once for the process.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

// Start (stop_flag clear): counts the viewer in and gives it its decoder and its row_table (576
// entries); the first viewer builds the shared read-only tables. Stop (stop_flag set): frees both.
// Start and Stop of one viewer never overlap its decoding.
void jpeg_decoder_setup(ViewerState* state);

// Decodes one JPEG stream with the viewer's decoder into the bottom-up BGR picture that starts at
// rows[0] (capacity bytes there). Returns 0 when the picture was decoded, possibly in part (rows
// whose data is broken or missing keep their old pixels), and -1 when the headers were refused,
// the picture does not fit or the viewer has no decoder; with -1 nothing is written. A stream
// without DQT segments uses the tables of this viewer's last stream that had them. pause_ms is
// slept once, before the MCU row at half height. One thread per viewer at a time.
int jpeg_decode_frame(ViewerState* state, const uint8_t* data, uint32_t length,
                      uint8_t* const* rows, uint32_t capacity, int pause_ms);

}  // namespace lumo482
