// Automatic white balance: measurement, the fade over 33 frames, the reset, and the shared state
// under several decode threads.
#include <gtest/gtest.h>

#include <thread>

#include "adjust_test_picture.h"
#include "video/picture_adjustments.h"

namespace lumo482 {
namespace {

using test::Bgr;
using test::TestPicture;

class WhiteBalance : public ::testing::Test {
  protected:
    // The fade is process-wide: every case starts from the reset that "awb" 0 holds.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() { auto_white_balance(nullptr, 0, 0, 0); }
};

// Grey objects of many brightnesses seen through a cast: red x1.25, blue x0.8.
TestPicture cast_picture() {
    TestPicture pic(64, 48);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const int32_t grey = 40 + (x + 2 * y) % 100;
            pic.set(x, y, {uint8_t(grey * 4 / 5), uint8_t(grey), uint8_t(grey * 5 / 4)});
        }
    return pic;
}

struct Ratios {
    double blue, red;  // mean B / G and R / G
};
Ratios ratios(const TestPicture& pic) {
    double b = 0, g = 0, r = 0;
    for (int32_t y = 0; y < pic.height(); ++y)
        for (int32_t x = 0; x < pic.width(); ++x) {
            const Bgr c = pic.at(x, y);
            b += c.b;
            g += c.g;
            r += c.r;
        }
    return {b / g, r / g};
}

TEST_F(WhiteBalance, CorrectsACastOverItsFadeAndMeasuresAgain) {
    const TestPicture camera = cast_picture();
    Ratios previous = ratios(camera);
    ASSERT_NEAR(previous.blue, 0.8, 0.01);
    ASSERT_NEAR(previous.red, 1.25, 0.01);
    for (int32_t frame = 0; frame <= 40; ++frame) {
        TestPicture pic(camera);
        auto_white_balance(pic.rows(), pic.width(), pic.height(), 50);
        const Ratios now = ratios(pic);
        const WhiteBalanceState state = white_balance_state();
        if (frame == 0) {
            // The first frame measures and starts the fade from neutral gains.
            EXPECT_TRUE(pic.same_pixels(camera));
            EXPECT_EQ(state.target_b,
                      161);  // G / B of the samples, x128 (the rounded-down blue makes it 161)
            EXPECT_EQ(state.target_r, 102);
        } else if (frame <= 32) {
            // Every frame of the fade moves closer to grey.
            EXPECT_GE(now.blue, previous.blue) << frame;
            EXPECT_LE(now.red, previous.red) << frame;
        }
        if (frame == 32) {
            // Fully corrected; blue and green lifted rather than red lowered.
            EXPECT_NEAR(now.blue, 1.0, 0.03);
            EXPECT_NEAR(now.red, 1.0, 0.03);
            EXPECT_EQ(state.step, 0);
            EXPECT_EQ(state.base_b, 161);
            EXPECT_EQ(state.measure, 1);
        }
        if (frame == 33) {
            // A new measurement of the same camera picture keeps the correction.
            EXPECT_EQ(state.step, 1);
            EXPECT_EQ(state.measure, 0);
            EXPECT_NEAR(now.blue, 1.0, 0.03);
            EXPECT_NEAR(now.red, 1.0, 0.03);
        }
        previous = now;
    }
    EXPECT_GT(ratios(camera).red - previous.red, 0.2);
}

TEST_F(WhiteBalance, GreyPicturesGiveNoSamplesAndKeepTheGains) {
    TestPicture grey(64, 48);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const auto v = static_cast<uint8_t>(1 + (x * 3 + y) % 250);
            grey.set(x, y, {v, v, v});
        }
    for (int32_t frame = 0; frame < 40; ++frame) {
        TestPicture pic(grey);
        auto_white_balance(pic.rows(), pic.width(), pic.height(), 50);
        ASSERT_TRUE(pic.same_pixels(grey)) << frame;
    }
    const WhiteBalanceState state = white_balance_state();
    EXPECT_EQ(state.base_b, 128);
    EXPECT_EQ(state.base_r, 128);
    EXPECT_EQ(state.target_b, 128);
    EXPECT_EQ(state.target_r, 128);
}

TEST_F(WhiteBalance, StrengthZeroOrBelowResetsAndLeavesThePicture) {
    for (int32_t off : {0, -4}) {
        const TestPicture camera = cast_picture();
        for (int32_t frame = 0; frame < 20; ++frame) {
            TestPicture pic(camera);
            auto_white_balance(pic.rows(), pic.width(), pic.height(), 50);
        }
        ASSERT_NE(white_balance_state().step, 0);
        TestPicture pic(camera);
        auto_white_balance(pic.rows(), pic.width(), pic.height(), off);
        EXPECT_TRUE(pic.same_pixels(camera)) << off;
        const WhiteBalanceState state = white_balance_state();
        EXPECT_EQ(state.step, 0);
        EXPECT_EQ(state.measure, 0);
        EXPECT_EQ(state.started, 0);
        EXPECT_EQ(state.base_b, 128);
        EXPECT_EQ(state.base_r, 128);
        EXPECT_EQ(state.target_b, 128);
        EXPECT_EQ(state.target_r, 128);
        // Turned on again, it measures at once and starts from neutral gains.
        TestPicture first(camera);
        auto_white_balance(first.rows(), first.width(), first.height(), 50);
        EXPECT_TRUE(first.same_pixels(camera));
        EXPECT_EQ(white_balance_state().target_b, 161);
    }
}

TEST_F(WhiteBalance, ExtremeCastDrivesNoGainToZero) {
    // Green far below blue and red: the measured gains reach zero (or below, at strength 100),
    // which must neither divide by zero nor wrap the tables.
    TestPicture camera(64, 64);
    camera.fill({255, 3, 10});
    for (int32_t strength : {50, 100}) {
        reset();
        for (int32_t frame = 0; frame < 40; ++frame) {
            TestPicture pic(camera);
            auto_white_balance(pic.rows(), pic.width(), pic.height(), strength);
            const Bgr c = pic.at(10, 10);
            // Gains never go below 1/128, so no channel grows past its input through a wrap.
            ASSERT_LE(c.r, 10) << "strength " << strength << " frame " << frame;
        }
        EXPECT_LE(white_balance_state().target_b, 0);
    }
}

TEST_F(WhiteBalance, ViewersShareOneFadeSafely) {
    const TestPicture camera = cast_picture();
    std::vector<std::thread> viewers;
    for (int32_t v = 0; v < 3; ++v)
        viewers.emplace_back([&camera] {
            for (int32_t frame = 0; frame < 60; ++frame) {
                TestPicture pic(camera);
                auto_white_balance(pic.rows(), pic.width(), pic.height(), 50);
                sharpen_picture(pic.rows(), pic.width(), pic.height(), 80);
            }
        });
    for (auto& t : viewers) t.join();
    const WhiteBalanceState state = white_balance_state();
    // 180 frames of one fade: five full cycles and 15 frames into the sixth.
    EXPECT_EQ(state.step, 180 % 33);
    EXPECT_EQ(state.base_b, 161);
    EXPECT_EQ(state.base_r, 102);
}

}  // namespace
}  // namespace lumo482
