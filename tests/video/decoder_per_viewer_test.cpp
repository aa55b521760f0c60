// Every viewer decodes with a decoder of its own: two viewers' frames are decoded at the same
// time, and a frame without quantisation tables uses its own camera's last ones.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/viewer_state.h"
#include "jpeg_test_support.h"
#include "platform/threads.h"
#include "video/jpeg_decoder.h"
#include "video/jpeg_decoder_testing.h"

namespace lumo482 {
namespace {

using namespace testing_support;

constexpr uint32_t kCapacity = 720 * 576 * 3;

class DecoderPerViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto& v : viewers) jpeg_decoder_setup(v.get());
    }
    void TearDown() override {
        jpeg_decoder_set_pause_observer(nullptr, nullptr);
        for (auto& v : viewers) {
            v->stop_flag = 1;
            jpeg_decoder_setup(v.get());
        }
    }
    Bytes decode(int viewer, const Bytes& jpeg, int pause_ms = 0) {
        Bytes out(kCapacity, 0x55);
        uint8_t* rows[1] = {out.data()};
        EXPECT_EQ(jpeg_decode_frame(viewers[viewer].get(), jpeg.data(), uint32_t(jpeg.size()), rows,
                                    kCapacity, pause_ms),
                  0);
        return out;
    }
    std::unique_ptr<ViewerState> viewers[2] = {make_viewer_state(), make_viewer_state()};
};

// Both frames meet in their mid-frame pause: each waits there (up to 5 s) for the other. Were the
// viewers decoding in single file, the first would wait out its time alone.
std::atomic<int> g_in_pause{0};
std::atomic<int> g_met{0};  // frames that saw the other in its pause
void wait_for_the_other(void*, int, int) {
    g_in_pause.fetch_add(1);
    const uint32_t start = tick_count();
    while (g_in_pause.load() < 2 && tick_count() - start < 5000) sleep_ms(1);
    if (g_in_pause.load() >= 2) g_met.fetch_add(1);
}

TEST_F(DecoderPerViewer, TwoViewersDecodeAtTheSameTime) {
    const Bytes first = read_file(std::string(LUMO482_TEST_DATA) + "/photos/desk_640x480_420.jpg");
    const Bytes second =
        read_file(std::string(LUMO482_TEST_DATA) + "/photos/board_704x480_420.jpg");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const Bytes want_first = decode(0, first), want_second = decode(1, second);

    g_in_pause = 0;
    g_met = 0;
    jpeg_decoder_set_pause_observer(wait_for_the_other, nullptr);
    Bytes got_first, got_second;
    std::thread a([&] { got_first = decode(0, first, 1); });
    std::thread b([&] { got_second = decode(1, second, 1); });
    a.join();
    b.join();
    EXPECT_EQ(g_met.load(), 2) << "one viewer's frame waited for the other's";
    EXPECT_TRUE(got_first == want_first);
    EXPECT_TRUE(got_second == want_second);
}

TEST_F(DecoderPerViewer, FrameWithoutTablesUsesItsOwnViewersLastTables) {
    // Two cameras at different qualities; the first camera then sends a frame without DQT.
    const TestPicture picture = tj_decode_picture(
        read_file(std::string(LUMO482_TEST_DATA) + "/photos/desk_320x240_420.jpg"));
    const Bytes fine = tj_encode(picture, TJSAMP_420, 95);
    const Bytes coarse = tj_encode(picture, TJSAMP_420, 20);
    Segments without = split(fine);
    drop_segments(without, 0xDB);
    const Bytes fine_without_tables = join(without);

    const Bytes want = decode(0, fine);
    decode(1, coarse);  // the other camera's frame, decoded last
    EXPECT_TRUE(decode(0, fine_without_tables) == want)
        << "the frame without tables was decoded with another camera's tables";
    // The other viewer, whose last tables are the coarse ones, shows the difference is seen.
    EXPECT_FALSE(decode(1, fine_without_tables) == want);
}

TEST_F(DecoderPerViewer, StoppedViewerHasNoDecoder) {
    const Bytes jpeg = read_file(std::string(LUMO482_TEST_DATA) + "/photos/desk_320x240_420.jpg");
    viewers[1]->stop_flag = 1;
    jpeg_decoder_setup(viewers[1].get());
    EXPECT_EQ(viewers[1]->jpeg_decoder, nullptr);
    Bytes out(kCapacity, 0x55);
    uint8_t* rows[1] = {out.data()};
    EXPECT_EQ(
        jpeg_decode_frame(viewers[1].get(), jpeg.data(), uint32_t(jpeg.size()), rows, kCapacity, 0),
        -1);
    EXPECT_TRUE(decode(0, jpeg) != Bytes(kCapacity, 0x55)) << "the other viewer still decodes";
}

}  // namespace
}  // namespace lumo482
