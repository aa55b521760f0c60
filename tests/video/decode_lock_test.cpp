// Viewers share one decoder under the decode lock. A frame's pause lets the lock go, so a second
// viewer's frame is decoded during the first one's pause, and both pictures come out whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/viewer_state.h"
#include "jpeg_test_support.h"
#include "video/jpeg_decoder.h"

namespace lumo482 {
namespace {

using testing_support::Bytes;
using testing_support::read_file;

std::vector<uint8_t*> rows_of(std::vector<uint8_t>& pixels, int width, int height) {
    std::vector<uint8_t*> rows(height);
    for (int i = 0; i < height; ++i) rows[i] = pixels.data() + size_t(i) * width * 3;
    return rows;
}

TEST(DecodeLock, SecondViewerDecodesDuringTheFirstOnesPause) {
    auto viewer = make_viewer_state();
    jpeg_decoder_setup(viewer.get());
    const Bytes first = read_file(std::string(LUMO482_TEST_DATA) + "/photos/desk_640x480_420.jpg");
    const Bytes second = read_file(std::string(LUMO482_TEST_DATA) + "/photos/desk_320x240_420.jpg");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    // The pictures as decoded one after the other.
    std::vector<uint8_t> want_first(640 * 480 * 3), want_second(320 * 240 * 3);
    ASSERT_EQ(
        jpeg_decode_frame(first.data(), uint32_t(first.size()),
                          rows_of(want_first, 640, 480).data(), uint32_t(want_first.size()), 0),
        0);
    ASSERT_EQ(
        jpeg_decode_frame(second.data(), uint32_t(second.size()),
                          rows_of(want_second, 320, 240).data(), uint32_t(want_second.size()), 0),
        0);

    CriticalSection decode_lock;
    std::vector<uint8_t> got_first(want_first.size()), got_second(want_second.size());
    std::atomic<bool> first_done{false}, second_done_first{false};
    std::thread paused([&] {
        CriticalSectionGuard guard(decode_lock);
        jpeg_decode_frame_unlocking(&decode_lock, first.data(), uint32_t(first.size()),
                                    rows_of(got_first, 640, 480).data(), uint32_t(got_first.size()),
                                    400);
        first_done = true;
    });
    sleep_ms(100);  // the first frame is in its pause by now
    {
        CriticalSectionGuard guard(decode_lock);
        jpeg_decode_frame(second.data(), uint32_t(second.size()),
                          rows_of(got_second, 320, 240).data(), uint32_t(got_second.size()), 0);
        second_done_first = !first_done;
    }
    paused.join();
    EXPECT_TRUE(second_done_first) << "the second frame waited through the first one's pause";
    EXPECT_EQ(got_first, want_first);
    EXPECT_EQ(got_second, want_second);
    viewer->stop_flag = 1;
    jpeg_decoder_setup(viewer.get());
}

}  // namespace
}  // namespace lumo482
