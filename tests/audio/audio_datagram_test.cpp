// A datagram cut short decodes, block by block, to the samples of the whole datagram as far as its
// codes came and to silence after; nothing past the datagram's end is read (each cut datagram is
// an exact-size copy, so the sanitizer builds catch a read beyond it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/adpcm_decoder.h"
#include "audio/audio_receiver.h"

namespace lumo482 {
namespace {

std::vector<uint8_t> whole_datagram() {
    std::mt19937 random(20);
    std::vector<uint8_t> datagram(kAudioDatagramSize);
    for (uint8_t& byte : datagram) byte = uint8_t(random());
    for (size_t k = 0; k < 4; ++k) {
        uint8_t* block = &datagram[8 + k * kAdpcmBlockSize];
        block[2] = uint8_t(k * 20);  // a step index in range
        block[3] = 0;
    }
    return datagram;
}

std::vector<uint8_t> decode(const uint8_t* datagram, size_t length) {
    std::vector<uint8_t> slot(kAudioPlayedBytes, 0xEE);  // what an earlier datagram left
    decode_audio_datagram(datagram, length, slot.data());
    return slot;
}

TEST(AudioDatagram, CutDatagramKeepsWhatCameAndIsSilentAfter) {
    const std::vector<uint8_t> whole = whole_datagram();
    const std::vector<uint8_t> reference = decode(whole.data(), whole.size());
    struct Case {
        size_t length;
        size_t samples[4];  // per block, the samples whose codes came
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {5, {0, 0, 0, 0}},  // "STOP" and its zero
        {8, {0, 0, 0, 0}},
        {11, {0, 0, 0, 0}},
        {12, {1, 0, 0, 0}},
        {13, {3, 0, 0, 0}},
        {100, {177, 0, 0, 0}},
        {263, {505 - 2, 0, 0, 0}},
        {264, {505, 0, 0, 0}},
        {267, {505, 0, 0, 0}},
        {268, {505, 1, 0, 0}},
        {777, {505, 505, 505, 0}},
        {780, {505, 505, 505, 1}},
        {1031, {505, 505, 505, 503}},
        {1032, {505, 505, 505, 505}},
    };
    for (const Case& c : cases) {
        const auto cut = std::make_unique<uint8_t[]>(std::max<size_t>(c.length, 1));
        std::memcpy(cut.get(), whole.data(), c.length);
        const std::vector<uint8_t> got = decode(cut.get(), c.length);
        for (size_t k = 0; k < 4; ++k) {
            const size_t from = k * kAdpcmBlockOutputSize;
            const size_t kept = 2 * c.samples[k];
            EXPECT_TRUE(std::equal(got.begin() + long(from), got.begin() + long(from + kept),
                                   reference.begin() + long(from)))
                << "length " << c.length << " block " << k;
            EXPECT_TRUE(std::all_of(got.begin() + long(from + kept),
                                    got.begin() + long(from + kAdpcmBlockOutputSize),
                                    [](uint8_t b) { return b == 0; }))
                << "length " << c.length << " block " << k;
        }
    }
}

}  // namespace
}  // namespace lumo482
