/*
 * Writes an AVI file while it is recorded. Streams and their formats are declared first; the first
 * chunk written lays out the hdrl headers and opens the movi list, and each later chunk is
 * appended at data_end and followed by rewriting the size and count fields, so the file on disk
 * describes exactly its complete chunks. A compressed stream has no place of its own in the file:
 * it converts each picture and writes into the file stream it was made over. The AviFile owns
 * every stream; releasing it appends the idx1 index, marks the header as indexed and closes the
 * file.
 */
#include "platform/avi/avi_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/avi/avi_compressors.h"

namespace lumo482 {
namespace {

// Set in the main header's flags only by finish, once idx1 has been written whole.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;
// Payload sizes after "avih" and "strh": 14 32-bit fields, and 11 32-bit plus six 16-bit fields,
// as write_header lays them out.
constexpr size_t kMainHeaderSize = 56;
constexpr size_t kStreamHeaderSize = 56;

// One idx1 entry; finish writes the vector's memory as is, 16 bytes per entry. The first chunk's
// offset is 4, as it starts right after the "movi" code.
struct IndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;  // from the "movi" four-character code
    uint32_t size;
};

// Little-endian appenders for building headers in memory; set32 overwrites four bytes already
// appended, used to fill in LIST sizes once they are known.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put_bytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// ENOSPC and EDQUOT report a full disk; every other errno is a plain failure.
int32_t error_of_errno() {
    return errno == ENOSPC || errno == EDQUOT ? kAviDiskFull : kAviFail;
}

}  // namespace

class AviStream {
  public:
    AviFile* file = nullptr;
    int number = -1;  // in the file; -1 for a compressed stream (it writes through its source)
    AviStreamInfo info;
    std::vector<uint8_t> format;
    // Four-character id of this stream's chunks, such as "00db"; making a compressed stream over
    // it changes its two letters.
    uint32_t chunk_id = 0;
    uint32_t position = 0;  // next sample
    uint32_t largest_chunk = 0;
    // update_header patches this stream's length at +32 and suggested buffer size at +36 from
    // here.
    size_t strh_at = 0;  // where its stream header lies in the file
    // A compressed stream: the stream it writes into and its compressor.
    AviStream* source = nullptr;
    const AviCompressor* compressor = nullptr;
    BitmapInfoHeader input{};
    // Set once the first format was accepted; later formats must equal input byte for byte.
    bool input_set = false;
    std::unique_ptr<uint8_t[]> scratch;
};

class AviFile {
  public:
    int fd = -1;
    // Both vectors own their streams, so every AviStream pointer handed out stays valid until
    // avi_file_release deletes the file.
    std::vector<std::unique_ptr<AviStream>> streams;     // in the file, by number
    std::vector<std::unique_ptr<AviStream>> compressed;  // over streams of the file
    // True only after the whole header was written; until then streams may be added and formats
    // set.
    bool header_written = false;
    uint64_t movi_at = 0;   // the movi list's "LIST"
    uint64_t data_end = 0;  // end of the last complete chunk
    // Offset of the avih payload; its flags sit at +12, total frames at +16 and suggested buffer
    // size at +28.
    size_t avih_at = 0;
    uint32_t largest_chunk = 0;
    std::vector<IndexEntry> index;

    // Repeats pwrite until every byte is out; a write that makes no progress counts as a full
    // disk, an error goes through error_of_errno.
    int32_t write_at(uint64_t at, const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t done = pwrite(fd, p, size, static_cast<off_t>(at));
            if (done <= 0) return done < 0 ? error_of_errno() : kAviDiskFull;
            p += done, at += static_cast<uint64_t>(done), size -= static_cast<size_t>(done);
        }
        return 0;
    }
    int32_t patch32(uint64_t at, uint32_t value) {
        uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
        return write_at(at, bytes, 4);
    }

    // The first "vids" stream supplies the main header's frame time, picture size and total frame
    // count.
    const AviStream* first_video() const {
        for (const auto& s : streams)
            if (s->info.type == make_fourcc("vids")) return s.get();
        return nullptr;
    }

    // hdrl and the start of movi, laid out once the streams and their formats are known.
    int32_t write_header() {
        std::vector<uint8_t> h;
        put_bytes(h, "RIFF", 4);
        put32(h, 0);
        put_bytes(h, "AVI LIST", 8);
        // Position of hdrl's size field, filled in once all stream lists are appended.
        const size_t hdrl_size_at = h.size();
        put32(h, 0);
        put_bytes(h, "hdrlavih", 8);
        put32(h, kMainHeaderSize);
        avih_at = h.size();
        const AviStream* video = first_video();
        uint32_t micro_sec_per_frame = 0, width = 0, height = 0;
        // A rate of 0 would divide by zero, so such a stream leaves time, width and height at 0.
        // Example: scale 1, rate 25 gives 40000 microseconds per frame.
        if (video != nullptr && video->info.rate != 0) {
            micro_sec_per_frame =
                static_cast<uint32_t>(1000000ull * video->info.scale / video->info.rate);
            width = static_cast<uint32_t>(video->info.frame_right - video->info.frame_left);
            height = static_cast<uint32_t>(video->info.frame_bottom - video->info.frame_top);
        }
        put32(h, micro_sec_per_frame);
        put32(h, 0);  // max bytes per second
        put32(h, 0);  // padding granularity
        put32(h, kAvifIsInterleaved);
        put32(h, 0);  // total frames, kept up to date
        put32(h, 0);  // initial frames
        put32(h, static_cast<uint32_t>(streams.size()));
        put32(h, 0);  // suggested buffer size, kept up to date
        put32(h, width);
        put32(h, height);
        for (int i = 0; i < 4; ++i) put32(h, 0);
        for (const auto& s : streams) {
            // Position of this strl list's size field, just after its "LIST" code, set once the
            // list is complete.
            const size_t strl_size_at = h.size() + 4;
            put_bytes(h, "LIST", 4);
            put32(h, 0);
            put_bytes(h, "strlstrh", 8);
            put32(h, kStreamHeaderSize);
            s->strh_at = h.size();
            const AviStreamInfo& i = s->info;
            put32(h, i.type);
            put32(h, i.handler);
            put32(h, i.flags);
            put16(h, i.priority);
            put16(h, i.language);
            put32(h, i.initial_frames);
            put32(h, i.scale);
            put32(h, i.rate);
            put32(h, i.start);
            put32(h, 0);  // length, kept up to date
            put32(h, i.suggested_buffer_size);
            put32(h, static_cast<uint32_t>(i.quality));
            put32(h, i.sample_size);
            put16(h, uint16_t(i.frame_left));
            put16(h, uint16_t(i.frame_top));
            put16(h, uint16_t(i.frame_right));
            put16(h, uint16_t(i.frame_bottom));
            put_bytes(h, "strf", 4);
            put32(h, static_cast<uint32_t>(s->format.size()));
            put_bytes(h, s->format.data(), s->format.size());
            // RIFF chunks start on even offsets, so an odd-sized format gets one zero byte of
            // padding that its size does not count.
            if (s->format.size() & 1) h.push_back(0);
            // The name counts its terminating zero and is cut to fit the field: "ab" gives length
            // 3 plus a pad byte, "cam" gives 4 and no pad.
            const size_t name_length = strnlen(i.name, sizeof i.name - 1) + 1;
            put_bytes(h, "strn", 4);
            put32(h, static_cast<uint32_t>(name_length));
            put_bytes(h, i.name, name_length - 1);
            h.push_back(0);
            if (name_length & 1) h.push_back(0);
            set32(h, strl_size_at, static_cast<uint32_t>(h.size() - strl_size_at - 4));
        }
        set32(h, hdrl_size_at, static_cast<uint32_t>(h.size() - hdrl_size_at - 4));
        movi_at = h.size();
        put_bytes(h, "LIST", 4);
        // The movi list starts empty, its size covering only the "movi" code; update_header grows
        // it with each chunk.
        put32(h, 4);
        put_bytes(h, "movi", 4);
        data_end = h.size();
        set32(h, 4, static_cast<uint32_t>(data_end - 8));
        if (const int32_t e = write_at(0, h.data(), h.size()); e != 0) return e;
        // Set only after a complete write, so a header that failed is laid out again on the next
        // chunk.
        header_written = true;
        return 0;
    }

    // The sizes and counts that describe the complete chunks, rewritten after every chunk.
    int32_t update_header(AviStream* stream) {
        // Each patch runs only if the one before succeeded, and the first error is returned; the
        // RIFF and movi sizes exclude their own 8-byte code and size field.
        int32_t e = patch32(4, static_cast<uint32_t>(data_end - 8));
        if (e == 0) e = patch32(movi_at + 4, static_cast<uint32_t>(data_end - movi_at - 8));
        if (e == 0) e = patch32(stream->strh_at + 32, stream->position);
        if (e == 0) e = patch32(stream->strh_at + 36, stream->largest_chunk);
        // Only the first video stream's sample count becomes the file's total frame count.
        if (e == 0 && stream == first_video()) e = patch32(avih_at + 16, stream->position);
        if (e == 0) e = patch32(avih_at + 28, largest_chunk);
        return e;
    }

    int32_t write_chunk(AviStream* stream, uint32_t samples, const void* data, uint32_t bytes,
                        uint32_t flags) {
        // fd is -1 after finish, so writes after release of the file fail here.
        if (fd < 0) return kAviFail;
        if (!header_written)
            if (const int32_t e = write_header(); e != 0) return e;
        uint8_t head[8];
        std::memcpy(head, &stream->chunk_id, 4);
        std::memcpy(head + 4, &bytes, 4);
        uint8_t pad = 0;
        // An odd-sized chunk gets a zero pad byte after its data, so total is 8 plus bytes rounded
        // up to even: 5 data bytes give 14.
        iovec parts[3] = {{head, 8}, {const_cast<void*>(data), bytes}, {&pad, bytes & 1u}};
        size_t total = 8 + bytes + (bytes & 1u);
        // Refuses a chunk that, with its own and every earlier index entry and the 8-byte idx1
        // head, would bring the file to just under the 32-bit limit, so every RIFF size and index
        // offset stays in range.
        if (data_end + total + 16ull * (index.size() + 1) + 8 >= 0xFFFFFFF0ull) return kAviFail;
        // One gathering write; a short one is finished piece by piece.
        ssize_t done = pwritev(fd, parts, 3, static_cast<off_t>(data_end));
        // An error counts as nothing written, so the piecewise writes below send the whole chunk
        // again.
        if (done < 0) done = 0;
        // Skips the parts already written and writes the rest with write_at: 5 bytes done leaves
        // the last 3 bytes of head, then all of data and the pad.
        if (static_cast<size_t>(done) < total) {
            int32_t e = 0;
            size_t skip = static_cast<size_t>(done);
            uint64_t at = data_end + skip;
            for (const iovec& part : parts) {
                if (e != 0) break;
                if (skip >= part.iov_len) {
                    skip -= part.iov_len;
                    continue;
                }
                e = write_at(at, static_cast<uint8_t*>(part.iov_base) + skip, part.iov_len - skip);
                at += part.iov_len - skip;
                skip = 0;
            }
            if (e != 0) {
                // A partial chunk stays outside the movi list; drop it from the file too.
                if (ftruncate(fd, static_cast<off_t>(data_end)) != 0) {
                }
                return e;
            }
        }
        // The chunk is recorded only once all its bytes are on disk; its offset is measured from
        // the "movi" code at movi_at + 8.
        index.push_back(IndexEntry{stream->chunk_id, flags,
                                   static_cast<uint32_t>(data_end - movi_at - 8), bytes});
        data_end += total;
        stream->position += samples;
        if (bytes > stream->largest_chunk) stream->largest_chunk = bytes;
        if (bytes > largest_chunk) largest_chunk = bytes;
        // An error here is returned although the chunk is already counted in index and position.
        return update_header(stream);
    }

    void finish() {
        if (fd < 0) return;
        // A file with no chunks still gets its header, and then an empty idx1.
        if (!header_written) write_header();
        if (header_written) {
            std::vector<uint8_t> idx;
            put_bytes(idx, "idx1", 4);
            put32(idx, static_cast<uint32_t>(index.size() * sizeof(IndexEntry)));
            put_bytes(idx, index.data(), index.size() * sizeof(IndexEntry));
            // The RIFF size is grown to include idx1 and the has-index flag is set only when idx1
            // was written whole.
            if (write_at(data_end, idx.data(), idx.size()) == 0) {
                patch32(4, static_cast<uint32_t>(data_end + idx.size() - 8));
                patch32(avih_at + 12, kAvifIsInterleaved | kAvifHasIndex);
            }
        }
        // Closing the descriptor also drops the flock taken at open.
        close(fd);
        fd = -1;
    }
};

AviFile* avi_file_open_write(const char* path, int32_t* error) {
    *error = 0;
    // No O_TRUNC here: the file is truncated only once the exclusive lock below is held.
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = kAviAccessDenied;
        return nullptr;
    }
    // A file another recording is writing stays whole.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        *error = kAviAccessDenied;
        return nullptr;
    }
    auto* file = new AviFile;
    file->fd = fd;
    file->index.reserve(4096);
    return file;
}

void avi_file_release(AviFile* file) {
    if (file == nullptr) return;
    file->finish();
    delete file;
}

AviStream* avi_file_create_stream(AviFile* file, const AviStreamInfo& info, int32_t* error) {
    *error = kAviFail;
    // Streams can only be added before the header is laid out, and at most 99, since the number
    // becomes two digits of the chunk id.
    if (file == nullptr || file->header_written || file->streams.size() >= 99) return nullptr;
    auto stream = std::make_unique<AviStream>();
    stream->file = file;
    stream->number = static_cast<int>(file->streams.size());
    stream->info = info;
    // Audio chunks get "wb" and every other type "db": stream 1 of type "vids" gets "01db".
    const char* kind = info.type == make_fourcc("auds") ? "wb" : "db";
    const char id[5] = {char('0' + stream->number / 10), char('0' + stream->number % 10), kind[0],
                        kind[1], 0};
    stream->chunk_id = make_fourcc(id);
    file->streams.push_back(std::move(stream));
    *error = 0;
    return file->streams.back().get();
}

AviStream* avi_make_compressed_stream(AviStream* source, const AviCompressOptions& options,
                                      int32_t* error) {
    *error = kAviFail;
    // The source must be a file stream, not a compressed one, and its header unwritten, since the
    // handler and chunk id changed below go into that header.
    if (source == nullptr || source->source != nullptr || source->file->header_written)
        return nullptr;
    const AviCompressor* compressor = find_avi_compressor(options.handler);
    if (compressor == nullptr) return nullptr;
    auto stream = std::make_unique<AviStream>();
    stream->file = source->file;
    stream->source = source;
    stream->compressor = compressor;
    // The info is copied before the source's handler is replaced, so this stream keeps the
    // source's earlier handler.
    stream->info = source->info;
    source->info.handler = options.handler;
    // Keeps the low half of the id (the two digits) and puts the compressor's letters above it:
    // "00db" becomes "00dc" for IYUV.
    source->chunk_id = (source->chunk_id & 0xFFFFu) | uint32_t(compressor->chunk_kind) << 16;
    AviFile* file = source->file;
    file->compressed.push_back(std::move(stream));
    *error = 0;
    return file->compressed.back().get();
}

int32_t avi_stream_set_format(AviStream* stream, int32_t position, const void* format,
                              uint32_t size) {
    if (stream == nullptr || format == nullptr || size == 0) return kAviFail;
    // A compressed stream reads only a BitmapInfoHeader from the format and sets the derived
    // output format on its source.
    if (stream->source != nullptr) {
        if (size < sizeof(BitmapInfoHeader)) return kAviFail;
        BitmapInfoHeader input;
        std::memcpy(&input, format, sizeof input);
        // Repeating the same input format returns 0; a different one fails.
        if (stream->input_set)
            return std::memcmp(&input, &stream->input, sizeof input) == 0 ? 0 : kAviFail;
        if (position != 0) return kAviFail;
        BitmapInfoHeader output;
        if (!stream->compressor->output_format(input, &output)) return kAviFail;
        // The source is a file stream, so this takes the branch below and fails if the source
        // already has another format or the header is written.
        const int32_t e = avi_stream_set_format(stream->source, 0, &output, sizeof output);
        if (e != 0) return e;
        stream->input = input;
        stream->input_set = true;
        // Sized by the output format so compress can write a whole converted picture.
        stream->scratch.reset(new uint8_t[output.size_image]);
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(format);
    // A file stream's format is fixed by its first call; repeating identical bytes returns 0.
    if (!stream->format.empty())
        return stream->format.size() == size && std::memcmp(stream->format.data(), bytes, size) == 0
                   ? 0
                   : kAviFail;
    // Formats must be set at position 0 and before the header is written, since strf is laid out
    // with the header.
    if (position != 0 || stream->file->header_written) return kAviFail;
    stream->format.assign(bytes, bytes + size);
    return 0;
}

int32_t avi_stream_write(AviStream* stream, int32_t start, int32_t samples, const void* data,
                         uint32_t bytes, uint32_t flags, int32_t* samples_written,
                         int32_t* bytes_written) {
    // The counts are cleared first so that every failure reports nothing written.
    if (samples_written) *samples_written = 0;
    if (bytes_written) *bytes_written = 0;
    if (stream == nullptr || data == nullptr || samples < 0) return kAviFail;
    AviStream* target = stream;
    if (stream->source != nullptr) {
        if (!stream->input_set) return kAviFail;
        // The input must hold unpadded rows of width * 3 bytes: a 640 x 480 picture needs at least
        // 921600 bytes.
        const size_t picture_bytes =
            static_cast<size_t>(stream->input.width) * 3 * stream->input.height;
        if (bytes < picture_bytes) return kAviFail;
        target = stream->source;
        BitmapInfoHeader output;
        // The source's format is the output header set by avi_stream_set_format, so its size_image
        // is the chunk size to write.
        std::memcpy(&output, target->format.data(), sizeof output);
        data = stream->compressor->compress(stream->input, static_cast<const uint8_t*>(data),
                                            stream->scratch.get());
        bytes = output.size_image;
    }
    // Samples go in order without gaps: start must equal the target's next position, 7 after seven
    // one-sample writes.
    if (target->format.empty() || static_cast<uint32_t>(start) != target->position) return kAviFail;
    const int32_t e =
        target->file->write_chunk(target, static_cast<uint32_t>(samples), data, bytes, flags);
    if (e != 0) return e;
    // The compressed stream mirrors its source's position.
    if (stream != target) stream->position = target->position;
    if (samples_written) *samples_written = samples;
    if (bytes_written) *bytes_written = static_cast<int32_t>(bytes);
    return 0;
}

void avi_stream_release(AviStream* stream) {
    (void)stream;  // streams live as long as their file
}

}  // namespace lumo482
