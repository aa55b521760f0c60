/*
 * Reads a fixed-layout overlay record: four 34-byte text entries from offset 0, then four 10-byte
 * boxes from offset 136. Each entry is picked by index and decoded into a small struct. Alongside
 * this sit the colour lookup and the content filter for texts of kind 0.
 */
#include "video/overlay_record.h"

#include <algorithm>
#include <cstring>

namespace lumo482 {

OverlayText overlay_text(const uint8_t* overlay, int index) {
    const uint8_t* entry = overlay + 34 * index;
    // The record's limits are 30 bytes and 4 lines; larger values are held to them so a text never
    // reads into the next entry.
    return OverlayText{std::min<int>(entry[0], kOverlayTextMax),
                       std::min<int>(entry[1], kOverlayLineMax), entry[2], entry[3], entry + 4};
}

OverlayBox overlay_box(const uint8_t* overlay, int index) {
    // Boxes start right after the four text entries (4 * 34 = 136), and each coordinate is a
    // little-endian 16-bit value, so box 1's x0 sits at bytes 148 and 149.
    const uint8_t* box = overlay + 136 + 10 * index;
    auto le16 = [](const uint8_t* p) { return p[0] | p[1] << 8; };
    return OverlayBox{box[0] != 0,   box[1],        le16(box + 2),
                      le16(box + 4), le16(box + 6), le16(box + 8)};
}

uint32_t overlay_colour(int colour_index) {
    static constexpr uint32_t kColours[7] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                             0xFFFFFF, 0x000000, 0xFFFF00};
    return colour_index >= 0 && colour_index <= 6 ? kColours[colour_index] : kKeepTextColour;
}

bool kind0_text_shown(const char* text, const std::atomic<uint8_t> show_flags[6]) {
    // The checks run in this order, so a text that matches more than one follows the first flag
    // that matches: a text holding both "MD" and an "E" follows the E flag.
    if (std::strstr(text, "LAN")) return show_flags[kShowLanText] != 0;
    if (std::strchr(text, 'E')) return show_flags[kShowEText] != 0;
    if (std::strstr(text, "MD")) return show_flags[kShowMdText] != 0;
    return true;
}

}  // namespace lumo482
