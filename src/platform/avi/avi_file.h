// AVI files: our own RIFF writer ("AVI " with hdrl/avih, one strl per stream with strh, strf
// and strn, movi and idx1; no OpenDML, so a file stays below 4 GB and its writer keeps it far
// below that). Shaped after the platform's AVI file library the recorder was written against:
// a file, streams created in it, a compressed video stream made over a raw one by a compressor
// chosen by its four-character code, stream formats, samples written with a key-frame flag, and
// byte totals.
//
// A file stays playable while it grows: after every write the RIFF and movi sizes, the main
// header's frame count and every stream header's length describe exactly the complete chunks in
// the file, so a file whose writer is killed (or whose disk fills) ends with whole chunks that
// a player reads without an index (players rebuild it from the movi list). The index (idx1) is
// appended when the file is released.
//
// Threads: a file and its streams belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

constexpr uint32_t make_fourcc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
           uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// Results: 0, or one of these.
inline constexpr int32_t kAviFail = int32_t(0x80004005);          // E_FAIL
inline constexpr int32_t kAviAccessDenied = int32_t(0x80070005);  // E_ACCESSDENIED
inline constexpr int32_t kAviDiskFull = 112;                      // no space left on the disk

inline constexpr uint32_t kAviSampleKeyFrame = 0x10;  // AVIIF_KEYFRAME
inline constexpr uint32_t kAviCompressKeyFrames = 0x4;
inline constexpr uint32_t kAviCompressValid = 0x8;

// A stream's header, as strh carries it (and its name for strn).
struct AviStreamInfo {
    uint32_t type = 0;  // "vids", "auds"
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint32_t caps = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t initial_frames = 0;
    uint32_t suggested_buffer_size = 0;
    int32_t quality = -1;
    uint32_t sample_size = 0;
    int32_t frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
    uint32_t edit_count = 0;
    uint32_t format_change_count = 0;
    char name[64] = {};
};

struct AviCompressOptions {
    uint32_t type = 0;
    uint32_t handler = 0;  // the compressor's four-character code
    uint32_t key_frame_every = 0;
    uint32_t quality = 0;
    uint32_t bytes_per_second = 0;
    uint32_t flags = 0;
    const void* format = nullptr;
    uint32_t format_size = 0;
    const void* parameters = nullptr;
    uint32_t parameters_size = 0;
    uint32_t interleave_every = 0;
};

class AviFile;
class AviStream;

// Creates (or empties) the file at the local path `path` for writing. Another writer holding the
// same file keeps it: the result is then null with kAviAccessDenied, as for any file that cannot
// be opened for writing.
AviFile* avi_file_open_write(const char* path, int32_t* error);
// Writes the index, completes the headers and closes the file. Streams still held are released
// with it.
void avi_file_release(AviFile* file);

// A new stream; streams are made before the first sample is written to any of them.
AviStream* avi_file_create_stream(AviFile* file, const AviStreamInfo& info, int32_t* error);
// A video stream over `source` whose samples the compressor named by options.handler turns into
// its own format ("IYUV" or "DIB ", see avi_compressors.h); null with kAviFail when that
// compressor is missing or cannot take the format set later.
AviStream* avi_make_compressed_stream(AviStream* source, const AviCompressOptions& options,
                                      int32_t* error);
// The stream's format (strf). Set once, at position 0, before the first sample; setting the same
// format again later is accepted, a different one is refused.
int32_t avi_stream_set_format(AviStream* stream, int32_t position, const void* format,
                              uint32_t size);
// Writes `samples` samples at `start` (the stream's next position) as one chunk.
int32_t avi_stream_write(AviStream* stream, int32_t start, int32_t samples, const void* data,
                         uint32_t bytes, uint32_t flags, int32_t* samples_written,
                         int32_t* bytes_written);
void avi_stream_release(AviStream* stream);

}  // namespace lumo482
