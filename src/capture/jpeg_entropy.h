// Inside the JPEG encoder: the bit writer and the Huffman coding of one unit, shared by the
// encoder and its tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "capture/jpeg_transform.h"

namespace lumo482::jpeg_detail {

// Code and length per symbol; length 0 = the symbol has no code.
struct HuffmanCodes {
    uint16_t code[256];
    uint8_t length[256];
    uint32_t packed[256];  // code << 8 | length: one load on the hot path
};

// Bit writer with byte stuffing done as the bytes leave the accumulator (the same bytes as
// stuffing a finished stream afterwards). Bits are kept right-aligned in a 64-bit accumulator;
// whole 32-bit words leave it. Every write is checked against the end of the buffer.
struct BitWriter {
    uint8_t* pos;
    uint8_t* end;
    uint64_t acc = 0;
    int bits = 0;
    bool overflow = false;

    void put_byte(uint8_t b) {
        if (end - pos < (b == 0xFF ? 2 : 1)) {
            overflow = true;
            return;
        }
        *pos++ = b;
        if (b == 0xFF) *pos++ = 0;
    }

    void flush_word() {
        bits -= 32;
        const uint32_t word = static_cast<uint32_t>(acc >> bits);
        // A byte equal to FF is a zero byte of ~word.
        const uint32_t inverted = ~word;
        const bool has_ff = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
        if (!has_ff && end - pos >= 4) {
            const uint32_t big_endian = __builtin_bswap32(word);
            std::memcpy(pos, &big_endian, 4);
            pos += 4;
            return;
        }
        put_byte(static_cast<uint8_t>(word >> 24));
        put_byte(static_cast<uint8_t>(word >> 16));
        put_byte(static_cast<uint8_t>(word >> 8));
        put_byte(static_cast<uint8_t>(word));
    }

    // count <= 32.
    void put(uint32_t value, int count) {
        acc = (acc << count) | (value & ((uint64_t{1} << count) - 1));
        bits += count;
        if (bits >= 32) flush_word();
    }

    // Pads the last byte with 1-bits when bits are pending.
    void finish() {
        while (bits >= 8) {
            bits -= 8;
            put_byte(static_cast<uint8_t>(acc >> bits));
        }
        if (bits > 0) {
            const int pad = 8 - bits;
            put_byte(static_cast<uint8_t>((acc << pad) | ((1u << pad) - 1)));
            bits = 0;
        }
    }
};

inline int bit_count(uint32_t magnitude) {
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

// The writer's state held in locals while a unit is coded (so it stays in registers): a full
// 64-bit accumulator leaves as eight bytes at once; a word holding an FF byte, or one near the end
// of the buffer, goes through the checked writer byte by byte.
struct FastBits {
    BitWriter& writer;
    uint64_t acc;
    int free;  // bits still free in acc

    explicit FastBits(BitWriter& w) : writer(w), acc(w.acc), free(64 - w.bits) {}
    void store() {
        writer.acc = acc;
        writer.bits = 64 - free;
        while (writer.bits >= 32) writer.flush_word();
    }

    void emit(uint64_t word) {
        const uint64_t inverted = ~word;
        const bool has_ff =
            ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
        if (__builtin_expect(!has_ff && writer.end - writer.pos >= 8, 1)) {
            const uint64_t big_endian = __builtin_bswap64(word);
            std::memcpy(writer.pos, &big_endian, 8);
            writer.pos += 8;
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8)
            writer.put_byte(static_cast<uint8_t>(word >> shift));
    }

    // value holds no bits above count; 0 < count <= 32.
    __attribute__((always_inline)) void put(uint32_t value, int count) {
        free -= count;
        if (__builtin_expect(free >= 0, 1)) {
            acc = (acc << count) | value;
            return;
        }
        const int spill = -free;  // bits of value that do not fit any more
        acc = count - spill ? (acc << (count - spill)) | (value >> spill) : acc;
        emit(acc);
        acc = value;  // its bits above `spill` leave acc before the next word is emitted
        free += 64;
    }
};

// AC values with a code: size category up to 10. Per value its size (bits 16..) and its value
// bits (v, or v - 1 when negative, in size bits).
inline constexpr int kAcLimit = 1023;
inline constexpr struct AcValueTable {
    uint32_t entry[2 * kAcLimit + 1];
} kAcValues = [] {
    AcValueTable t{};
    for (int v = -kAcLimit; v <= kAcLimit; ++v) {
        const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
        const int size = magnitude ? 32 - __builtin_clz(magnitude) : 0;
        const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
        t.entry[v + kAcLimit] = static_cast<uint32_t>(size) << 16 | bits;
    }
    return t;
}();

// One block, coefficients in zigzag order, `nonzero` their mask. Returns false when a value has
// no code: DC sizes above 11 and AC sizes above 10 (every run/size pair up to size 10 has a code
// in these tables).
__attribute__((always_inline)) inline bool encode_block(FastBits& w, const int16_t* block,
                                                        uint64_t nonzero, int& predictor,
                                                        const HuffmanCodes& dc,
                                                        const HuffmanCodes& ac) {
    const int diff = block[0] - predictor;
    predictor = block[0];
    const int s = bit_count(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    if (__builtin_expect(s > 11, 0)) return false;
    const uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff);
    w.put((static_cast<uint32_t>(dc.code[s]) << s) | (extra & ((1u << s) - 1)), dc.length[s] + s);

    nonzero &= ~uint64_t{1};
    int last = 0;
    while (nonzero) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        last = k;
        while (__builtin_expect(run >= 16, 0)) {
            w.put(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        // Sizes are looked up for the few non-zero values rather than worked out for all 64.
        const int v = block[k];
        if (__builtin_expect(static_cast<unsigned>(v + kAcLimit) > 2 * kAcLimit, 0)) return false;
        const uint32_t coded = kAcValues.entry[v + kAcLimit];
        const int size = static_cast<int>(coded >> 16);
        const uint32_t bits = coded & 0xFFFF;
        const int symbol = run * 16 + size;
        const uint32_t entry = ac.packed[symbol];
        w.put(((entry >> 8) << size) | bits, static_cast<int>(entry & 0xFF) + size);
    }
    if (last < 63) w.put(ac.code[0x00], ac.length[0x00]);
    return true;
}

// Codes Y1, Y2 (luminance tables, predictor[0]), Cb (predictor[1]), Cr (predictor[2]). False when
// a value has no code in the tables.
bool code_mcu(BitWriter& w, const McuCoefficients& mcu, int predictor[3]);

}  // namespace lumo482::jpeg_detail
