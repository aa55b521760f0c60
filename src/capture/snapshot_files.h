// Snapshot files: the picture on display encoded into a ring of 48 numbered files per camera
// under "c:\tmp\webcam", motion snapshots numbered without limit under "c:\tmp\webmd", the
// as-received "(org)" copy, and the black "empty" placeholder picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/jpeg_encoder.h"
#include "core/viewer_state.h"

namespace lumo482 {

inline constexpr int kSnapshotRing = 48;
inline constexpr int kPlaceholderWidth = 160;
inline constexpr int kPlaceholderHeight = 120;
inline constexpr size_t kViewerPathSize = 300;

// Called by the video paint when snapshot_request is 1: writes "c:\tmp\webcam\<count><id>.jpg"
// (and "<count><id>(org).jpg" with the frame's bytes as received when snapshot_kind is 1), then
// advances count modulo 48 and clears the request. A file that cannot be written is skipped
// silently; the count advances all the same.
void write_snapshot(ViewerState* state);

// Called by the video paint when motion_snapshot_request is 1: writes
// "c:\tmp\webmd\<countmd><id>md.jpg" and advances countmd, also when the file cannot be written.
void write_motion_snapshot(ViewerState* state);

// Called by the decode thread with the JPEG bytes of the frame it has just put on display (slot
// byte 40 on, the header's JPEG length), before it gives the slot back.
void keep_displayed_frame_bytes(ViewerState* state, const uint8_t* data, size_t length);

// Snapshot size rule: 160 x 112 -> 160 x 120; width >= 640 with height 240 (fields) -> 640 x 480;
// anything else unchanged. `resampled` must hold 704 * 576 * 3 bytes. The file goes to
// out[0, capacity).
JpegResult encode_snapshot_picture(const uint8_t* pixels, int width, int height, uint8_t* resampled,
                                   uint8_t* out, size_t capacity, size_t* length);

// Nearest-sample resampling of a bottom-up 24-bit picture to out_width x out_height.
void resample_picture(const uint8_t* pixels, int width, int height, uint8_t* out, int out_width,
                      int out_height);

// Writes the bytes to the viewer path: into "<path>.tmp" ("w+b"), renamed over the path once
// whole, so a full disk or a crash leaves the file that was there (or none), never half of the
// new one. Nothing is written when the file cannot be made or written whole (the temporary file
// is removed). Returns the number of bytes written, 0 on failure. `durable` also flushes the
// bytes to the disk before the rename.
size_t write_file_replacing(const char* viewer_path, const uint8_t* bytes, size_t length,
                            bool durable);
// write_file_replacing without the flush to the disk: snapshots and placeholders.
size_t write_file(const char* viewer_path, const uint8_t* bytes, size_t length);

// The placeholder as a packed DIB: 14-byte file header, 40-byte info header, then bottom-up
// 24-bit pixels: black with "empty" in white at 20, 50 from the top left.
std::vector<uint8_t> make_placeholder_picture(int width, int height);
inline constexpr size_t kPackedDibPixelOffset = 54;

// Draws text in the 12 x 12 face, white, top-left corner at (left, top) counted from the picture's
// top-left; nothing lands on the bottom row or outside the picture.
void draw_placeholder_text(uint8_t* pixels, int width, int height, int left, int top,
                           const char* text);

// webcamID as it may appear in a file name: at most 16 characters, and none that could lead out
// of the folder (path separators, drive colons, wildcards, control characters become '_').
void file_name_camera_id(const ViewerState* state, char (&out)[17]);

// Formats "c:\tmp\webcam\%d%s.jpg"-style names with the safe camera id.
void snapshot_path(char (&out)[kViewerPathSize], const char* format, int number,
                   const char* camera_id);

// The counters, as the writers find them: count is the first table entry whose name starts with
// "coun", countmd the first starting with "countmd"; without a loaded table, a counter of the
// record's own that starts from 0.
std::atomic<int32_t>* snapshot_counter(ViewerState* state);
std::atomic<int32_t>* motion_snapshot_counter(ViewerState* state);

}  // namespace lumo482
