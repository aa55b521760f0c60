// The camera's overlay record carried with each frame: four text entries and four boxes that the
// painting draws over the picture.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumo482 {

inline constexpr int kOverlayTextCount = 4;
inline constexpr int kOverlayBoxCount = 4;
inline constexpr int kOverlayTextMax = 30;  // bytes of text in an entry
inline constexpr int kOverlayLineMax = 4;   // line feeds before a text
inline constexpr uint32_t kKeepTextColour = 0xFFFFFFFFu;

struct OverlayText {
    int length;  // 0 = no text; bound to 30
    int line;    // line feeds before the text; bound to 4
    int kind;    // 0 top left (filtered), 1 top right, 2 centred, other: not shown
    int colour_index;
    const uint8_t* bytes;
};

struct OverlayBox {
    bool present;
    int colour_index;
    int x0, y0, x1, y1;
};

OverlayText overlay_text(const uint8_t* overlay, int index);
OverlayBox overlay_box(const uint8_t* overlay, int index);

// The COLORREF (0x00BBGGRR) of a colour index 0..6; kKeepTextColour for any other index.
uint32_t overlay_colour(int colour_index);

// The six show flags, by their bit in the ShowText value.
enum ShowFlag {
    kShowRightText = 0,
    kShowLanText = 1,
    kShowEText = 2,
    kShowMdText = 3,
    kShowStatusLine = 4,
    kTextOutline = 5,
};

// Whether a text of kind 0 passes the content filter: "LAN" texts follow the LAN flag, else texts
// with an "E" follow the E flag, else "MD" texts follow the MD flag; any other text shows.
bool kind0_text_shown(const char* text, const std::atomic<uint8_t> show_flags[6]);

}  // namespace lumo482
