// The "wav:PATH" device: writes every frame it is given, in order, to a PCM WAV file. It never
// waits, so buffers come back as fast as they are queued. The RIFF and data lengths in the header
// are filled in on close.
#include <cstdio>
#include <cstring>

#include "platform/sound/sound_device.h"

namespace lumo482 {
namespace {

constexpr long kHeaderSize = 44;

struct WavDevice {
    std::FILE* file = nullptr;
    uint32_t frame_bytes = 2;
    uint32_t data_bytes = 0;
    bool failed = false;
    SoundFormat format;
};

void put16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

void make_header(uint8_t* header, const SoundFormat& format, uint32_t data_bytes) {
    const uint32_t block_align = uint32_t(format.channels) * format.bits_per_sample / 8;
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);  // PCM
    put16(header + 22, format.channels);
    put32(header + 24, format.samples_per_second);
    put32(header + 28, format.samples_per_second * block_align);
    put16(header + 32, block_align);
    put16(header + 34, format.bits_per_sample);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, data_bytes);
}

void* wav_open(const char* path, const SoundFormat& format) {
    if (path == nullptr || *path == 0) return nullptr;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return nullptr;
    uint8_t header[kHeaderSize];
    make_header(header, format, 0);
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
        std::fclose(file);
        return nullptr;
    }
    auto* device = new WavDevice;
    device->file = file;
    device->frame_bytes = uint32_t(format.channels) * 2;
    device->format = format;
    return device;
}

long wav_write(void* handle, const uint8_t* data, uint32_t frames) {
    auto* device = static_cast<WavDevice*>(handle);
    const size_t bytes = size_t(frames) * device->frame_bytes;
    // A WAV file cannot describe more than 4 GiB of samples: stop there as a full disk does.
    if (device->failed || device->data_bytes > 0xFFFFFFFFu - 36 - bytes ||
        std::fwrite(data, 1, bytes, device->file) != bytes) {
        device->failed = true;
        return -1;
    }
    device->data_bytes += uint32_t(bytes);
    return long(frames);
}

long wav_queued_frames(void*) {
    return 0;
}

void wav_discard(void*) {}

void wav_close(void* handle) {
    auto* device = static_cast<WavDevice*>(handle);
    uint8_t header[kHeaderSize];
    make_header(header, device->format, device->data_bytes);
    if (std::fseek(device->file, 0, SEEK_SET) == 0)
        std::fwrite(header, 1, sizeof header, device->file);
    std::fclose(device->file);
    delete device;
}

}  // namespace

const SoundDeviceOps kWavSoundDevice = {"wav",       wav_open, wav_write, wav_queued_frames,
                                        wav_discard, wav_close};

}  // namespace lumo482
