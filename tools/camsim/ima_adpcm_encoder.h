// camsim's own IMA ADPCM encoder (the published algorithm), for the sound the simulated camera
// sends: 256-byte mono blocks of 505 samples, the first sample in the block header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camsim {

inline constexpr size_t kImaBlockSize = 256;
inline constexpr size_t kImaSamplesPerBlock = 505;

class ImaAdpcmEncoder {
  public:
    // Encodes 505 samples into one block. The step index carries over from block to block, as a
    // continuous encoder's does.
    void encode_block(const int16_t* samples, uint8_t* block);
    int step_index() const { return index_; }

  private:
    uint8_t encode_sample(int16_t sample);
    int32_t predictor_ = 0;
    int index_ = 0;
};

// The simulated camera's test signal at 11,025 Hz: a rising and falling tone sweep in syllables,
// so a listener hears at once whether it plays right. Sample `n` of an endless signal.
int16_t test_signal_sample(uint64_t n);

}  // namespace camsim
