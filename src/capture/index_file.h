// The per-camera index file "c:\tmp\webcam\<webcamID>index": the snapshot counters and the
// picture settings, one "name=value&" line each. stop_flag clear = load, set = save.
#pragma once

#include <cstddef>

#include "core/viewer_state.h"

namespace lumo482 {

inline constexpr size_t kIndexTextSize = 10240;
// The defaults, appended to what the file holds, so that every name a file lacks is found here.
inline constexpr char kIndexDefaults[] =
    "&count=0&countmd=0&brightness=45&contrast=60&saturation=65&sharpness=80&smooth=0&rotate=0&"
    "awb=0&";
inline constexpr size_t kIndexFileReadLimit = kIndexTextSize - sizeof kIndexDefaults;  // 10,143

// Start (load: folders, "empty.jpg", the 48 numbered placeholders, the table) and Stop (save).
// Does anything only when video_on is exactly 1.
void sync_index_file(ViewerState* state);

// Fills the table from the file's bytes (any content, at most kIndexFileReadLimit of them are
// used): the nine names in their fixed order, each with the value that follows its first
// occurrence, or its default; then an empty name.
void load_picture_params(PictureParam (&table)[kPictureParamCount], const char* file_bytes,
                         size_t length);

// The file text: one "%s=%d&\r\n" line per entry up to the first empty name. Returns the length
// (the text is cut at out_size - 1 and always terminated).
size_t format_picture_params(const PictureParam (&table)[kPictureParamCount], char* out,
                             size_t out_size);

}  // namespace lumo482
