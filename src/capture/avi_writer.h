// The recorder's AVI writer: the four operations of RecorderWriterOps over the platform's AVI
// file service, with its state kept per viewer (recorder_writer_state). Used by the record
// thread only.
//
// A recording's picture size: 640 x 480 for pictures of fields (picture_format 8 at a width of
// 640 or more), 160 x 120 for a width of 160, otherwise the source size; the first two are
// scaled nearest-neighbour from the source. Video goes through the compressor named at open
// ("IYUV" or "DIB "), every frame a key frame; sound, when audio_on is 1 and the receiver has
// described it, as 256-byte IMA ADPCM blocks.
#pragma once

#include <cstdint>

#include "core/viewer_state.h"

namespace lumo482 {

extern const RecorderWriterOps kAviWriterOps;

AviWriterState* make_avi_writer_state();
void free_avi_writer_state(AviWriterState* writer);

// Bytes of samples written into the current file (video and sound), as the recorder's split
// compares them.
uint64_t avi_writer_bytes_written(const ViewerState* state);
// The writer's error code: 0, or 112 once the disk ran low.
int32_t avi_writer_error(const ViewerState* state);
void avi_writer_set_error(ViewerState* state, int32_t error);
// True when the open file has a sound stream.
bool avi_writer_has_audio(const ViewerState* state);

// The size a recording of recorder_width x recorder_height pictures is written at.
void recorded_size(const ViewerState* state, int32_t* width, int32_t* height);

// Nearest-neighbour scaling of 24-bit rows: destination row i takes source row
// i * source_height / height, column j takes source column trunc(j * source_width / width).
void scale_nearest(const uint8_t* source, int32_t source_width, int32_t source_height,
                   uint8_t* destination, int32_t width, int32_t height);

}  // namespace lumo482
