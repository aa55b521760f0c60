#include "core/viewer_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace lumo482 {
namespace {

bool all_zero(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Buffers without an initialiser read zero in a new record, as they did when the whole record was
// value-initialised, and the construction defaults are set.
TEST(ViewerStateRecord, NewRecordReadsZeroWithItsDefaults) {
    for (int round = 0; round < 3; ++round) {  // a record made after another was freed too
        std::unique_ptr<ViewerState> state = make_viewer_state();
        for (const PictureBuffer& picture : state->pictures) {
            EXPECT_TRUE(all_zero(picture.pixels, sizeof picture.pixels));
            EXPECT_TRUE(all_zero(picture.overlay, sizeof picture.overlay));
            EXPECT_EQ(picture.picture_header.width, 0);
        }
        EXPECT_TRUE(all_zero(state->flip_buffer, sizeof state->flip_buffer));
        for (const FrameSlot& slot : state->frame_slots)
            EXPECT_TRUE(all_zero(slot.bytes, sizeof slot.bytes));
        EXPECT_TRUE(all_zero(state->displayed_frame_jpeg, sizeof state->displayed_frame_jpeg));
        EXPECT_EQ(state->camera_port, 80);
        EXPECT_EQ(state->audio_port, 1500);
        EXPECT_STREQ(state->cookie, "XtfhSuslzr44124");
        // Scribble over a buffer: the next round's record must not show it.
        std::fill(std::begin(state->flip_buffer), std::end(state->flip_buffer), uint8_t{0x5A});
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
long resident_kib() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A record is some 7.7 MB of buffers that a viewer touches only as it uses them: making records,
// also after others were freed, must not make them resident (zero-filling them would).
TEST(ViewerStateRecord, NewRecordsCostNoMemoryUntilUsed) {
    if (resident_kib() < 0) GTEST_SKIP() << "no /proc/self/statm";
    { auto warm = make_viewer_state(); }  // a freed record first, as after a page reload
    const long before = resident_kib();
    std::vector<std::unique_ptr<ViewerState>> states;
    for (int i = 0; i < 8; ++i) states.push_back(make_viewer_state());
    const long grown = resident_kib() - before;
    // Eight zero-filled records would add some 60 MB; their initialised fields take a few pages.
    EXPECT_LT(grown, 8 * 1024) << "8 new records made " << grown << " KiB resident";
}
#endif

}  // namespace
}  // namespace lumo482
