#include "camsim/ima_adpcm_encoder.h"

#include <cmath>

// The published tables, the same for both directions of the code.
#include "audio/adpcm_decoder.h"

namespace camsim {
namespace {

constexpr double kRate = 11025.0;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

uint8_t ImaAdpcmEncoder::encode_sample(int16_t sample) {
    const int step = lumo482::kAdpcmStepTable[index_];
    int difference = int(sample) - predictor_;
    uint8_t code = 0;
    if (difference < 0) {
        code = 8;
        difference = -difference;
    }
    // Quantise the difference to three bits of step, tracking what a decoder will rebuild.
    int rebuilt = step >> 3;
    if (difference >= step) {
        code |= 4;
        difference -= step;
        rebuilt += step;
    }
    if (difference >= step >> 1) {
        code |= 2;
        difference -= step >> 1;
        rebuilt += step >> 1;
    }
    if (difference >= step >> 2) {
        code |= 1;
        rebuilt += step >> 2;
    }
    predictor_ += (code & 8) ? -rebuilt : rebuilt;
    if (predictor_ > 32767) predictor_ = 32767;
    if (predictor_ < -32768) predictor_ = -32768;
    index_ += lumo482::kAdpcmIndexTable[code];
    if (index_ < 0) index_ = 0;
    if (index_ > 88) index_ = 88;
    return code;
}

void ImaAdpcmEncoder::encode_block(const int16_t* samples, uint8_t* block) {
    predictor_ = samples[0];
    block[0] = uint8_t(uint16_t(samples[0]) & 0xFF);
    block[1] = uint8_t(uint16_t(samples[0]) >> 8);
    block[2] = uint8_t(index_);
    block[3] = 0;
    for (size_t i = 0; i < (kImaSamplesPerBlock - 1) / 2; ++i) {
        const uint8_t low = encode_sample(samples[1 + 2 * i]);
        const uint8_t high = encode_sample(samples[2 + 2 * i]);
        block[4 + i] = uint8_t(low | high << 4);
    }
}

int16_t test_signal_sample(uint64_t n) {
    // A four-second cycle: the pitch glides from 300 Hz up to 2,400 Hz and back, in four
    // syllables a second (a raised-cosine envelope with a short gap between them).
    const double cycle = 4.0;
    const double t = std::fmod(double(n) / kRate, cycle);
    const double half = cycle / 2;
    const double low = 300.0, high = 2400.0;
    // Phase of a log glide, integrated so the tone has no clicks: f(t) = low * r^(t/half).
    const double r = high / low;
    const double k = std::log(r) / half;
    double phase;
    if (t < half) {
        phase = low * (std::exp(k * t) - 1) / k;
    } else {
        const double up = low * (r - 1) / k;
        const double u = t - half;
        phase = up + high * (1 - std::exp(-k * u)) / k;
    }
    const double syllable = std::fmod(t * 4.0, 1.0);
    const double envelope = syllable < 0.85 ? 0.5 - 0.5 * std::cos(2 * kPi * syllable / 0.85) : 0.0;
    return int16_t(std::lround(12000.0 * envelope * std::sin(2 * kPi * phase)));
}

}  // namespace camsim
