// The motion-detection settings dialog, driven through its edits and buttons (and by keys
// alone): the stored sensitivities, the commands that reach the camera, the free slots they
// take, Cancel, and reopening.
#include "dialogs/motion_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "dialog_user.h"
#include "net/command_sender.h"
#include "net/command_slots.h"

namespace lumo482 {
namespace {

constexpr int32_t kMd1 = 231, kMd2 = 232;

TEST(SensitivityText, ReadAsANumberAndHeldTo0To99) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"5", 5},
        {"150", 99},
        {"99", 99},
        {"-3", 0},
        {"abc", 0},
        {"", 0},
        {" 42x", 42},
        {"+7", 7},
        {"00012", 12},
        {"99999999999999999999999", 99},  // no overflow on the way
        {"-99999999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sensitivity_from_text(c.text), c.value) << c.text;
}

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

intptr_t motion_dialog(ViewerState* state, Window* owner) {
    return run_motion_dialog(state, owner);
}

// The command slots and queue as Start makes them; the sender runs when a test starts it.
class MotionDialogTest : public SettingsDialogTest {
  protected:
    void SetUp() override {
        SettingsDialogTest::SetUp();
        state->md_sensitivity[0] = 15;
        state->md_sensitivity[1] = 15;
        state->command_queue = queue_create(kCommandSlotCount);
        ASSERT_NE(state->command_queue, nullptr);
    }
    void TearDown() override {
        state->stop_flag = 1;
        EXPECT_TRUE(wait_until([&] { return state->command_thread.load() == nullptr; }));
        queue_destroy(&state->command_queue);
        SettingsDialogTest::TearDown();
    }
    void start_sender() {
        ASSERT_TRUE(start_thread(state->command_thread, command_sender_main, state.get()));
    }
    int busy_slots() const {
        int busy = 0;
        for (const auto& b : state->command_busy) busy += b.load() != 0;
        return busy;
    }
    std::vector<std::string> texts_received() const {
        std::vector<std::string> texts;
        for (const camsim::Request& r : camera.requests())
            if (r.kind == camsim::RequestKind::text) texts.push_back(r.bytes);
        return texts;
    }
};

// 5, Tab, 150, Return: the focus starts in the first edit with its text selected, so typing
// replaces it; Tab selects the second; Return presses the default button. The values are
// stored as 5 and 99, and the camera receives the command once per free slot: ten times.
TEST_F(MotionDialogTest, KeysAloneStoreClampedValuesAndTheCameraGetsThem) {
    for (const char* authorization : {"", "YWRtaW46c2VjcmV0"}) {
        camera.clear_requests();
        {
            std::lock_guard lock(state->credentials_lock);
            copy_text(state->authorization, authorization);
        }
        state->md_sensitivity[0] = 15;
        state->md_sensitivity[1] = 15;
        const intptr_t result = run(motion_dialog, [&](Window* d) {
            EXPECT_EQ(get_focus(), get_dlg_item(d, kMd1));
            EXPECT_EQ(text_of(d, kMd1), "15");
            type(d, "5");
            press(d, VK_TAB);
            EXPECT_EQ(get_focus(), get_dlg_item(d, kMd2));
            type(d, "150");
            EXPECT_EQ(text_of(d, kMd1), "5");
            EXPECT_EQ(text_of(d, kMd2), "150");
            press(d, VK_RETURN);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(state->md_sensitivity[0], 5);
        EXPECT_EQ(state->md_sensitivity[1], 99);
        if (state->command_thread.load() == nullptr) {
            EXPECT_EQ(queue_count(state->command_queue), kCommandSlotCount);
            start_sender();
        }
        ASSERT_TRUE(camera.wait_for_requests(camsim::RequestKind::text, kCommandSlotCount, 5000));
        const std::string credentials =
            *authorization ? std::string("Authorization: Basic ") + authorization + " " : "";
        const std::string expected = "kb730-md-sensitivity0599 " + credentials + "\r\n\r\n";
        EXPECT_EQ(texts_received(), std::vector<std::string>(kCommandSlotCount, expected))
            << authorization;
        EXPECT_TRUE(wait_until([&] { return busy_slots() == 0; }));
        EXPECT_EQ(camera.camera_settings().sensitivity[0], 5);
        EXPECT_EQ(camera.camera_settings().sensitivity[1], 99);
    }
}

// With some slots busy, only the free ones take the command; with none free nothing is sent,
// and the values are stored all the same.
TEST_F(MotionDialogTest, OneCommandPerFreeSlot) {
    const struct {
        std::vector<int> busy;
        int queued;
    } cases[] = {{{}, 10}, {{0, 4, 9}, 7}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0}};
    for (const auto& c : cases) {
        for (auto& b : state->command_busy) b = 0;
        for (int slot : c.busy) state->command_busy[slot] = static_cast<uint8_t>(slot + 1);
        void* item = nullptr;
        while (queue_take(state->command_queue, 0, &item) == 1) {
        }
        run(motion_dialog, [&](Window* d) {
            click(d, kMd1);
            press(d, VK_HOME);
            deliver_key(d, WM_KEYDOWN, VK_SHIFT);
            press(d, VK_END);
            deliver_key(d, WM_KEYUP, VK_SHIFT);
            type(d, "42");
            click(d, IDOK);
        });
        EXPECT_EQ(state->md_sensitivity[0], 42);
        EXPECT_EQ(queue_count(state->command_queue), c.queued) << c.busy.size() << " busy";
        EXPECT_EQ(busy_slots(), c.busy.size() + c.queued);
        for (int slot = 0; slot < kCommandSlotCount; ++slot) {
            if (state->command_busy[slot] != 0 &&
                std::find(c.busy.begin(), c.busy.end(), slot) == c.busy.end()) {
                EXPECT_STREQ(state->command_slots[slot], "kb730-md-sensitivity4215 \r\n\r\n");
            }
        }
    }
}

// Cancel and Escape keep the earlier values and send nothing; reopening shows what is stored.
TEST_F(MotionDialogTest, CancelKeepsTheValuesAndReopeningShowsThem) {
    start_sender();
    const std::function<void(Window*)> leave[] = {
        [](Window* d) { click(d, IDCANCEL); },
        [](Window* d) { press(d, VK_ESCAPE); },
    };
    for (const auto& how : leave) {
        const intptr_t result = run(motion_dialog, [&](Window* d) {
            type(d, "33");
            press(d, VK_TAB);
            type(d, "44");
            how(d);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(state->md_sensitivity[0], 15);
        EXPECT_EQ(state->md_sensitivity[1], 15);
    }
    run(motion_dialog, [&](Window* d) {
        set_focus(get_dlg_item(d, kMd2));
        press(d, VK_END);
        press(d, VK_BACK);
        type(d, "7");  // 15 -> 17
        click(d, IDOK);
    });
    ASSERT_TRUE(camera.wait_for_requests(camsim::RequestKind::text, kCommandSlotCount, 5000));
    run(motion_dialog, [&](Window* d) {
        EXPECT_EQ(text_of(d, kMd1), "15");
        EXPECT_EQ(text_of(d, kMd2), "17");
        press(d, VK_ESCAPE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(texts_received().size(), size_t(kCommandSlotCount)) << "only OK sent anything";
    EXPECT_EQ(state->md1_edit, nullptr) << "the edit handles end with the dialog";
}

}  // namespace
}  // namespace lumo482
