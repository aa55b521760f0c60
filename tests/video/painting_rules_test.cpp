/*
 * Tests that pin the viewer's painting rules to worked values, each starting from a fresh viewer
 * state and setting only the fields the rule reads. Covered are the status line (status text plus
 * picture size and frame_info[2], or "permission deny" once stop_flag is set), the zoom source
 * rectangle in bottom-up rows, the motion-detection region command text, the drag-end correction,
 * the kind-0 overlay text filter and the limits applied to overlay record entries.
 */
#include "video/painting_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "video/overlay_record.h"

namespace lumo482 {
namespace {

TEST(StatusLine, AppendsSizeAndLengthOrSaysPermissionDeny) {
    auto state = make_viewer_state();
    set_status_text(state.get(), "fps=12");
    PictureBuffer& shown = state->pictures[0];
    char line[300];
    struct Case {
        int width, height;
        const char* expected;
    } cases[] = {{640, 480, "fps=12 640 480 23456"}, {160, 112, "fps=12 160 120 23456"}};
    for (const Case& c : cases) {
        shown.picture_header.width = c.width;
        shown.picture_header.height = c.height;
        // frame_info[2] is the third number on the line, the same in every case.
        shown.frame_info[2] = 23456;
        format_status_line(state.get(), line, sizeof line);
        EXPECT_STREQ(line, c.expected);
    }
    // Once stop_flag is set, the whole line is replaced, status text included.
    state->stop_flag = 1;
    format_status_line(state.get(), line, sizeof line);
    EXPECT_STREQ(line, "permission deny");
}

TEST(ZoomSource, WindowCoordinatesWithFieldPicturesHalved) {
    auto state = make_viewer_state();
    state->drag_start_x = 100;
    state->drag_start_y = 50;
    state->drag_end_x = 300;
    state->drag_end_y = 200;
    const Rect window{0, 0, 640, 480};
    BitmapInfoHeader& header = state->pictures[0].picture_header;
    header.width = 640;
    header.height = 480;
    // The window and picture are both 640x480, so drag coordinates map one to one; y is flipped to
    // bottom-up rows: 480 - 200 = 280.
    SourceRect source = zoom_source_rect(state.get(), window);
    EXPECT_EQ(source.x, 100);
    EXPECT_EQ(source.width, 200);
    EXPECT_EQ(source.y, 280) << "counted from the bottom row";
    EXPECT_EQ(source.height, 150);

    // Format 8 halves the vertical values: 280 / 2 = 140 and 150 / 2 = 75.
    state->picture_format = 8;
    header.width = 704;
    header.height = 480;
    source = zoom_source_rect(state.get(), window);
    EXPECT_EQ(source.y, 140);
    EXPECT_EQ(source.height, 75);
}

TEST(RegionCommand, FormatsSensitivityCoordinatesAndCredentials) {
    auto state = make_viewer_state();
    state->md_sensitivity[0] = 15;
    state->md_sensitivity[1] = 7;
    state->drag_start_x = 10;
    state->drag_start_y = 20;
    state->drag_end_x = 110;
    state->drag_end_y = 120;
    BitmapInfoHeader& header = state->pictures[0].picture_header;
    header.width = 704;
    header.height = 240;
    // Each command carries the region number, that region's sensitivity and the four drag
    // coordinates, all as four digits; region 2 has no sensitivity set here and sends 0000.
    char text[kCommandSlotSize];
    struct Case {
        int region;
        uint16_t format;
        const char* auth;
        const char* expected;
    } cases[] = {
        {0, 3, "", "kb730-md 0000 0015 0010 0020 0110 0120 \r\n\r\n"},
        {1, 3, "", "kb730-md 0001 0007 0010 0020 0110 0120 \r\n\r\n"},
        {2, 3, "", "kb730-md 0002 0000 0010 0020 0110 0120 \r\n\r\n"},
        {0, 8, "", "kb730-md 0000 0015 0005 0010 0055 0060 \r\n\r\n"},
        {0, 3, "QUJD", "kb730-md 0000 0015 0010 0020 0110 0120 Authorization: Basic QUJD \r\n\r\n"},
    };
    for (const Case& c : cases) {
        // With format 8 and width 704 the coordinates are halved (10, 20, 110, 120 become 5, 10,
        // 55, 60); a non-empty authorization adds a Basic header before the closing blank line.
        state->picture_format = c.format;
        copy_text(state->authorization, c.auth);
        ASSERT_TRUE(format_region_command(state.get(), c.region, text, sizeof text));
        EXPECT_STREQ(text, c.expected);
    }
    // A 320-wide picture of fields sends its coordinates unhalved; the longest credential fits.
    header.width = 320;
    state->picture_format = 8;
    // Only the first 39 characters are compared, which is where the unhalved coordinates end.
    copy_text(state->authorization, std::string(127, 'A').c_str());
    ASSERT_TRUE(format_region_command(state.get(), 0, text, sizeof text));
    EXPECT_EQ(std::string(text).substr(0, 39), "kb730-md 0000 0015 0010 0020 0110 0120 ");
}

TEST(DragEnd, CorrectedAgainstStartAndWindow) {
    struct Case {
        int end_x, end_y, want_x, want_y;
    } cases[] = {
        {50, 60, 50, 60},        // inside: unchanged
        {5, 60, 11, 60},         // left of the start: start + 1
        {50, 15, 50, 21},        // above the start
        {65535, 65535, 11, 21},  // wrapped past 60,000
        {700, 500, 640, 480},    // beyond the window: cut to its edges
    };
    for (const Case& c : cases) {
        auto state = make_viewer_state();
        state->drag_start_x = 10;
        state->drag_start_y = 20;
        state->drag_end_x = c.end_x;
        state->drag_end_y = c.end_y;
        // Start is 10,20: an end at or before the start on an axis becomes start + 1, 65535 counts
        // as wrapped and also becomes start + 1, and an end past the window is cut to its right
        // and bottom edges, 640 and 480.
        correct_drag_end(state.get(), Rect{0, 0, 640, 480});
        EXPECT_EQ(state->drag_end_x, c.want_x) << c.end_x;
        EXPECT_EQ(state->drag_end_y, c.want_y) << c.end_y;
    }
}

TEST(OverlayText, Kind0FilterFollowsTheShowFlags) {
    struct Case {
        const char* text;
        int flag;  // the flag that shows it, or -1 when always shown
    } cases[] = {{"LAN 1", kShowLanText},
                 {"EXT 1", kShowEText},
                 {"MD on", kShowMdText},
                 {"cam 1", -1},
                 {"LAN E MD", kShowLanText}};
    for (const Case& c : cases) {
        // All six flags start cleared, so only texts that are always shown pass the first check;
        // setting the case's flag must then show it.
        std::atomic<uint8_t> flags[6] = {};
        EXPECT_EQ(kind0_text_shown(c.text, flags), c.flag < 0) << c.text;
        if (c.flag >= 0) {
            flags[c.flag] = 1;
            EXPECT_TRUE(kind0_text_shown(c.text, flags)) << c.text;
        }
    }
}

TEST(OverlayRecord, EntriesAreBoundToTheRecordLimits) {
    uint8_t overlay[192] = {};
    overlay[34] = 200;  // entry 1: length beyond 30
    overlay[35] = 9;    // line beyond 4
    overlay[36] = 1;
    overlay[37] = 3;
    const OverlayText text = overlay_text(overlay, 1);
    EXPECT_EQ(text.length, 30);
    EXPECT_EQ(text.line, 4);
    EXPECT_EQ(text.bytes, overlay + 38);
    EXPECT_EQ(overlay_colour(3), 0x00FFFFu);
    // Bytes 148 and 149 hold x0 low byte first: 0x10 + 0x01 * 256 = 272.
    EXPECT_EQ(overlay_colour(7), kKeepTextColour);

    overlay[146] = 1;
    overlay[147] = 2;
    overlay[148] = 0x10;
    overlay[149] = 0x01;  // x0 = 272
    const OverlayBox box = overlay_box(overlay, 1);
    EXPECT_TRUE(box.present);
    EXPECT_EQ(box.x0, 272);
}

}  // namespace
}  // namespace lumo482
