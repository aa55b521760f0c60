#include "video/jpeg_decoder.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/simd.h"
#include "platform/threads.h"
#include "resources/jpeg_standard_tables.h"
#include "video/jpeg_decoder_testing.h"
#include "video/jpeg_stages.h"

namespace lumo482 {
namespace {

constexpr int kMaxRows = 576;  // entries of a viewer's row_table

// Lookahead width of the Huffman tables: 11 bits hold every DC code and the AC codes that carry
// nearly all symbols of camera frames, with the value bits of most; 8 KB per table keeps the
// four in L1 (12 bits would not). Longer AC codes (up to 16 bits) take the bit-by-bit path.
constexpr int kLookBits = 11;
// Look-up entry of a symbol whose code and at least the first of its value bits (its sign) lie
// within the lookahead: what the block loop needs is in the entry, so a coefficient costs one
// look-up and no branch on the kind of symbol.
//   bits 0-5    the bits the symbol takes with its value bits (code length + size)
//   bit 6       end of block
//   bit 7       the end-of-block code follows within the lookahead (a block's last coefficient,
//               or its DC value, and its end take one look-up: most blocks of camera frames
//               have no more than two coefficients besides DC)
//   bits 8-12   the zero run + 1: how far the position moves
//   bits 13-16  with bit 7, the length of that end-of-block code; else how many value bits lie
//               past the lookahead (the tail, entry_value)
//   bits 20-31  the value less its tail, signed (EXTEND done)
// Entries with kLongSymbol set are resolved from the bits first (long_symbol_entry): bits 0-5
// hold the code length (0 when the code is longer than the lookahead), bits 24-31 the symbol.
constexpr uint32_t kEndOfBlock = 1u << 6;
constexpr uint32_t kThenEndOfBlock = 1u << 7;
constexpr uint32_t kLongSymbol = 1u << 19;  // bits 17-18 stay clear for entry_value
constexpr uint32_t kNoCode = kLongSymbol;   // resolved: no code within the table's longest length
// Entries the block loop takes out of its straight path.
constexpr uint32_t kSpecialEntry = kEndOfBlock | kThenEndOfBlock | kLongSymbol;

// The entry of a symbol (DC: a size 0 to 11; AC: run and size) of code length len, of whose
// value bits the first `known` (at least one when size > 0) are `high`; the others are its tail.
constexpr uint32_t make_entry(int len, int sym, bool ac, int known, uint32_t high) {
    const int size = sym & 15;
    const int run = ac ? sym >> 4 : 0;
    const int tail = size - known;
    int32_t value = 0;
    if (size) {
        value = int32_t(high << tail);
        if (!(high >> (known - 1))) value -= (1 << size) - 1;  // a negative value
    }
    return uint32_t(len + size) | (ac && sym == 0 ? kEndOfBlock : 0) | uint32_t(run + 1) << 8 |
           uint32_t(tail) << 13 | uint32_t(value) << 20;
}

constexpr uint32_t make_long_entry(int len, int sym) {
    return kLongSymbol | uint32_t(len) | uint32_t(sym) << 24;
}

// The fields of an entry.
__attribute__((always_inline)) inline int entry_bits(uint32_t e) {
    return int(e & 63);
}
__attribute__((always_inline)) inline int entry_step(uint32_t e) {
    return int(e >> 8) & 31;
}
__attribute__((always_inline)) inline int entry_eob_bits(uint32_t e) {
    return int(e >> 13) & 15;
}
// The value of a symbol whose entry e was looked up in acc (its code at the top): the entry's
// part and the tail bits that follow the lookahead. The shift by 63 - tail, taken from the
// complement of bits 13-18 (17 and 18 clear), leaves nothing of a bit kept clear when there is
// no tail. Not for entries with bit 7, whose bits 13-16 mean something else.
__attribute__((always_inline)) inline int32_t entry_value(uint64_t acc, uint32_t e) {
    const uint64_t after = (acc << kLookBits) >> 1;
    return (int32_t(e) >> 20) + int32_t(after >> (~(e >> 13) & 63));
}
__attribute__((always_inline)) inline int32_t entry_value_no_tail(uint32_t e) {
    return int32_t(e) >> 20;
}

// Second look-up of an AC table, by the same bits: when the symbol of the first look-up is a
// plain coefficient and another one follows it within the lookahead, both are taken in one step
// (the next look-up waits on the one before, and no longer on each symbol). Bits 0-4 the bits
// both take, bits 5-8 the run + 1 of the second (0: there is no second, and bits 0-4 are those
// of the first alone), bits 9-15 its value, signed.
using PairEntry = uint16_t;
constexpr uint32_t kTailBits = 15u << 13;  // the first has a tail: it stays alone

struct HuffTable {
    uint32_t look[1 << kLookBits];
    PairEntry pairs[1 << kLookBits];  // AC tables
    int32_t maxcode[17];              // by code length; -1 where the length has no codes
    int32_t valoff[17];               // VALPTR - MINCODE
    uint8_t vals[256];
    int max_len;
    bool ac;
};

void build_huff_table(HuffTable& t, const uint8_t* bits, const uint8_t* vals, int count, bool ac) {
    std::memset(&t, 0, sizeof t);
    for (uint32_t& e : t.look) e = make_long_entry(0, 0);  // codes longer than the lookahead
    std::memcpy(t.vals, vals, size_t(count));
    t.ac = ac;
    int code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        t.maxcode[len] = -1;
        if (bits[len - 1]) {
            t.valoff[len] = k - code;
            for (int i = 0; i < bits[len - 1]; ++i, ++code, ++k) {
                if (len > kLookBits) continue;
                const int spare = kLookBits - len;
                const int size = vals[k] & 15;
                const int known = size < spare ? size : spare;
                for (int fill = 0; fill < (1 << spare); ++fill)
                    t.look[(code << spare) | fill] =
                        size && !known ? make_long_entry(len, vals[k])
                                       : make_entry(len, vals[k], ac, known,
                                                    uint32_t(fill >> (spare - known)));
            }
            t.maxcode[len] = code - 1;
            t.max_len = len;
        }
        code <<= 1;
    }
}

// The pair entries of an AC table whose look-up entries are complete.
void build_pairs(HuffTable& t) {
    constexpr int kMask = (1 << kLookBits) - 1;
    for (int index = 0; index <= kMask; ++index) {
        const uint32_t e = t.look[index];
        const int first = entry_bits(e);
        PairEntry pair = PairEntry(first);
        if (e & kSpecialEntry) {
            pair = 0;  // never used
        } else if (!(e & kTailBits)) {
            // The second symbol's code starts where the first ends; its entry does not depend
            // on the bits past the lookahead when it ends inside it.
            const uint32_t e2 = t.look[(index << first) & kMask];
            const int32_t value = entry_value_no_tail(e2);
            if (!(e2 & (kSpecialEntry | kTailBits)) && first + entry_bits(e2) <= kLookBits &&
                entry_step(e2) < 16 && value >= -64 && value <= 63)
                pair = PairEntry((first + entry_bits(e2)) | entry_step(e2) << 5 |
                                 (uint32_t(value) & 0x7F) << 9);
        }
        t.pairs[index] = pair;
    }
}

// Marks the entries of t (a DC or an AC table) after whose symbol the end-of-block code of the
// AC table (ac_bits, ac_vals) follows within the lookahead.
void mark_end_of_block(HuffTable& t, const uint8_t* ac_bits, const uint8_t* ac_vals) {
    int eob_code = -1, eob_len = 0;  // the code of symbol 0x00
    for (int len = 1, c = 0, i = 0; len <= 16 && eob_code < 0; ++len, c <<= 1)
        for (int n = 0; n < ac_bits[len - 1]; ++n, ++c, ++i)
            if (ac_vals[i] == 0x00) eob_code = c, eob_len = len;
    if (eob_code < 0) return;
    for (uint32_t& e : t.look) {
        const int total = entry_bits(e);
        if ((e & (kLongSymbol | kEndOfBlock)) || total + eob_len > kLookBits) continue;
        const int index = int(&e - t.look);
        const int next = (index >> (kLookBits - total - eob_len)) & ((1 << eob_len) - 1);
        // no tail here, as the symbol ends inside the lookahead: bits 13-16 take the length
        if (next == eob_code) e |= kThenEndOfBlock | uint32_t(eob_len) << 13;
    }
}

// Pixels of an MCU row that are transformed before their colours are converted: four MCUs, whole
// steps of the colour kernels, few enough that the transform results stay in L1 until then.
constexpr int kChunkWidth = 64;

// The scan is read through a window of it with the stuffing taken out: a 0xFF byte is kept and
// the byte after it dropped, whatever it is (markers inside the scan are not looked for). Past
// the end of the data the window holds zeros. An MCU takes at most 6 x (22 + 63 x 26) bits,
// 1,245 bytes, and the window is topped up before an MCU that could reach its end, so the
// reads inside an MCU need no check.
constexpr int kScanWindow = 8192;
constexpr int kMcuMaxBytes = 1245 + 8 + 27;  // and the 8 the refill loads, with room to spare

struct alignas(32) WorkingBlocks {
    int16_t coef[6][64];  // natural order; [0] is the low 16 bits of the DC value
    int32_t dc[6];
    int kind[6];  // JpegBlockKind
    // Transform results of a chunk of an MCU row, chroma at its own resolution. Between MCUs
    // of different chunks nothing here is live.
    alignas(32) int32_t luma[16][kChunkWidth];
    alignas(32) int32_t cb[8][kChunkWidth / 2];
    alignas(32) int32_t cr[8][kChunkWidth / 2];
    uint8_t scan[kScanWindow + 8];  // the scan without its stuffing, BitReader
};

// What every viewer's decoder reads and nothing writes once built: the built-in Huffman tables,
// the transform's prescale and constants, and the stage kernels of this processor.
struct SharedTables {
    int32_t reference_count = 0;  // viewers counted in; under g_setup_mutex
    uint8_t use_mmx = 0;
    bool huffman_built = false;
    HuffTable dc_luma, dc_chroma, ac_luma, ac_chroma;
    int32_t idct_prescale[64] = {};
    int32_t idct_constants[4] = {};
    // Chosen when the first viewer is counted in; a test hook may change it between frames.
    std::atomic<JpegKernels> kernel_id{JpegKernels::scalar};
    std::atomic<const JpegStageKernels*> kernels{&kJpegScalarKernels};
    bool scan_bmi2 = false;  // the entropy decoding may use BMI2 shifts
    std::atomic<JpegPauseObserver> pause_observer{nullptr};
    std::atomic<void*> pause_context{nullptr};
};

SharedTables g_shared;
std::mutex g_setup_mutex;  // Start and Stop of different viewers may run on different threads

}  // namespace

// One viewer's decoder: the quantisation tables its camera sent last (a frame without DQT
// segments decodes with them) and the working blocks of the frame in progress. Viewers never
// share one, so they decode at the same time and one camera's tables never reach another's
// pictures.
struct JpegDecoder {
    int32_t quant_luma[64] = {};
    int32_t quant_chroma[64] = {};
    WorkingBlocks blocks;
};

namespace {

void compute_prescale(int32_t* out) {
    // Cosines in single precision, the rest in double.
    double a[8];
    a[0] = double(float(std::cos(M_PI / 4)));
    for (int k = 1; k < 8; ++k) a[k] = double(float(std::cos(k * M_PI / 16)));
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) out[u * 8 + v] = int32_t(256.0 / (16.0 * a[u] * a[v]));
}

bool cpu_has_mmx() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("mmx");
#else
    return false;
#endif
}

const JpegStageKernels* kernels_for(JpegKernels k) {
    switch (k) {
        case JpegKernels::simd_avx512:
            return &kJpegSimdAvx512Kernels;
        case JpegKernels::simd_avx2:
            return &kJpegSimdAvx2Kernels;
        case JpegKernels::simd_portable:
            return &kJpegSimdPortableKernels;
        case JpegKernels::scalar:
            break;
    }
    return &kJpegScalarKernels;
}

// The stage form: the processor, unless LUMO482_JPEG_FORM names one ("scalar" or "simd"; the two
// differ in arithmetic). The SIMD form's table follows the process's SIMD level: AVX-512 or AVX2
// kernels, or the portable model they equal.
JpegKernels choose_kernels(bool use_mmx) {
    bool simd = use_mmx;
    if (const char* form = std::getenv("LUMO482_JPEG_FORM")) {
        if (std::strcmp(form, "scalar") == 0) simd = false;
        if (std::strcmp(form, "simd") == 0) simd = true;
    }
    if (!simd) return JpegKernels::scalar;
    switch (simd_level()) {
        case SimdLevel::avx512:
            return JpegKernels::simd_avx512;
        case SimdLevel::avx2:
            return JpegKernels::simd_avx2;
        case SimdLevel::none:
            break;
    }
    return JpegKernels::simd_portable;
}

void build_shared_tables(SharedTables& s) {
    s.use_mmx = cpu_has_mmx() ? 1 : 0;
    if (!s.huffman_built) {
        build_huff_table(s.dc_luma, kDcLumaBits, kDcVals, 12, false);
        build_huff_table(s.dc_chroma, kDcChromaBits, kDcVals, 12, false);
        build_huff_table(s.ac_luma, kAcLumaBits, kAcLumaVals, 162, true);
        build_huff_table(s.ac_chroma, kAcChromaBits, kAcChromaVals, 162, true);
        mark_end_of_block(s.dc_luma, kAcLumaBits, kAcLumaVals);
        mark_end_of_block(s.ac_luma, kAcLumaBits, kAcLumaVals);
        mark_end_of_block(s.dc_chroma, kAcChromaBits, kAcChromaVals);
        mark_end_of_block(s.ac_chroma, kAcChromaBits, kAcChromaVals);
        build_pairs(s.ac_luma);
        build_pairs(s.ac_chroma);
        s.huffman_built = true;
    }
    compute_prescale(s.idct_prescale);
    s.idct_constants[0] = kIdctC4;
    s.idct_constants[1] = kIdctC2p6;
    s.idct_constants[2] = kIdctC2m6;
    s.idct_constants[3] = kIdctC6;
    const JpegKernels chosen = choose_kernels(s.use_mmx);
#if defined(__x86_64__) || defined(__i386__)
    s.scan_bmi2 = __builtin_cpu_supports("bmi2");
#endif
    s.kernel_id = chosen;
    s.kernels = kernels_for(chosen);
}

// ---- headers -----------------------------------------------------------------------------

struct FrameHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    bool is420 = false;
    uint32_t scan_start = 0;  // first byte of the entropy-coded data
};

void load_quant(int32_t* table, const uint8_t* zigzag_values) {
    for (int k = 0; k < 64; ++k) table[kZigzag[k]] = zigzag_values[k];
}

inline uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

bool parse_headers(const uint8_t* d, uint32_t length, JpegDecoder& s, FrameHeader& h) {
    bool have_frame = false;
    uint32_t i = 0;
    for (;;) {
        if (length < 4 || i > length - 4) return false;
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t marker = d[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8) {  // SOI
            i += 2;
            continue;
        }
        const uint32_t seg_len = be16(d + i + 2);
        const uint64_t seg_end = uint64_t(i) + 2 + seg_len;
        if (seg_end > length) return false;
        if (marker == 0xDB) {  // DQT: one or two 8-bit tables, nothing else
            if (seg_len == 67) {
                const uint8_t pq_tq = d[i + 4];
                if (pq_tq == 0)
                    load_quant(s.quant_luma, d + i + 5);
                else if (pq_tq == 1)
                    load_quant(s.quant_chroma, d + i + 5);
                else
                    return false;
            } else if (seg_len == 132) {
                load_quant(s.quant_luma, d + i + 5);
                load_quant(s.quant_chroma, d + i + 5 + 65);
            } else {
                return false;
            }
        } else if (marker == 0xC0) {         // SOF0
            if (seg_len < 17) return false;  // the component bytes must lie in the segment
            h.height = be16(d + i + 5);
            h.width = be16(d + i + 7);
            const uint8_t luma_hv = d[i + 11];
            if (luma_hv == 0x22)
                h.is420 = true;
            else if (luma_hv == 0x21)
                h.is420 = false;
            else
                return false;
            if (d[i + 14] != 0x11 || d[i + 17] != 0x11) return false;
            have_frame = true;
        } else if (marker == 0xDA) {        // SOS: the scan follows the segment
            if (!have_frame) return false;  // no dimensions to decode into
            h.scan_start = uint32_t(seg_end);
            return true;
        }
        // DHT, DRI, APPn, COM and every other segment: skipped. The built-in tables are used.
        i = uint32_t(seg_end);
    }
}

// ---- entropy-coded data ------------------------------------------------------------------

// Bits are taken from the high end of acc; count of them are real data (or the zeros past its
// end). Every symbol refills the buffer to 56 bits or more, so a look-up always finds the 27
// bits the longest symbol takes with its value. The refill loads 8 bytes and keeps the whole
// ones that fit, without a branch; the bits below count may hold the start of the next byte,
// which the next refill puts there again. A block that used bits past the end of the data has
// failed for want of data, and leaves the reader exhausted, as every later read would fail too.
struct BitReader {
    const uint8_t* next;  // the window byte the next refill starts at
    uint64_t acc;
    uint64_t count;  // 0 to 63
    bool exhausted;
    uint8_t* window;            // kScanWindow + 8 bytes
    const uint8_t* window_end;  // what the window holds ends here
    uint64_t window_bits;       // bits of the data before window[0]
    uint64_t data_bits;         // bits of the whole data once its end is in the window
    const uint8_t* data;        // the scan
    uint32_t data_pos, data_end;
};

__attribute__((always_inline)) inline void refill(BitReader& b) {
    uint64_t v;
    std::memcpy(&v, b.next, 8);
    b.acc |= __builtin_bswap64(v) >> b.count;
    b.next += (b.count ^ 63) >> 3;  // the whole bytes that fitted: (63 - count) / 8
    b.count |= 56;
}

// Moves what is left of the window to its start and fills the rest from the scan.
__attribute__((noinline)) void top_up(BitReader& b) {
    const size_t keep = size_t(b.window_end - b.next);
    std::memmove(b.window, b.next, keep);
    b.window_bits += uint64_t(b.next - b.window) * 8;
    b.next = b.window;
    uint8_t* out = b.window + keep;
    uint8_t* const limit = b.window + kScanWindow;
    while (out < limit && b.data_pos < b.data_end) {
        const uint8_t* from = b.data + b.data_pos;
        const size_t room = size_t(limit - out), left = b.data_end - b.data_pos;
        const size_t n = room < left ? room : left;
        const void* ff = std::memchr(from, 0xFF, n);
        const size_t take = ff ? size_t(static_cast<const uint8_t*>(ff) - from) + 1 : n;
        std::memcpy(out, from, take);
        out += take;
        b.data_pos += uint32_t(take) + (ff ? 1 : 0);  // and the byte after a 0xFF is dropped
    }
    if (b.data_pos >= b.data_end) {
        if (b.data_bits == ~0ull) b.data_bits = b.window_bits + uint64_t(out - b.window) * 8;
        std::memset(out, 0, size_t(limit + 8 - out));
        out = limit;
    }
    b.window_end = out;
}

__attribute__((always_inline)) inline void consume(BitReader& b, int n) {
    b.acc <<= n;
    b.count -= n;
}

// True when the bits taken so far reach past the end of the data.
__attribute__((always_inline)) inline bool past_end(const BitReader& b) {
    return b.window_bits + uint64_t(b.next - b.window) * 8 - b.count > b.data_bits;
}

// The entry of a kLongSymbol look-up e, resolved from the bits at the top of acc: its code (found
// bit length by bit length when longer than the lookahead) and value bits. kNoCode when no code
// matched within the table's longest length.
__attribute__((noinline)) uint32_t long_symbol_entry(uint64_t acc, uint32_t e, const HuffTable& t) {
    int len = entry_bits(e);
    int sym = int(e >> 24);
    if (len == 0) {
        const uint32_t peek = uint32_t(acc >> 48);
        for (len = kLookBits + 1;; ++len) {
            if (len > t.max_len) return kNoCode;
            const int32_t code = int32_t(peek >> (16 - len));
            if (code <= t.maxcode[len]) {
                sym = t.vals[(t.valoff[len] + code) & 0xFF];
                break;
            }
        }
    }
    const int size = sym & 15;
    return make_entry(len, sym, t.ac, size, size ? uint32_t((acc << len) >> (64 - size)) : 0);
}

// Look-up of the next symbol into e, and the refill. False when no code matched: the bits a
// bit-by-bit decoder would have read before giving up are consumed.
__attribute__((always_inline)) inline bool next_entry(BitReader& b, const HuffTable& t,
                                                      uint32_t& e) {
    e = t.look[b.acc >> (64 - kLookBits)];
    refill(b);  // off the path from one look-up to the next
    if (__builtin_expect(e & kLongSymbol, 0)) {
        e = long_symbol_entry(b.acc, e, t);
        if (e == kNoCode) {
            consume(b, t.max_len);
            return false;
        }
    }
    return true;
}

// The value of an entry that may have bit 7 (whose bits 13-16 are then no tail).
__attribute__((always_inline)) inline int32_t any_entry_value(uint64_t acc, uint32_t e) {
    return entry_value(acc, e & kThenEndOfBlock ? e & ~(15u << 13) : e);
}

// kZigzagAfter[k]: the natural position of zigzag position k - 1, as the block loop holds one
// past the position it writes. Past the block (a run too long, which fails the block) it
// gives position 63: the failed MCU's blocks are cleared whole.
constexpr int kZigzagAfterSize = 64 + 16;  // a step moves up to 16 positions
struct ZigzagAfter {
    uint8_t at[kZigzagAfterSize];
};
constexpr ZigzagAfter make_zigzag_after() {
    ZigzagAfter z{};
    for (int k = 1; k < kZigzagAfterSize; ++k) z.at[k] = k <= 64 ? kZigzag[k - 1] : 63;
    return z;
}
constexpr ZigzagAfter kZigzagAfter = make_zigzag_after();

// Zeroes the first `rows` rows of 8 coefficients. Plain stores: a library memset of a block
// costs more than the rest of a typical block's decoding.
__attribute__((always_inline)) inline void clear_coef_rows(int16_t* coef, int rows) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < rows; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(coef + 8 * r), zero);
#else
    std::memset(coef, 0, size_t(rows) * 8 * sizeof(int16_t));
#endif
}

// Puts a block's coefficients back to zero after its transform, by what its decoding could have
// written (kind tells how far it got), so that the next block starts from zeros without
// clearing all 64.
__attribute__((always_inline)) inline void clear_used_coefs(int16_t* coef, int kind) {
    switch (kind) {
        case kBlockDcOnly:
            break;  // coefficient 0 is always written
        case kBlockFirstOrder:
            coef[1] = 0;
            coef[8] = 0;
            break;
        case kBlockLowFreq:
            clear_coef_rows(coef, 4);
            break;
        default:
            clear_coef_rows(coef, 8);
    }
}

// One block into coef, which holds zeros on entry (every block is put back to zero after use,
// clear_used_coefs, and a failed MCU clears all of its blocks). False when the block failed; the
// predictor keeps what the DC step gave it.
__attribute__((always_inline)) inline bool decode_block(BitReader& b, const HuffTable& dct,
                                                        const HuffTable& act, int32_t& pred,
                                                        int16_t* coef, int32_t& dc, int& kind) {
    uint32_t e;
    if (!next_entry(b, dct, e)) return false;
    const int32_t diff = any_entry_value(b.acc, e);
    consume(b, entry_bits(e));
    pred = wadd(pred, diff);
    dc = pred;
    coef[0] = int16_t(pred);
    if (e & kThenEndOfBlock) {  // no AC coefficient
        consume(b, entry_eob_bits(e));
        kind = kBlockDcOnly;
        return true;
    }

    // The straight path takes one coefficient whose code lies in the lookahead, or two (pairs);
    // the last of the block, long codes and the end of block leave it.
    intptr_t k = 1;  // one past the last position written
    for (;;) {
        const uint64_t index = b.acc >> (64 - kLookBits);
        e = act.look[index];
        const uint32_t pair = act.pairs[index];
        refill(b);
        if (__builtin_expect(e & kSpecialEntry, 0)) {
            if (e & kLongSymbol) {
                e = long_symbol_entry(b.acc, e, act);
                if (e == kNoCode) {
                    consume(b, act.max_len);
                    return false;
                }
            }
            const int32_t value = any_entry_value(b.acc, e);
            consume(b, entry_bits(e));
            if (e & kEndOfBlock) break;
            k += entry_step(e);
            coef[kZigzagAfter.at[k]] = int16_t(value);
            // The end of block that follows; after position 63 there is none to read.
            if (e & kThenEndOfBlock) {
                if (k < 64) consume(b, entry_eob_bits(e));
                break;
            }
        } else {
            // One coefficient, or two: without a second the pair entry moves the position by 0
            // and its store is overwritten by the first's.
            const int32_t value = entry_value(b.acc, e);
            const intptr_t first = k + entry_step(e);
            if (__builtin_expect(first >= 64, 0)) {  // the block ends with the first
                consume(b, entry_bits(e));
                coef[kZigzagAfter.at[first]] = int16_t(value);
                k = first;
                break;
            }
            consume(b, int(pair & 31));
            k = first + ((pair >> 5) & 15);
            coef[kZigzagAfter.at[k]] = int16_t(int16_t(pair) >> 9);
            coef[kZigzagAfter.at[first]] = int16_t(value);
        }
        if (k >= 64) break;
    }
    // A run (ZRL: 15 zeros and a zero value) must end inside the block.
    if (k > 64) return false;
    // k is one past the last coefficient written
    kind = k == 1 ? kBlockDcOnly : k <= 3 ? kBlockFirstOrder : k <= 10 ? kBlockLowFreq : kBlockFull;
    return true;
}

// The blocks of one MCU in stream order. The reader is copied into locals so that the bit
// buffer stays in registers.
__attribute__((always_inline)) inline bool decode_mcu(BitReader& io, const SharedTables& s,
                                                      WorkingBlocks& wb, int32_t* pred,
                                                      int luma_blocks) {
    if (io.window_end - io.next < kMcuMaxBytes) top_up(io);
    BitReader b = io;
    refill(b);  // after a failed MCU row fewer bits than a symbol needs may remain
    bool ok = true;
    for (int i = 0; i < luma_blocks && ok; ++i)
        ok = decode_block(b, s.dc_luma, s.ac_luma, pred[0], wb.coef[i], wb.dc[i], wb.kind[i]);
    for (int c = 1; c <= 2 && ok; ++c) {
        const int i = luma_blocks + c - 1;
        ok = decode_block(b, s.dc_chroma, s.ac_chroma, pred[c], wb.coef[i], wb.dc[i], wb.kind[i]);
    }
    if (past_end(b)) {  // bits were used that the data did not have
        b.exhausted = true;
        ok = false;
    }
    io = b;
    return ok;
}

// The pause sits between MCU rows, where nothing in the working blocks is live.
void pause_frame(int y, int pause_ms) {
    if (JpegPauseObserver observer = g_shared.pause_observer.load(std::memory_order_acquire))
        return observer(g_shared.pause_context.load(std::memory_order_acquire), y, pause_ms);
    sleep_ms(pause_ms > 0 ? uint32_t(pause_ms) : 0);
}

// Converts the colours of the chunk's picture rows (rows_here of them, from the one at row_top)
// straight into the picture, `pixels` of them from its left edge.
__attribute__((always_inline)) inline void convert_chunk(const JpegStageKernels& kern,
                                                         const WorkingBlocks& wb, bool is420,
                                                         int rows_here, uint8_t* left,
                                                         ptrdiff_t stride, int pixels) {
    if (is420) {
        for (int r = 0; r < rows_here; r += 2) {
            const bool pair = r + 1 < rows_here;
            kern.color_rows(wb.luma[r], pair ? wb.luma[r + 1] : nullptr, wb.cb[r / 2], wb.cr[r / 2],
                            left - r * stride, pair ? left - (r + 1) * stride : nullptr, pixels);
        }
    } else {
        for (int r = 0; r < rows_here; ++r)
            kern.color_rows(wb.luma[r], nullptr, wb.cb[r], wb.cr[r], left - r * stride, nullptr,
                            pixels);
    }
}

// The scan: MCU rows top to bottom. Each MCU is decoded and transformed into the chunk; when the
// chunk is full (or the row ends) its colours are converted into the picture. A failed MCU ends
// its row: what was decoded before it is converted. Compiled twice, the second time with
// BMI2 (shifts by a register without the count register), and chosen once with the processor.
__attribute__((always_inline)) inline void decode_scan(JpegDecoder& decoder, const FrameHeader& h,
                                                       const uint8_t* data, uint32_t length,
                                                       uint8_t* base, const int32_t* qp_luma,
                                                       const int32_t* qp_chroma, int pause_ms) {
    const SharedTables& s = g_shared;
    WorkingBlocks& wb = decoder.blocks;
    const JpegStageKernels& kern = *s.kernels.load(std::memory_order_relaxed);
    const int width = int(h.width), height = int(h.height);
    const bool is420 = h.is420;
    const int mcu_h = is420 ? 16 : 8;
    const int luma_blocks = is420 ? 4 : 2;
    const int block_count = luma_blocks + 2;
    const ptrdiff_t stride = ptrdiff_t(width) * 3;
    // Where each block of an MCU lands in the chunk, from the MCU's left edge.
    int32_t* const targets[6] = {wb.luma[0],
                                 wb.luma[0] + 8,
                                 is420 ? wb.luma[8] : wb.cb[0],
                                 is420 ? wb.luma[8] + 8 : wb.cr[0],
                                 wb.cb[0],
                                 wb.cr[0]};

    BitReader b{wb.scan, 0, 0, false, wb.scan, wb.scan, 0, ~0ull, data, h.scan_start, length};
    int32_t pred[3] = {0, 0, 0};
    bool paused = false;
    for (int y = 0; y < height; y += mcu_h) {
        if (!paused && y >= height / 2) {
            paused = true;
            pause_frame(y, pause_ms);
        }
        if (b.exhausted) continue;
        const int rows_here = height - y < mcu_h ? height - y : mcu_h;
        uint8_t* const row_top = base + ptrdiff_t(height - 1 - y) * stride;
        int x = 0;
        for (; x < width; x += 16) {
            if (!decode_mcu(b, s, wb, pred, luma_blocks)) {
                // the rest of this MCU row keeps its old pixels
                for (int i = 0; i < block_count; ++i) clear_coef_rows(wb.coef[i], 8);
                if (const int done = x & (kChunkWidth - 16))  // MCUs of the chunk before it
                    convert_chunk(kern, wb, is420, rows_here, row_top + ptrdiff_t(x - done) * 3,
                                  stride, done);
                break;
            }
            const int at = x & (kChunkWidth - 16);
            // The picture rows this MCU will be converted into were last written two frames
            // ago and have left the cache: fetch them while the blocks are transformed, so
            // the conversion's stores do not each wait for their line.
            for (int r = 0; r < rows_here; ++r)
                __builtin_prefetch(row_top - r * stride + ptrdiff_t(x) * 3, 1, 3);
            // Blocks in pairs of one table (Y0 Y1, Y2 Y3, Cb Cr), together where the kernels
            // can, unless both are short: a pair costs about what one whole block does.
            for (int i = 0; i < block_count; i += 2) {
                const bool chroma = i >= luma_blocks;
                const int32_t* qp = chroma ? qp_chroma : qp_luma;
                int32_t* const out_a = targets[i] + (chroma ? at / 2 : at);
                int32_t* const out_b = targets[i + 1] + (chroma ? at / 2 : at);
                const ptrdiff_t out_stride = chroma ? kChunkWidth / 2 : kChunkWidth;
                if (kern.idct_pair &&
                    wb.kind[i] + wb.kind[i + 1] >= kBlockLowFreq + kBlockLowFreq) {
                    kern.idct_pair(wb.coef[i], wb.coef[i + 1], qp, out_a, out_b, out_stride);
                } else {
                    kern.idct(wb.coef[i], wb.dc[i], wb.kind[i], qp, out_a, out_stride);
                    kern.idct(wb.coef[i + 1], wb.dc[i + 1], wb.kind[i + 1], qp, out_b, out_stride);
                }
                clear_used_coefs(wb.coef[i], wb.kind[i]);
                clear_used_coefs(wb.coef[i + 1], wb.kind[i + 1]);
            }
            if (at == kChunkWidth - 16 || x + 16 >= width) {
                const int left = x - at;
                convert_chunk(kern, wb, is420, rows_here, row_top + ptrdiff_t(left) * 3, stride,
                              width - left < kChunkWidth ? width - left : kChunkWidth);
            }
        }
    }
}

void decode_scan_plain(JpegDecoder& decoder, const FrameHeader& h, const uint8_t* data,
                       uint32_t length, uint8_t* base, const int32_t* qp_luma,
                       const int32_t* qp_chroma, int pause_ms) {
    decode_scan(decoder, h, data, length, base, qp_luma, qp_chroma, pause_ms);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("bmi2"))) void decode_scan_bmi2(JpegDecoder& decoder, const FrameHeader& h,
                                                      const uint8_t* data, uint32_t length,
                                                      uint8_t* base, const int32_t* qp_luma,
                                                      const int32_t* qp_chroma, int pause_ms) {
    decode_scan(decoder, h, data, length, base, qp_luma, qp_chroma, pause_ms);
}
#else
constexpr auto decode_scan_bmi2 = decode_scan_plain;
#endif

}  // namespace

// ---- interface ---------------------------------------------------------------------------

void jpeg_decoder_setup(ViewerState* state) {
    std::lock_guard<std::mutex> lock(g_setup_mutex);
    if (!state->stop_flag) {
        if (state->row_table) return;  // this viewer is already counted in
        state->row_table = new uint8_t*[kMaxRows]();
        state->jpeg_decoder = new JpegDecoder();
        if (g_shared.reference_count++ == 0) build_shared_tables(g_shared);
    } else {
        if (!state->row_table) return;  // not counted in
        delete[] state->row_table;
        state->row_table = nullptr;
        delete state->jpeg_decoder;
        state->jpeg_decoder = nullptr;
        --g_shared.reference_count;
    }
}

int jpeg_decode_frame(ViewerState* state, const uint8_t* data, uint32_t length,
                      uint8_t* const* rows, uint32_t capacity, int pause_ms) {
    JpegDecoder* decoder = state ? state->jpeg_decoder : nullptr;
    if (!decoder || !data || !rows || !rows[0]) return -1;
    FrameHeader h;
    if (!parse_headers(data, length, *decoder, h)) return -1;
    if (h.height > kMaxRows) return -1;
    if (uint64_t(h.width) * h.height * 3 > capacity) return -1;

    alignas(32) int32_t qp_luma[64], qp_chroma[64];
    for (int k = 0; k < 64; ++k) {
        qp_luma[k] = wmul(decoder->quant_luma[k], g_shared.idct_prescale[k]);
        qp_chroma[k] = wmul(decoder->quant_chroma[k], g_shared.idct_prescale[k]);
    }

    (g_shared.scan_bmi2 ? decode_scan_bmi2 : decode_scan_plain)(*decoder, h, data, length, rows[0],
                                                                qp_luma, qp_chroma, pause_ms);
    return 0;
}

// ---- test hooks --------------------------------------------------------------------------

bool jpeg_cpu_has_avx2() {
    return cpu_has_avx2();
}

bool jpeg_cpu_has_avx512() {
    return cpu_has_avx512();
}

JpegKernels jpeg_decoder_kernels() {
    return g_shared.kernel_id;
}

bool jpeg_decoder_force_kernels(JpegKernels kernels) {
    if (kernels == JpegKernels::simd_avx2 && !jpeg_cpu_has_avx2()) return false;
    if (kernels == JpegKernels::simd_avx512 && !jpeg_cpu_has_avx512()) return false;
    g_shared.kernel_id = kernels;
    g_shared.kernels = kernels_for(kernels);
    return true;
}

void jpeg_decoder_set_pause_observer(JpegPauseObserver observer, void* context) {
    g_shared.pause_context.store(context, std::memory_order_release);
    g_shared.pause_observer.store(observer, std::memory_order_release);
}

const int32_t* jpeg_idct_prescale() {
    return g_shared.idct_prescale;
}

void jpeg_test_idct(JpegKernels kernels, const int16_t coef[64], int32_t dc,
                    const int32_t quant[64], int32_t out[64]) {
    int32_t prescale[64];
    alignas(32) int32_t qp[64], result[64];  // the kernels take 32-byte aligned tables and blocks
    compute_prescale(prescale);
    alignas(32) int16_t c[64];
    int last = 0;  // zigzag position of the last nonzero AC coefficient
    for (int k = 0; k < 64; ++k) {
        qp[k] = wmul(quant[k], prescale[k]);
        c[k] = coef[k];
        if (k && coef[kZigzag[k]]) last = k;
    }
    const int kind = last == 0   ? kBlockDcOnly
                     : last <= 2 ? kBlockFirstOrder
                     : last <= 9 ? kBlockLowFreq
                                 : kBlockFull;
    c[0] = int16_t(dc);
    if (kernels == JpegKernels::simd_avx512 && !jpeg_cpu_has_avx512())
        kernels = JpegKernels::simd_portable;
    if (kernels == JpegKernels::simd_avx2 && !jpeg_cpu_has_avx2())
        kernels = JpegKernels::simd_portable;
    kernels_for(kernels)->idct(c, dc, kind, qp, result, 8);
    for (int k = 0; k < 64; ++k) out[k] = wadd(result[k], kLevel);
}

void jpeg_test_idct_pair(JpegKernels kernels, const int16_t coef[2][64], const int32_t quant[64],
                         int32_t out[2][64]) {
    int32_t prescale[64];
    // The blocks side by side, as luma blocks lie in the decoder's chunk.
    alignas(32) int32_t qp[64], result[8][16];
    alignas(32) int16_t c[2][64];
    compute_prescale(prescale);
    for (int k = 0; k < 64; ++k) {
        qp[k] = wmul(quant[k], prescale[k]);
        c[0][k] = coef[0][k];
        c[1][k] = coef[1][k];
    }
    if (kernels == JpegKernels::simd_avx512 && !jpeg_cpu_has_avx512())
        kernels = JpegKernels::simd_portable;
    if (kernels == JpegKernels::simd_avx2 && !jpeg_cpu_has_avx2())
        kernels = JpegKernels::simd_portable;
    const JpegStageKernels& kern = *kernels_for(kernels);
    if (kern.idct_pair) {
        kern.idct_pair(c[0], c[1], qp, result[0], result[0] + 8, 16);
    } else {
        kern.idct(c[0], c[0][0], kBlockFull, qp, result[0], 16);
        kern.idct(c[1], c[1][0], kBlockFull, qp, result[0] + 8, 16);
    }
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 64; ++k) out[b][k] = wadd(result[k / 8][8 * b + k % 8], kLevel);
}

}  // namespace lumo482
