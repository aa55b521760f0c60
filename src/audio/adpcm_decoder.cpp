/*
 * Decodes IMA ADPCM blocks. adpcm_decode_block seeds the predictor and step index from the 4-byte
 * header and writes the header's predictor as the first sample. It then feeds each code byte
 * through adpcm_decoder_step, low nibble first, and stores each new predictor as a little-endian
 * sample.
 */
#include "audio/adpcm_decoder.h"

namespace lumo482 {

// The published IMA ADPCM tables.
const int8_t kAdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

const int16_t kAdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

void adpcm_decoder_step(AdpcmState* state) {
    // The header's 16-bit read can put the index as high as 65535, so it is clamped before the
    // 89-entry table is indexed.
    if (state->step_index > 88) state->step_index = 88;
    const int32_t n = state->code;
    const int32_t step = kAdpcmStepTable[state->step_index];
    // The difference is built from bits: with step 7 and code 3 it is 0 + 1 + 3 = 4, and code 11
    // gives -4.
    int32_t diff = step >> 3;
    if (n & 1) diff += step >> 2;
    if (n & 2) diff += step >> 1;
    if (n & 4) diff += step;
    if (n & 8) diff = -diff;

    int32_t predictor = state->predictor + diff;
    if (predictor > 32767) predictor = 32767;
    if (predictor < -32768) predictor = -32768;
    state->predictor = predictor;

    // Magnitudes 0 to 3 lower the index by one and 4 to 7 raise it by 2 to 8, kept within 0..88.
    int32_t index = state->step_index + kAdpcmIndexTable[n & 15];
    if (index < 0) index = 0;
    if (index > 88) index = 88;
    state->step_index = index;
}

int adpcm_decode_block(const uint8_t* block, uint8_t* output) {
    AdpcmState state;
    state.input = block;
    state.output_length = int32_t(kAdpcmBlockOutputSize);
    state.output = output;
    state.predictor = int16_t(uint16_t(block[0] | block[1] << 8));
    // Read as 16 bits: a block whose byte 3 is not 0 starts above 88 and the first step clamps it.
    state.step_index = int32_t(block[2] | block[3] << 8);
    output[0] = block[0];
    output[1] = block[1];

    uint8_t* out = output + 2;
    // 252 code bytes give 504 samples after the first, filling exactly 2 + 1,008 = 1,010 bytes.
    for (size_t i = 4; i < kAdpcmBlockSize; ++i) {
        state.codes[0] = int16_t(block[i] & 0x0F);
        state.codes[1] = int16_t(block[i] >> 4);
        for (int16_t code : state.codes) {
            state.code = code;
            adpcm_decoder_step(&state);
            *out++ = uint8_t(state.predictor & 0xFF);
            *out++ = uint8_t((state.predictor >> 8) & 0xFF);
        }
    }
    return 0;
}

}  // namespace lumo482
