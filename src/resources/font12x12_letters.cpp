/*
 * Builds the five glyphs of the 12 x 12 face during compilation from ASCII drawings and maps
 * lower-case letters to them. glyph turns each drawing into twelve row masks. font12x12_glyph
 * hands back a pointer to one of those constant results, or null.
 */
#include "resources/font12x12_letters.h"

namespace lumo482 {
namespace {

// Each '#' at column c sets bit 11 - c (0x800 >> c), and any other character leaves the bit clear.
// For example, ".##...##...." gives 0x400 | 0x200 | 0x20 | 0x10 = 0x630. The top four bits of a
// row always stay 0.
constexpr Glyph12x12 glyph(const char* const (&art)[12]) {
    Glyph12x12 g{};
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c)
            if (art[r][c] == '#') g.rows[r] = static_cast<uint16_t>(g.rows[r] | (0x800 >> c));
    return g;
}

// Row 0 is the top of the cell. The p and y drawings ink their bottom rows as descenders.
constexpr const char* kE[12] = {"............", "............", "............", "..#####.....",
                                ".##...##....", ".##...##....", ".#######....", ".##.........",
                                ".##....#....", "..#####.....", "............", "............"};
constexpr const char* kM[12] = {"............", "............", "............", "##.##..##...",
                                "###.###.##..", "##..##..##..", "##..##..##..", "##..##..##..",
                                "##..##..##..", "##..##..##..", "............", "............"};
constexpr const char* kP[12] = {"............", "............", "............", "##.####.....",
                                ".###..##....", ".##...##....", ".##...##....", ".##...##....",
                                ".###..##....", ".##.###.....", ".##.........", "####........"};
constexpr const char* kT[12] = {"............", "....#.......", "...##.......", "######......",
                                "..##........", "..##........", "..##........", "..##........",
                                "..##..#.....", "...###......", "............", "............"};
constexpr const char* kY[12] = {"............", "............", "............", "###..###....",
                                ".##...#.....", "..##.#......", "..##.#......", "...##.......",
                                "...##.......", "...#........", "..#.........", "###........."};

// glyph is constexpr and these are constexpr variables, so the masks are fixed at compile time and
// cost nothing at run time.
constexpr Glyph12x12 kGlyphE = glyph(kE), kGlyphM = glyph(kM), kGlyphP = glyph(kP),
                     kGlyphT = glyph(kT), kGlyphY = glyph(kY);

}  // namespace

// Matching is case-sensitive: 'E', a space or any letter other than e, m, p, t and y returns null.
const Glyph12x12* font12x12_glyph(char c) {
    switch (c) {
        case 'e':
            return &kGlyphE;
        case 'm':
            return &kGlyphM;
        case 'p':
            return &kGlyphP;
        case 't':
            return &kGlyphT;
        case 'y':
            return &kGlyphY;
        default:
            return nullptr;
    }
}

}  // namespace lumo482
