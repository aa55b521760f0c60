/*
 * Writes still pictures and prepares picture data for them. write_snapshot and
 * write_motion_snapshot each take snapshot_lock and pick a counter from picture_params, or a
 * fallback field. They encode the displayed picture into snapshot_file through
 * encode_snapshot_picture and store it with write_file, which writes a temporary file and renames
 * it into place. keep_displayed_frame_bytes keeps a copy of the received frame under
 * displayed_frame_lock, so an ordinary snapshot can also save it unchanged.
 * make_placeholder_picture builds a packed 24-bit bitmap with a short label drawn in.
 */
#include "capture/snapshot_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "platform/drawing/fonts.h"
#include "platform/files.h"

namespace lumo482 {

namespace {

constexpr int kMaxResampleWidth = 704;
constexpr int kMaxResampleHeight = 576;

// Rejects empty sizes and any picture whose 3-byte pixels would not fit a picture buffer. The
// product is taken in size_t so large sizes cannot overflow int.
bool picture_size_ok(int width, int height) {
    return width > 0 && height > 0 &&
           static_cast<size_t>(width) * static_cast<size_t>(height) * 3 <= kPicturePixelBytes;
}

// Scans picture_params in order up to the first entry with an empty name and returns the first
// whose name starts with the prefix; null when none does.
std::atomic<int32_t>* find_counter(ViewerState* state, const char* prefix, size_t prefix_length) {
    for (PictureParam& entry : state->picture_params) {
        if (entry.name[0] == 0) break;
        if (std::strncmp(entry.name, prefix, prefix_length) == 0) return &entry.value;
    }
    return nullptr;
}

// Encodes the picture on display into the record's file buffer; 0 when it cannot be encoded.
size_t encode_displayed_picture(ViewerState* state) {
    // The low bit of display_index chooses which of the two picture buffers is on display.
    const PictureBuffer& picture = state->pictures[state->display_index.load() & 1];
    const int width = picture.picture_header.width;
    const int height = picture.picture_header.height;
    if (!picture_size_ok(width, height)) return 0;
    size_t length = 0;
    if (encode_snapshot_picture(picture.pixels, width, height, state->snapshot_resampled,
                                state->snapshot_file, sizeof state->snapshot_file,
                                &length) != JpegResult::ok)
        return 0;
    return length;
}

}  // namespace

void file_name_camera_id(const ViewerState* state, char (&out)[17]) {
    size_t n = 0;
    // Copies up to the end of webcamID or its first zero byte. Control characters and characters
    // reserved in Windows file names become '_', so "cam:1" becomes "cam_1".
    for (; n < sizeof state->webcamID && state->webcamID[n]; ++n) {
        const unsigned char c = static_cast<unsigned char>(state->webcamID[n]);
        const bool unsafe = c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
        out[n] = unsafe ? '_' : static_cast<char>(c);
    }
    out[n] = 0;
}

void snapshot_path(char (&out)[kViewerPathSize], const char* format, int number,
                   const char* camera_id) {
    std::snprintf(out, sizeof out, format, number, camera_id);
}

std::atomic<int32_t>* snapshot_counter(ViewerState* state) {
    // When no loaded entry matches, counting goes on in unloaded_count.
    if (std::atomic<int32_t>* entry = find_counter(state, "coun", 4)) return entry;
    return &state->unloaded_count;
}

std::atomic<int32_t>* motion_snapshot_counter(ViewerState* state) {
    if (std::atomic<int32_t>* entry = find_counter(state, "countmd", 7)) return entry;
    return &state->unloaded_countmd;
}

void keep_displayed_frame_bytes(ViewerState* state, const uint8_t* data, size_t length) {
    // Null data stores an empty frame, and longer data is cut to the buffer's size. Bytes and
    // length change together under the lock, so readers never see them out of step.
    if (!data) length = 0;
    if (length > sizeof state->displayed_frame_jpeg) length = sizeof state->displayed_frame_jpeg;
    std::lock_guard lock(state->displayed_frame_lock);
    if (length) std::memcpy(state->displayed_frame_jpeg, data, length);
    state->displayed_frame_length = static_cast<uint32_t>(length);
}

void resample_picture(const uint8_t* pixels, int width, int height, uint8_t* out, int out_width,
                      int out_height) {
    for (int y = 0; y < out_height; ++y) {
        // Nearest neighbour: output row y takes source row y*height/out_height, so when 112 rows
        // stretch to 120, row 119 reads row 111.
        const int source_row = static_cast<int>(static_cast<int64_t>(y) * height / out_height);
        const uint8_t* in = pixels + static_cast<size_t>(source_row) * width * 3;
        uint8_t* to = out + static_cast<size_t>(y) * out_width * 3;
        for (int x = 0; x < out_width; ++x) {
            // Columns map the same way: with 704 columns shrunk to 640, column 320 reads column
            // 352.
            const int source_col = static_cast<int>(static_cast<double>(x) * width / out_width);
            std::memcpy(to + x * 3, in + source_col * 3, 3);
        }
    }
}

JpegResult encode_snapshot_picture(const uint8_t* pixels, int width, int height, uint8_t* resampled,
                                   uint8_t* out, size_t capacity, size_t* length) {
    int target_width = width, target_height = height;
    // Two sizes are stretched before encoding: 160*112 to 160*120, and 640 or wider at 240 rows to
    // 640*480 (704*240 becomes 640*480). All other sizes are encoded as they are.
    if (width == 160 && height == 112) {
        target_height = 120;
    } else if (width >= 640 && height == 240) {
        target_width = 640;
        target_height = 480;
    }
    if (target_width == width && target_height == height)
        return encode_jpeg(pixels, width, height, out, capacity, length);
    static_assert(kMaxResampleWidth * kMaxResampleHeight * 3 <= kPicturePixelBytes);
    resample_picture(pixels, width, height, resampled, target_width, target_height);
    return encode_jpeg(resampled, target_width, target_height, out, capacity, length);
}

size_t write_file_replacing(const char* viewer_path, const uint8_t* bytes, size_t length,
                            bool durable) {
    // Writing a temporary beside the target and renaming it means readers see either the old file
    // or the whole new one.
    const std::string path = map_path(viewer_path);
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w+b");
    if (!file) return 0;
    // A zero length writes nothing, and the function then returns 0, just as on failure.
    const size_t written = length ? std::fwrite(bytes, 1, length, file) : 0;
    bool whole = written == length && std::fflush(file) == 0;
    // durable also syncs the data to disk before the rename; write_file never asks for it.
    if (whole && durable) whole = fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    // On any failure the temporary is removed and the target is left as it was.
    if (!whole || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 0;
    }
    return written;
}

size_t write_file(const char* viewer_path, const uint8_t* bytes, size_t length) {
    return write_file_replacing(viewer_path, bytes, length, false);
}

void write_snapshot(ViewerState* state) {
    std::lock_guard lock(state->snapshot_lock);
    state->snapshot_request = 0;
    std::atomic<int32_t>* counter = snapshot_counter(state);
    // An index file may hold any number; the ring has 48 places.
    const int count = ((*counter % kSnapshotRing) + kSnapshotRing) % kSnapshotRing;
    char id[17];
    file_name_camera_id(state, id);
    char path[kViewerPathSize];

    // No file is written when the picture cannot be encoded, but the counter still advances below.
    if (const size_t length = encode_displayed_picture(state)) {
        snapshot_path(path, "c:\\tmp\\webcam\\%d%s.jpg", count, id);
        write_file(path, state->snapshot_file, length);
    }
    // Kind 1 also saves the bytes kept by keep_displayed_frame_bytes, under a name ending in
    // (org). They are held under displayed_frame_lock while written.
    if (state->snapshot_kind == 1) {
        std::lock_guard frame_lock(state->displayed_frame_lock);
        if (state->displayed_frame_length) {
            snapshot_path(path, "c:\\tmp\\webcam\\%d%s(org).jpg", count, id);
            write_file(path, state->displayed_frame_jpeg, state->displayed_frame_length);
        }
    }
    *counter = (count + 1) % kSnapshotRing;
    state->snapshot_request = 0;
    state->snapshot_kind = 0;
}

void write_motion_snapshot(ViewerState* state) {
    std::lock_guard lock(state->snapshot_lock);
    std::atomic<int32_t>* counter = motion_snapshot_counter(state);
    char id[17];
    file_name_camera_id(state, id);
    if (const size_t length = encode_displayed_picture(state)) {
        char path[kViewerPathSize];
        // The motion counter is used as it stands, not wrapped into the ring, so motion file
        // numbers keep growing.
        snapshot_path(path, "c:\\tmp\\webmd\\%d%smd.jpg", *counter, id);
        write_file(path, state->snapshot_file, length);
    }
    // Counts on without limit; past the largest number it starts again at 0 rather than
    // overflowing.
    *counter = *counter == std::numeric_limits<int32_t>::max() ? 0 : *counter + 1;
}

void draw_placeholder_text(uint8_t* pixels, int width, int height, int left, int top,
                           const char* text) {
    // The 12x12 face of the window layer: one cell per character, leftmost pixel in the top bit.
    const BitmapFont& font = fixed12_font();
    // Each character advances one cell width to the right; nothing wraps to a new line.
    for (int i = 0; text[i]; ++i) {
        const uint16_t* glyph = font.glyph(static_cast<unsigned char>(text[i]));
        for (int r = 0; r < font.cell_height; ++r) {
            const int row = top + r;                     // from the top
            if (row < 0 || row >= height - 1) continue;  // never the bottom row
            for (int c = 0; c < font.cell_width; ++c) {
                if (!(glyph[r] & (1u << (font.cell_width - 1 - c)))) continue;
                const int col = left + i * font.cell_width + c;
                if (col < 0 || col >= width) continue;
                // Bitmap rows are stored bottom-up, so text row 0 lands in the last stored row.
                uint8_t* px = pixels + (static_cast<size_t>(height - 1 - row) * width + col) * 3;
                px[0] = px[1] = px[2] = 0xFF;
            }
        }
    }
}

std::vector<uint8_t> make_placeholder_picture(int width, int height) {
    // A size of 0 or below in either dimension yields headers with 0*0 dimensions and no pixels.
    if (width <= 0 || height <= 0) width = height = 0;
    const size_t pixel_bytes = static_cast<size_t>(width) * height * 3;
    // Pixels start zeroed, so the picture is black apart from the label.
    std::vector<uint8_t> dib(kPackedDibPixelOffset + pixel_bytes, 0);
    BitmapFileHeader file{};
    file.type = 0x4D42;  // "BM"
    file.size = static_cast<uint32_t>(pixel_bytes + kPackedDibPixelOffset);
    file.pixel_offset = kPackedDibPixelOffset;
    BitmapInfoHeader info{};
    info.size = sizeof info;
    info.width = width;
    info.height = height;
    info.planes = 1;
    info.bit_count = 24;
    std::memcpy(dib.data(), &file, sizeof file);
    std::memcpy(dib.data() + sizeof file, &info, sizeof info);
    if (pixel_bytes)
        draw_placeholder_text(dib.data() + kPackedDibPixelOffset, width, height, 20, 50, "empty");
    return dib;
}

}  // namespace lumo482
