#include "capture/index_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capture/snapshot_files.h"
#include "platform/files.h"

namespace lumo482 {

namespace {

constexpr const char* kParamNames[9] = {"count",    "countmd",    "brightness",
                                        "contrast", "saturation", "sharpness",
                                        "smooth",   "rotate",     "awb"};

// atoi's reading (leading blanks, a sign, digits), held to the 32-bit range instead of
// overflowing.
int32_t read_number(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void save(ViewerState* state, const char* index_path) {
    char text[kPictureParamCount * 40];
    const size_t length = format_picture_params(state->picture_params, text, sizeof text);
    // Beside the index and renamed over it, flushed to the disk first: a crash or a full disk
    // leaves the old file or the new one.
    write_file_replacing(index_path, reinterpret_cast<const uint8_t*>(text), length, true);
}

void write_placeholder(ViewerState* state, const uint8_t* pixels, const char* viewer_path) {
    size_t length = 0;
    if (encode_jpeg(pixels, kPlaceholderWidth, kPlaceholderHeight, state->snapshot_file,
                    sizeof state->snapshot_file, &length) == JpegResult::ok)
        write_file(viewer_path, state->snapshot_file, length);
}

void load(ViewerState* state, const char* index_path) {
    const std::vector<uint8_t> placeholder =
        make_placeholder_picture(kPlaceholderWidth, kPlaceholderHeight);
    const uint8_t* pixels = placeholder.data() + kPackedDibPixelOffset;
    static_assert(kIndexFileReadLimit == 10143);
    char text[kIndexTextSize] = {};
    size_t text_length = 0;

    if (state->mdpc == 'y') {
        // "c:\tmp" first: otherwise a fresh drive would get no motion folder, and lose the motion
        // snapshots, until the next start.
        create_folder("c:\\tmp");
        create_folder("c:\\tmp\\webmd");
    }
    if (!path_exists("c:\\tmp\\webcam\\empty.jpg")) {
        create_folder("c:\\tmp");
        create_folder("c:\\tmp\\webcam");
        write_placeholder(state, pixels, "c:\\tmp\\webcam\\empty.jpg");
    }
    if (!path_exists(index_path)) {
        create_folder("c:\\tmp");
        create_folder("c:\\tmp\\webcam");
    } else if (std::FILE* file = std::fopen(map_path(index_path).c_str(), "rb")) {
        // Opened for reading only: a folder the viewer may not write to still gives its settings.
        text_length = std::fread(text, 1, kIndexFileReadLimit, file);
        std::fclose(file);
    }
    char id[17];
    file_name_camera_id(state, id);
    for (int n = 0; n < kSnapshotRing; ++n) {
        char path[kViewerPathSize];
        snapshot_path(path, "c:\\tmp\\webcam\\%d%s.jpg", n, id);
        if (!path_exists(path)) write_placeholder(state, pixels, path);
    }
    load_picture_params(state->picture_params, text, text_length);
}

}  // namespace

void load_picture_params(PictureParam (&table)[kPictureParamCount], const char* file_bytes,
                         size_t length) {
    char text[kIndexTextSize] = {};
    if (length > kIndexFileReadLimit) length = kIndexFileReadLimit;
    if (length) std::memcpy(text, file_bytes, length);
    // Appended after the first zero byte, as a text; always fits: 10,143 + 96 + 1 bytes.
    std::strcat(text, kIndexDefaults);

    int entries = 0;
    for (const char* name : kParamNames) {
        const char* found = std::strstr(text, name);
        if (!found) continue;
        const size_t name_length = std::strlen(name);
        if (!std::strchr(found + name_length, '&')) continue;
        // The character after the name is taken to be "=". A name followed directly by the
        // terminator (the end of the text) has nothing after it; the "&" test above rules it out.
        PictureParam& entry = table[entries++];
        std::memset(entry.name, 0, sizeof entry.name);
        std::memcpy(entry.name, name, name_length);
        entry.value = read_number(found + name_length + 1);
    }
    for (int i = entries; i < kPictureParamCount; ++i) {
        std::memset(table[i].name, 0, sizeof table[i].name);
        table[i].value = 0;
    }
}

size_t format_picture_params(const PictureParam (&table)[kPictureParamCount], char* out,
                             size_t out_size) {
    if (out_size == 0) return 0;
    size_t used = 0;
    out[0] = 0;
    for (const PictureParam& entry : table) {
        if (entry.name[0] == 0) break;
        char line[64];
        const int n =
            std::snprintf(line, sizeof line, "%.*s=%d&\r\n", static_cast<int>(sizeof entry.name),
                          entry.name, entry.value.load());
        if (n <= 0) break;
        const size_t line_length = static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1;
        if (used + line_length >= out_size) break;
        std::memcpy(out + used, line, line_length);
        used += line_length;
        out[used] = 0;
    }
    return used;
}

void sync_index_file(ViewerState* state) {
    if (state->is_win9x)
        for (auto& flag : state->show_flags) flag = 1;
    char id[17];
    file_name_camera_id(state, id);
    char index_path[kViewerPathSize];
    std::snprintf(index_path, sizeof index_path, "c:\\tmp\\webcam\\%sindex", id);
    if (state->video_on != 1) return;
    std::lock_guard lock(state->snapshot_lock);
    if (state->stop_flag)
        save(state, index_path);
    else
        load(state, index_path);
}

}  // namespace lumo482
