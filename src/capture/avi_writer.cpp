/*
 * Implements the recorder's writer operations over the platform AVI file service, with one
 * AviWriterState per viewer that writer_open fills and writer_close empties. writer_open resets
 * the state, picks the recorded size, opens the file, and creates a video stream wrapped in a
 * compressor. When sound is on and its format is known, it also adds a sound stream. The write
 * functions then append at frame_number and audio_position. A disk-full result, or free space
 * falling below recorder_low_space_bytes, sets error, after which video writes return it without
 * writing.
 */
#include "capture/avi_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "capture/record_dialog.h"
#include "platform/avi/avi_compressors.h"
#include "platform/avi/avi_file.h"
#include "platform/files.h"

namespace lumo482 {

// video is the compressed stream made over raw_video; both are released. scaling_buffer holds one
// picture at the recorded size, and only when that size differs from the source size.
struct AviWriterState {
    AviFile* file = nullptr;
    AviStream* raw_video = nullptr;
    AviStream* video = nullptr;
    AviStream* audio = nullptr;
    AviStreamInfo video_header;
    AviCompressOptions options;
    BitmapInfoHeader format = {};
    bool has_format = false;
    int32_t width = 0, height = 0;
    int32_t frame_number = 0;
    int32_t audio_position = 0;
    uint64_t samples_written = 0;
    uint64_t bytes_written = 0;
    int32_t error = 0;
    bool scaled = false;
    std::unique_ptr<uint8_t[]> scaling_buffer;
};

namespace {

// The sound goes into the file as whole 256-byte blocks: the block is the unit a player
// decodes, so the stream's sample, scale and block align are all one block.
constexpr uint32_t kAudioBlockBytes = 256;
constexpr uint32_t kAudioRate = 5588;

// Forgets the handles without releasing them; release_all releases them first. width, height,
// video_header and options are left for writer_open to overwrite.
void reset(AviWriterState* w) {
    w->file = nullptr;
    w->raw_video = w->video = w->audio = nullptr;
    w->has_format = false;
    w->frame_number = 0;
    w->audio_position = 0;
    w->samples_written = 0;
    w->bytes_written = 0;
    w->error = 0;
    w->scaled = false;
    w->scaling_buffer.reset();
}

// The compressed stream goes before the raw stream it wraps, and the file last.
void release_all(AviWriterState* w) {
    if (w->video) avi_stream_release(w->video);
    if (w->raw_video) avi_stream_release(w->raw_video);
    if (w->audio) avi_stream_release(w->audio);
    if (w->file) avi_file_release(w->file);
    reset(w);
}

// Returns 0, kAviFail or kAviAccessDenied. After a failure past the file's opening, the handles
// made so far stay in the state until writer_close releases them.
int32_t writer_open(ViewerState* state, uint32_t fourcc) {
    AviWriterState* w = state->recorder_writer_state;
    if (w == nullptr) return kAviFail;
    reset(w);
    recorded_size(state, &w->width, &w->height);
    // For example, picture_format 8 with a 704 x 480 source records at 640 x 480, so scaled is
    // true. The zeroed buffer then takes 640 * 480 * 3 bytes.
    w->scaled = w->width != state->recorder_width || w->height != state->recorder_height;
    if (w->scaled)
        w->scaling_buffer.reset(new uint8_t[static_cast<size_t>(w->width) * w->height * 3]());

    AviStreamInfo& h = w->video_header;
    h = AviStreamInfo{};
    h.type = make_fourcc("vids");
    h.handler = fourcc;
    // With scale 1 the rate counts frames per second; recorder_step sets recorder_frame_rate to 1,
    // giving one frame a second.
    h.scale = 1;
    h.rate = static_cast<uint32_t>(state->recorder_frame_rate.load());
    h.quality = -1;
    h.frame_right = w->width;
    h.frame_bottom = w->height;
    copy_text(h.name, "Video Stream");
    w->options = AviCompressOptions{};
    w->options.type = make_fourcc("vids");
    w->options.handler = fourcc;
    w->options.key_frame_every = 1;
    w->options.quality = static_cast<uint32_t>(-1);
    w->options.flags = kAviCompressKeyFrames | kAviCompressValid;
    // A 40-byte header for one plane of 24-bit pixels with no compression. size_image is width *
    // height * 3, for example 230,400 bytes at 320 x 240, and it is also the length of each video
    // write.
    w->format = BitmapInfoHeader{
        40, w->width, w->height, 1, 24, 0, static_cast<uint32_t>(w->width * w->height * 3),
        0,  0,        0,         0};
    w->has_format = true;

    int32_t error = 0;
    w->file = avi_file_open_write(map_path(state->recorder_path).c_str(), &error);
    if (w->file == nullptr) {
        // Shown by the dialog on the window thread; this thread goes on at once.
        report_recorder_file_in_use(state, state->recorder_path);
        return kAviAccessDenied;
    }
    w->raw_video = avi_file_create_stream(w->file, h, &error);
    if (w->raw_video == nullptr) return kAviFail;
    w->video = avi_make_compressed_stream(w->raw_video, w->options, &error);
    if (w->video == nullptr) return kAviFail;
    // The compressor learns the picture format now, so one that cannot take it fails here and the
    // next code is tried.
    if (avi_stream_set_format(w->video, 0, &w->format, sizeof w->format) != 0) return kAviFail;

    // A recording started before the first sound datagram has no sound format yet; it gets no
    // sound stream rather than one no player can read.
    const bool heard = state->recorder_audio_format_written != 0;
    // All three tests must pass, or the file is written without a sound stream.
    if (state->audio_on == 1 && heard && state->recorder_audio_format.format_tag != 0) {
        AviStreamInfo a;
        a.type = make_fourcc("auds");
        // One sample is one 256-byte block, so 5588 / 256 gives about 21.8 blocks a second. A
        // block of 505 samples at 11,025 Hz lasts about 45.8 ms, so the two figures agree.
        a.scale = kAudioBlockBytes;
        a.rate = kAudioRate;
        a.sample_size = kAudioBlockBytes;
        a.quality = -1;
        copy_text(a.name, "Audio");
        w->audio = avi_file_create_stream(w->file, a, &error);
        if (w->audio == nullptr) return kAviFail;
        AdpcmWaveFormat in_file = state->recorder_audio_format;
        // A copy, so recorder_audio_format keeps its block_align of 2 while the file's format
        // states the 256-byte block.
        in_file.block_align = kAudioBlockBytes;
        if (avi_stream_set_format(w->audio, 0, &in_file, sizeof in_file) != 0) return kAviFail;
    }
    w->audio_position = 0;
    return 0;
}

int32_t writer_write_video(ViewerState* state, const uint8_t* picture) {
    AviWriterState* w = state->recorder_writer_state;
    if (w == nullptr || !w->has_format || w->video == nullptr) return kAviFail;
    if (w->error != 0) return w->error;
    const uint8_t* pixels = picture;
    if (w->scaled) {
        scale_nearest(picture, state->recorder_width, state->recorder_height,
                      w->scaling_buffer.get(), w->width, w->height);
        pixels = w->scaling_buffer.get();
    }
    if (avi_stream_set_format(w->video, w->frame_number, &w->format, sizeof w->format) != 0)
        return kAviFail;
    int32_t samples = 0, bytes = 0;
    // One key frame of size_image bytes, from the scaling buffer or straight from the picture;
    // samples and bytes report what the stream took.
    const int32_t result =
        avi_stream_write(w->video, w->frame_number, 1, pixels, w->format.size_image,
                         kAviSampleKeyFrame, &samples, &bytes);
    if (result != 0) {
        if (result == kAviDiskFull) w->error = kAviDiskFull;
        return result;
    }
    // Set before the increment, so after the first frame recorder_frames reads 0.
    state->recorder_frames = w->frame_number;
    w->samples_written += static_cast<uint32_t>(samples);
    w->bytes_written += static_cast<uint32_t>(bytes);
    ++w->frame_number;
    // Clamped at zero instead of wrapping: 1,000 bytes free less 4,000 written gives 0.
    state->recorder_free_bytes -= std::min<uint64_t>(state->recorder_free_bytes, uint32_t(bytes));
    // The frame is already written; the error stops the frames after it.
    if (state->recorder_free_bytes < state->recorder_low_space_bytes) {
        w->error = kAviDiskFull;
        return kAviDiskFull;
    }
    return 0;
}

int32_t writer_write_audio(ViewerState* state, const uint8_t* bytes, int32_t length) {
    AviWriterState* w = state->recorder_writer_state;
    if (w == nullptr || w->file == nullptr) return kAviFail;
    if (w->audio == nullptr) return 0;  // no sound stream in this file
    // Only whole blocks are taken: the receiver's 1,024 bytes make 4 blocks, while 1,000 bytes
    // fail.
    if (length <= 0 || length % kAudioBlockBytes != 0) return kAviFail;
    const int32_t blocks = length / static_cast<int32_t>(kAudioBlockBytes);
    int32_t samples = 0, written = 0;
    const int32_t result =
        avi_stream_write(w->audio, w->audio_position, blocks, bytes, static_cast<uint32_t>(length),
                         kAviSampleKeyFrame, &samples, &written);
    if (result != 0) {
        if (result == kAviDiskFull) w->error = kAviDiskFull;
        // Any failure other than a full disk becomes kAviFail.
        return result == kAviDiskFull ? result : kAviFail;
    }
    w->audio_position += samples;
    w->samples_written += static_cast<uint32_t>(samples);
    w->bytes_written += static_cast<uint32_t>(written);
    // Sound lowers the free space but does not test the limit; the next video write does.
    state->recorder_free_bytes -= std::min<uint64_t>(state->recorder_free_bytes, uint32_t(written));
    return 0;
}

void writer_close(ViewerState* state) {
    if (AviWriterState* w = state->recorder_writer_state) release_all(w);
}

}  // namespace

// In RecorderWriterOps order: open, write video, write audio, close.
const RecorderWriterOps kAviWriterOps = {writer_open, writer_write_video, writer_write_audio,
                                         writer_close};

AviWriterState* make_avi_writer_state() {
    return new AviWriterState;
}

void free_avi_writer_state(AviWriterState* writer) {
    if (writer == nullptr) return;
    release_all(writer);
    delete writer;
}

// Counts video and sound since the last open, since reset clears it at open and close.
uint64_t avi_writer_bytes_written(const ViewerState* state) {
    return state->recorder_writer_state ? state->recorder_writer_state->bytes_written : 0;
}

int32_t avi_writer_error(const ViewerState* state) {
    return state->recorder_writer_state ? state->recorder_writer_state->error : 0;
}

void avi_writer_set_error(ViewerState* state, int32_t error) {
    if (state->recorder_writer_state) state->recorder_writer_state->error = error;
}

bool avi_writer_has_audio(const ViewerState* state) {
    return state->recorder_writer_state && state->recorder_writer_state->audio != nullptr;
}

void recorded_size(const ViewerState* state, int32_t* width, int32_t* height) {
    // A 704-wide source with picture_format 8 gives 640 x 480. A width of 160 gives 160 x 120
    // whatever the height. Any other size, such as 320 x 240, is kept.
    if (state->picture_format == 8 && state->recorder_width >= 640) {
        *width = 640, *height = 480;
    } else if (state->recorder_width == 160) {
        *width = 160, *height = 120;
    } else {
        *width = state->recorder_width, *height = state->recorder_height;
    }
}

// Rows are packed at width * 3 bytes with no padding. Scaling 320 to 160, destination column 5
// takes source column trunc(5 * 320 / 160) = 10, which is byte 30. Columns past 1,024 are computed
// inline instead of from the table.
void scale_nearest(const uint8_t* source, int32_t source_width, int32_t source_height,
                   uint8_t* destination, int32_t width, int32_t height) {
    const size_t source_row = static_cast<size_t>(source_width) * 3;
    const size_t row = static_cast<size_t>(width) * 3;
    // The source byte of each destination column, worked out once per picture.
    constexpr int32_t kMaxColumns = 1024;
    uint32_t columns[kMaxColumns];
    const int32_t known = std::min(width, kMaxColumns);
    for (int32_t j = 0; j < known; ++j)
        columns[j] = 3 * static_cast<uint32_t>(static_cast<double>(j) * source_width / width);
    for (int32_t i = 0; i < height; ++i) {
        // The row product is formed in size_t, so i * source_height cannot overflow an int.
        const uint8_t* from = source + static_cast<size_t>(i) * source_height / height * source_row;
        uint8_t* to = destination + i * row;
        for (int32_t j = 0; j < width; ++j) {
            const uint32_t at =
                j < known
                    ? columns[j]
                    : 3 * static_cast<uint32_t>(static_cast<double>(j) * source_width / width);
            to[j * 3] = from[at];
            to[j * 3 + 1] = from[at + 1];
            to[j * 3 + 2] = from[at + 2];
        }
    }
}

}  // namespace lumo482
