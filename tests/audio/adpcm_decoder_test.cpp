// The block decoder against sox's own IMA ADPCM encoding and decoding, and on hand-made blocks
// for the edges sox never writes (an out-of-range step index, saturation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/adpcm_decoder.h"
#include "camsim/sound_server.h"

namespace lumo482 {
namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The data chunk of a RIFF WAVE file; empty when there is none.
std::vector<uint8_t> wave_data(const std::vector<uint8_t>& file) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t length = le32(&file[at + 4]);
        if (std::memcmp(&file[at], "data", 4) == 0 && at + 8 + length <= file.size())
            return {file.begin() + long(at + 8), file.begin() + long(at + 8 + length)};
        at += 8 + length + (length & 1);
    }
    return {};
}

int16_t sample_at(const uint8_t* pcm, size_t index) {
    return int16_t(uint16_t(pcm[2 * index] | pcm[2 * index + 1] << 8));
}

// A block with the given header and every code byte `codes`.
std::vector<uint8_t> make_block(int16_t predictor, uint16_t step_index, uint8_t codes) {
    std::vector<uint8_t> block(kAdpcmBlockSize, codes);
    block[0] = uint8_t(uint16_t(predictor) & 0xFF);
    block[1] = uint8_t(uint16_t(predictor) >> 8);
    block[2] = uint8_t(step_index & 0xFF);
    block[3] = uint8_t(step_index >> 8);
    return block;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> out(kAdpcmBlockOutputSize + 16, 0xA5);
    EXPECT_EQ(adpcm_decode_block(block.data(), out.data()), 0);
    // Nothing past the 1,010 bytes of a block is touched.
    for (size_t i = kAdpcmBlockOutputSize; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5);
    out.resize(kAdpcmBlockOutputSize);
    return out;
}

// tests/data/audio/sweep_ima.wav: one second of a sweep, a square wave and pink noise, encoded by
// `sox -e ima-adpcm` (256-byte mono blocks of 505 samples); sweep_sox.raw: sox's own decoding of
// it to signed 16-bit little-endian samples.
TEST(AdpcmDecoder, MatchesSoxSampleForSample) {
    const std::string dir = std::string(LUMO482_TEST_DATA) + "/audio/";
    const std::vector<uint8_t> blocks = wave_data(read_file(dir + "sweep_ima.wav"));
    const std::vector<uint8_t> expected = read_file(dir + "sweep_sox.raw");
    ASSERT_FALSE(blocks.empty());
    ASSERT_EQ(blocks.size() % kAdpcmBlockSize, 0u);
    const size_t block_count = blocks.size() / kAdpcmBlockSize;
    ASSERT_EQ(expected.size(), block_count * kAdpcmBlockOutputSize);

    std::vector<uint8_t> decoded(expected.size());
    int highest_index = 0;
    for (size_t b = 0; b < block_count; ++b) {
        const uint8_t* block = &blocks[b * kAdpcmBlockSize];
        highest_index = std::max(highest_index, int(block[2]));
        adpcm_decode_block(block, &decoded[b * kAdpcmBlockOutputSize]);
    }
    for (size_t i = 0; i < decoded.size() / 2; ++i)
        ASSERT_EQ(sample_at(decoded.data(), i), sample_at(expected.data(), i)) << "sample " << i;
    // The fixture reaches large steps, so the upper part of the step table is exercised too.
    EXPECT_GE(highest_index, 50);
}

TEST(AdpcmDecoder, FirstSampleIsThePredictor) {
    for (int16_t predictor :
         {int16_t(0), int16_t(1), int16_t(-1), int16_t(0x1234), int16_t(32767), int16_t(-32768)}) {
        for (uint16_t index : {0, 40, 88, 300}) {
            const std::vector<uint8_t> out = decode(make_block(predictor, index, 0x7F));
            EXPECT_EQ(sample_at(out.data(), 0), predictor) << predictor << " index " << index;
        }
    }
}

// Step index words above 88 (byte 3 not 0 among them) decode exactly as 88 does.
TEST(AdpcmDecoder, StepIndexAbove88ClampsTo88) {
    for (uint8_t codes : {uint8_t(0x01), uint8_t(0x9A), uint8_t(0x3C)}) {
        const std::vector<uint8_t> at_88 = decode(make_block(100, 88, codes));
        for (uint16_t index : {89, 0x0100, 0x0158, 0xFFFF})
            EXPECT_EQ(decode(make_block(100, index, codes)), at_88)
                << "index " << index << " codes " << int(codes);
    }
    // By hand: step 32767, code 1: 32767/8 + 32767/4 = 4095 + 8191; then index 87 (step 29794),
    // code 0: + 29794/8 = 3724.
    const std::vector<uint8_t> out = decode(make_block(0, 0x0100, 0x01));
    EXPECT_EQ(sample_at(out.data(), 1), 12286);
    EXPECT_EQ(sample_at(out.data(), 2), 12286 + 3724);
}

TEST(AdpcmDecoder, SaturatesAtSixteenBits) {
    struct Case {
        int16_t predictor;
        uint8_t codes;  // both nibbles the same code
        int16_t limit;
    };
    const Case cases[] = {
        {32000, 0x77, 32767},    // the largest rise from near the top
        {-32000, 0xFF, -32768},  // the largest fall from near the bottom
        {32767, 0x44, 32767},    // already at the top, still rising
        {-32768, 0xCC, -32768},  // already at the bottom, still falling
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> out = decode(make_block(c.predictor, 88, c.codes));
        for (size_t i = 1; i < kAdpcmSamplesPerBlock; ++i)
            ASSERT_EQ(sample_at(out.data(), i), c.limit)
                << "predictor " << c.predictor << " i " << i;
    }
}

TEST(AdpcmDecoder, StepIndexStaysInTheTable) {
    // Code 0 lowers the index below 0 at the start, code 7 raises it past 88: both clamp, and the
    // step taken is the table's first and last entry.
    AdpcmState state;
    state.step_index = 0;
    state.code = 0;
    adpcm_decoder_step(&state);
    EXPECT_EQ(state.predictor, 7 >> 3);
    EXPECT_EQ(state.step_index, 0);
    state.predictor = -20000;
    state.step_index = 86;
    state.code = 7;
    adpcm_decoder_step(&state);
    EXPECT_EQ(state.step_index, 88);
    EXPECT_EQ(state.predictor, -20000 + 27086 / 8 + 27086 / 4 + 27086 / 2 + 27086);
}

}  // namespace
}  // namespace lumo482

namespace lumo482 {
namespace {

// The simulator's encoder and our decoder agree on the published algorithm: the simulator's
// datagrams decode to its test signal within 4-bit ADPCM's error (about 24 dB below it for this
// sweep, whose top is a fifth of the sampling rate).
TEST(AdpcmDecoder, DecodesTheSimulatorsSignal) {
    camsim::ImaAdpcmEncoder encoder;
    double signal = 0, noise = 0;
    std::vector<uint8_t> pcm(kAdpcmBlockOutputSize);
    for (uint64_t sequence = 0; sequence < 60; ++sequence) {  // eleven seconds
        const std::vector<uint8_t> datagram = camsim::SoundServer::make_datagram(encoder, sequence);
        for (size_t k = 0; k < 4; ++k) {
            adpcm_decode_block(&datagram[8 + k * kAdpcmBlockSize], pcm.data());
            for (size_t i = 0; i < kAdpcmSamplesPerBlock; ++i) {
                const double want =
                    camsim::test_signal_sample(sequence * 2020 + k * kAdpcmSamplesPerBlock + i);
                const double got = sample_at(pcm.data(), i);
                signal += want * want;
                noise += (got - want) * (got - want);
            }
        }
    }
    ASSERT_GT(signal, 0);
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 20.0);
}

}  // namespace
}  // namespace lumo482
