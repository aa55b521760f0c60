// The control's scripting members as a page's script reaches them: by name through the dispatch
// table, with the stores, cuts and read-only / write-only halves of each property.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "control/czr5.h"
#include "control/dispatch.h"
#include "control/lifecycle.h"
#include "net/request_forms.h"
#include "video/frame_decode_thread.h"
#include "video/jpeg_decoder.h"

namespace lumo482 {
namespace {

ScriptValue text_value(const std::string& text) {
    return ScriptValue{true, 0, text};
}
ScriptValue number_value(int64_t number) {
    return ScriptValue{false, number, {}};
}

ScriptValue get(CZR5& control, const char* name) {
    ScriptValue value;
    EXPECT_EQ(dispatch_invoke(&control, dispatch_id_of(name), InvokeKind::property_get, &value),
              kSOk)
        << name;
    return value;
}

void put(CZR5& control, const char* name, ScriptValue value) {
    EXPECT_EQ(dispatch_invoke(&control, dispatch_id_of(name), InvokeKind::property_put, &value),
              kSOk)
        << name;
}

TEST(Scripting, FreshControlReportsItsDefaults) {
    CZR5 control;
    EXPECT_EQ(get(control, "Port").number, 80);
    EXPECT_EQ(get(control, "AudioPort").number, 1500);
    EXPECT_EQ(get(control, "cookies").text, "XtfhSuslzr44124");
    EXPECT_EQ(get(control, "mdpc").number, 0);
    EXPECT_EQ(get(control, "video_on").number, 0);
    EXPECT_EQ(get(control, "audio_on").number, 0);
}

TEST(Scripting, PropertiesStoreCutAndIgnoreAsPublished) {
    CZR5 control;
    ViewerState* state = control.state();
    // Texts longer than their field keep their first characters.
    put(control, "cookies", text_value("01234567890123456789"));
    put(control, "webcamID", text_value("front-door-camera"));
    put(control, "IP", text_value(std::string(200, 'h')));
    put(control, "account", text_value("administrator-of-all"));
    EXPECT_STREQ(state->cookie, "012345678901234");
    EXPECT_STREQ(state->webcamID, "front-door-came");
    EXPECT_EQ(std::strlen(state->camera_host), 127u);
    EXPECT_STREQ(state->account, "administrator-o");

    put(control, "mdpc", number_value(1));
    put(control, "mdpc", number_value(7));  // neither 0 nor 1: unchanged
    EXPECT_EQ(state->mdpc, 'y');
    put(control, "ShowText", number_value(0x21));
    const uint8_t want[6] = {1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(state->show_flags[i], want[i]) << "flag " << i;
    put(control, "Port", text_value("65616"));  // wraps to the 16-bit 80
    EXPECT_EQ(get(control, "Port").number, 80);

    // Write-only halves give back what the caller passed in: an empty text or 0.
    put(control, "Authorization", text_value("secret"));
    put(control, "password", text_value("pw"));
    for (const char* name : {"Authorization", "password", "account"})
        EXPECT_EQ(get(control, name).text, "") << name;
    EXPECT_EQ(get(control, "ShowText").number, 0);
    EXPECT_STREQ(state->authorization, "secret");
}

// The size and users on line come from the picture on display, not from its frame's slot: the
// decode thread gives the slot back to the receiver right after the frame, and the receiver
// rewrites it with the next frame while the picture is still shown.
TEST(Scripting, FrameSizeComesFromTheFrameOnDisplay) {
    CZR5 control;
    ViewerState* state = control.state();
    jpeg_decoder_setup(state);
    reset_picture_buffers(state);
    // A frame larger than the picture buffers is refused: the picture before stays on display.
    struct Case {
        uint16_t width, height;
        int32_t reported_width, reported_height, reported_users;
    } cases[] = {{640, 480, 640, 480, 3},
                 {640, 240, 640, 480, 4},
                 {704, 240, 704, 240, 5},
                 {2000, 1500, 704, 240, 5}};
    EXPECT_EQ(get(control, "img_width").number, 0) << "no frame on display";
    DecodeContext context;
    uint8_t users = 3;
    for (const Case& c : cases) {
        // A frame with the 433-byte first segment whose overlay says `users` are on line.
        uint8_t* slot = state->frame_slots[3].bytes;
        std::memset(slot, 0, 400);
        slot[20] = '*';
        const uint32_t length = 300;
        std::memcpy(slot + 22, &length, 4);
        std::memcpy(slot + 26, &c.width, 2);
        std::memcpy(slot + 28, &c.height, 2);
        const uint8_t jpeg_start[6] = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0xB1};
        std::memcpy(slot + 40, jpeg_start, sizeof jpeg_start);
        slot[251] = users;
        state->current_frame = slot;
        process_frame(state, &context, slot);
        // What a page then reads while the receiver fills the slot with the next frame.
        give_back_frame_slot(state, slot);
        std::memset(slot + 4, 0x5A, 300);
        EXPECT_EQ(get(control, "img_width").number, c.reported_width);
        EXPECT_EQ(get(control, "img_height").number, c.reported_height);
        EXPECT_EQ(get(control, "UserOnLine").number, c.reported_users);
        put(control, "img_width", number_value(99));  // read-only: ignored
        ++users;
    }
    ScriptValue width = number_value(123);
    dispatch_invoke(&control, dispatch_id_of("GetImgWidth"), InvokeKind::method, &width);
    EXPECT_EQ(width.number, 0) << "GetImgWidth always gives 0";
    state->stop_flag = 1;
    jpeg_decoder_setup(state);
}

TEST(Scripting, NamesAndIdsFollowThePublishedTable) {
    struct Case {
        const char* name;
        int32_t id;
        bool property;
    } cases[] = {{"snapshot", 1, false},
                 {"port", 4, true},
                 {"IP", 5, true},
                 {"ShowText", 11, true},
                 {"back_ground_img", 19, true},
                 {"Start", 20, false},
                 {"zoom_html", 23, false},
                 {"MD2_html", 26, false},
                 {"Motor_cruise", 33, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch_id_of(c.name), c.id) << c.name;
        EXPECT_EQ(dispatch_is_property(c.id), c.property) << c.name;
    }
    EXPECT_EQ(dispatch_id_of("Colour"), -1);
    CZR5 control;
    ScriptValue value = text_value("eighty");
    EXPECT_EQ(dispatch_invoke(&control, 4, InvokeKind::property_put, &value), kDispTypeMismatch);
    EXPECT_EQ(dispatch_invoke(&control, 99, InvokeKind::method, nullptr), kDispMemberNotFound);
    EXPECT_EQ(dispatch_invoke(&control, 25, InvokeKind::method, nullptr), kSOk);  // MD1_html
    EXPECT_EQ(control.state()->select_mode, 2);
    EXPECT_EQ(control.state()->select_state, 1);
}

// Run under ThreadSanitizer: the page changes credentials while a worker formats requests.
TEST(Scripting, CredentialsChangeSafelyWhileRequestsAreFormatted) {
    CZR5 control;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            const Credentials credentials = credentials_of(control.state());
            const std::string auth = credentials.authorization;
            ASSERT_TRUE(auth.empty() || auth == std::string(100, 'a') ||
                        auth == std::string(127, 'b'));
        }
    });
    for (int i = 0; i < 2000; ++i)
        control.put_Authorization(i % 2 ? std::string(100, 'a') : std::string(127, 'b'));
    stop = true;
    worker.join();
}

}  // namespace
}  // namespace lumo482
