// A fixed-pitch bitmap font: one cell of `cell_width` x `cell_height` pixels per character, rows of
// bits with the leftmost pixel in bit (cell_width - 1). The baseline lies `ascent` rows below the
// top of the cell.
#pragma once

#include <cstdint>

namespace lumo482 {

struct BitmapFont {
    int32_t cell_width;
    int32_t cell_height;
    int32_t ascent;
    // cell_height rows per character code 0..255; codes without a drawing show as a hollow box.
    const uint16_t* rows;

    const uint16_t* glyph(unsigned char code) const { return rows + code * cell_height; }
};

}  // namespace lumo482
