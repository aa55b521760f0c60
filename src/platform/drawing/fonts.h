// The two built-in faces: a System-like 8x16 face for window and control texts, and the 12x12 face
// the placeholder picture is lettered with. Both are expanded from one 5x8 drawing of printable
// ASCII (rows 0-6 above the baseline, row 7 below it).
#pragma once

#include "platform/drawing/bitmap_font.h"

namespace lumo482 {

const BitmapFont& system_font();   // 8 x 16, bold strokes, ascent 14
const BitmapFont& fixed12_font();  // 12 x 12, ascent 11

// A character outside ASCII that has a drawing two cells wide (16 rows of 16 pixels, for the
// 8 x 16 face), or nullptr. Texts measure such a character as two cells in either face.
const uint16_t* wide_glyph(uint32_t code_point);

}  // namespace lumo482
