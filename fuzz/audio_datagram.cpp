// Any datagram, of any length, decoded into an audio slot the way the receiver does it: the four
// blocks of a whole datagram, silence for what a short one did not bring, nothing read past the
// datagram nor written past the slot. A datagram longer than the receiver's buffer arrives cut to
// it, as the socket cuts it. Its first 256 bytes also go through the block decoder on their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/adpcm_decoder.h"
#include "audio/audio_receiver.h"

using namespace lumo482;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t length = std::min(size, kAudioDatagramSize);
    // Exact-size copies, so the sanitizer sees any byte read or written beyond them.
    const auto datagram = std::make_unique<uint8_t[]>(length ? length : 1);
    if (length) std::memcpy(datagram.get(), data, length);
    const auto slot = std::make_unique<uint8_t[]>(kAudioPlayedBytes);
    decode_audio_datagram(datagram.get(), length, slot.get());

    // Every sample a block that came in part did not bring is silence.
    for (size_t k = 0; k < 4; ++k) {
        const size_t start = 8 + k * kAdpcmBlockSize;
        const size_t came = length > start ? std::min(length - start, kAdpcmBlockSize) : 0;
        const size_t samples = came >= 4 ? 1 + 2 * (came - 4) : 0;
        const uint8_t* out = slot.get() + k * kAdpcmBlockOutputSize;
        for (size_t i = 2 * samples; i < kAdpcmBlockOutputSize; ++i)
            if (out[i] != 0) std::abort();
    }

    if (size >= kAdpcmBlockSize) {
        const auto block = std::make_unique<uint8_t[]>(kAdpcmBlockSize);
        std::memcpy(block.get(), data, kAdpcmBlockSize);
        const auto out = std::make_unique<uint8_t[]>(kAdpcmBlockOutputSize);
        adpcm_decode_block(block.get(), out.get());
    }
    return 0;
}
