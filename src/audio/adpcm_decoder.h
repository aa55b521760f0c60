// IMA ADPCM block decoder for the camera's sound: 256-byte mono blocks (a 4-byte block header
// and 252 bytes of 4-bit codes) into 505 signed 16-bit little-endian samples. Pure functions on
// caller-owned buffers; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo482 {

inline constexpr size_t kAdpcmBlockSize = 256;
inline constexpr size_t kAdpcmSamplesPerBlock = 505;
inline constexpr size_t kAdpcmBlockOutputSize = kAdpcmSamplesPerBlock * 2;  // 1,010 bytes

extern const int8_t kAdpcmIndexTable[16];
extern const int16_t kAdpcmStepTable[89];

// The state of one block decode, field for field as the decoder walks a block.
struct AdpcmState {
    const uint8_t* input = nullptr;  // the block
    int32_t output_length = 0;       // 1,010; not consulted
    uint8_t* output = nullptr;
    int32_t predictor = 0;
    int32_t step_index = 0;
    int16_t codes[2] = {};  // the low and the high nibble of the current byte
    int32_t code = 0;       // the nibble being decoded
};

// Advances predictor and step index by state->code (0 to 15). A step index above 88 (a block
// whose byte 3 is not 0) is brought back to 88 first; the predictor saturates at 16 bits.
void adpcm_decoder_step(AdpcmState* state);

// Decodes one 256-byte block into 1,010 bytes at `output`. The first sample is the block's
// predictor. Returns 0.
int adpcm_decode_block(const uint8_t* block, uint8_t* output);

}  // namespace lumo482
