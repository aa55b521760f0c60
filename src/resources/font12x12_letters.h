// A small 12 x 12 bitmap face holding only the letters the viewer draws into pictures it makes
// itself (the placeholder's "empty").
#pragma once

#include <cstdint>

namespace lumo482 {

inline constexpr int kFont12x12Size = 12;
inline constexpr int kFont12x12Advance = 10;

// Row r of a glyph: bit 11 is column 0, bit 0 column 11.
struct Glyph12x12 {
    uint16_t rows[kFont12x12Size];
};

// Null for a character the face does not hold.
const Glyph12x12* font12x12_glyph(char c);

}  // namespace lumo482
