// The record dialog on the headless display, worked with the mouse and the keyboard: its
// controls and their enabling, Escape and the close box, START / STOP / CANCEL, the status box,
// and the "in use" message box shown on the window thread.
#include "capture/record_dialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capture/avi_recorder.h"
#include "platform/windows/dialog.h"

namespace lumo482 {
namespace {

namespace fs = std::filesystem;

// Steps run one by one from a timer while the dialog's modal loop runs; a step returning false
// is run again at the next tick (it waits for something).
class DialogScript {
  public:
    using Step = std::function<bool(Window* dialog)>;
    // The state stays owned by the caller (the fixture's unique_ptr) and must outlive the script;
    // steps run in the order they were added with then().
    explicit DialogScript(ViewerState* state) : state_(state) {}
    void then(Step step) { steps_.push_back(std::move(step)); }

    // A 1x1 window gets a 10 ms timer before run_record_dialog blocks; that dialog's modal loop
    // dispatches the timer messages, so each tick runs at most one step against the live dialog,
    // and the step index advances only when the step returns true.
    intptr_t run() {
        WindowSpec spec;
        spec.style = 0;
        spec.rect = Rect{0, 0, 1, 1};
        spec.handler = [this](Window*, uint32_t message, WParam, LParam, LResult* result) {
            // Only timer ticks are taken here; any other message is reported as not handled.
            if (message != WM_TIMER) return false;
            *result = 0;
            // Read again on every tick because the pointer can be null; while it is, no step runs
            // but the tick still counts toward the limit.
            Window* dialog = state_->recorder_dialog.load();
            if (next_ < steps_.size() && dialog != nullptr && steps_[next_](dialog)) ++next_;
            // A script that went wrong must not leave the dialog open for ever.
            if (++ticks_ > 1500 && dialog != nullptr) end_dialog(dialog, -2);
            return true;
        };
        Window* clock = create_window(spec);
        set_timer(clock, 1, 10);
        // Returns the id the dialog ended with, e.g. kRecordCancel after a click on CANCEL.
        const intptr_t result = run_record_dialog(state_, nullptr);
        destroy_window(clock);
        // False when the dialog ended, by timeout or otherwise, before every step had returned
        // true.
        finished = next_ == steps_.size();
        return result;
    }
    bool finished = false;

  private:
    ViewerState* state_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int ticks_ = 0;
};

// Presses and releases the left button at the control's centre, sent to the top-level window; if
// the id has no control, the ASSERT ends this helper without clicking.
void click(Window* top, int32_t id) {
    Window* control = get_dlg_item(top, id);
    ASSERT_NE(control, nullptr);
    const Rect& r = control->rect();
    // Example: a rect of left 10, top 20, right 90, bottom 44 gives the centre (50, 32), given
    // rect_width 80 and rect_height 24.
    const Point centre{r.left + rect_width(r) / 2, r.top + rect_height(r) / 2};
    deliver_mouse(top, WM_LBUTTONDOWN, centre, MK_LBUTTON);
    deliver_mouse(top, WM_LBUTTONUP, centre, 0);
}

bool enabled(Window* dialog, int32_t id) {
    return is_window_enabled(get_dlg_item(dialog, id));
}

// Which of the recording-state controls are enabled: radios, edit, START, CANCEL, STOP.
std::string enabling(Window* dialog) {
    // One character per control in the listed order, so "11111110" means everything but STOP is
    // enabled and "00000001" means only STOP is.
    std::string out;
    for (int32_t id : {kRecordRate1, kRecordRate3, kRecordRate5, kRecordRate10, kRecordFileEdit,
                       kRecordStart, kRecordCancel, kRecordStop})
        out += enabled(dialog, id) ? '1' : '0';
    return out;
}

class RecordDialog : public ::testing::Test {
  protected:
    // Each test gets a headless display, a fresh temporary folder and a viewer state whose first
    // picture and shown size are 640x480, which the status box reports as "640*480".
    void SetUp() override {
        DisplayKind kind = DisplayKind::headless;
        ASSERT_TRUE(init_window_system(&kind));
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array, not a
        // literal.
        char pattern[] = "/tmp/lumo482-dlg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        state_ = make_viewer_state();
        copy_text(state_->webcamID, "cam");
        recorder_step(state_.get());  // Start's set-up half
        PictureBuffer& p = state_->pictures[0];
        p.picture_header.width = 640;
        p.picture_header.height = 480;
        p.picture_header.size_image = 640 * 480 * 3;
        state_->shown_width = 640;
        state_->shown_height = 480;
    }
    void TearDown() override {
        state_->stop_flag = 1;
        recorder_step(state_.get());  // Stop's release half
        shutdown_window_system();
        fs::remove_all(folder_);
    }

    fs::path folder_;
    std::unique_ptr<ViewerState> state_;
};

// Escape, WM_CLOSE and an IDCANCEL command are all sent in the first step; the second step checks
// the dialog is still the active modal one, and only the CANCEL button's click ends it.
TEST_F(RecordDialog, OpensWithItsDefaultsAndOnlyCancelEndsIt) {
    DialogScript script(state_.get());
    script.then([&](Window* d) {
        EXPECT_EQ(enabling(d), "11111110");
        EXPECT_EQ(is_dlg_button_checked(d, kRecordRate1), BST_CHECKED);
        EXPECT_EQ(get_dlg_item_text(d, kRecordFileEdit), "c:\\tmp\\webcam\\acam.avi");
        EXPECT_EQ(get_dlg_item_text(d, kRecordStatusBox),
                  "640*480 pid " + std::to_string(state_->instance_number) + "\r\n");
        deliver_key(d, WM_KEYDOWN, VK_ESCAPE);
        send_message(d, WM_CLOSE);
        send_message(d, WM_COMMAND, IDCANCEL);
        return true;
    });
    script.then([&](Window* d) {
        EXPECT_EQ(active_modal_dialog(), d) << "Escape and the close box leave it open";
        click(d, kRecordCancel);
        return true;
    });
    EXPECT_EQ(script.run(), kRecordCancel);
    EXPECT_TRUE(script.finished);
}

// The second step polls until recorder_state is 1; the fourth polls until the record thread is
// gone, so the status text is read only after recording has finished.
TEST_F(RecordDialog, StartDisablesAllButStopAndStopFinishesTheFile) {
    const std::string file = (folder_ / "rec.avi").string();
    DialogScript script(state_.get());
    script.then([&](Window* d) {
        click(d, kRecordRate10);
        set_dlg_item_text(d, kRecordFileEdit, file.c_str());
        click(d, kRecordStart);
        EXPECT_EQ(enabling(d), "00000001");
        return true;
    });
    script.then([&](Window*) { return state_->recorder_state == 1; });
    script.then([&](Window* d) {
        click(d, kRecordCancel);  // disabled: nothing happens
        EXPECT_EQ(active_modal_dialog(), d);
        click(d, kRecordStop);
        EXPECT_EQ(enabling(d), "11111110");
        return true;
    });
    script.then([&](Window* d) {
        if (state_->recorder_thread.load() != nullptr) return false;
        // Handles any pending messages before the status box is read.
        pump_messages();
        const std::string box = get_dlg_item_text(d, kRecordStatusBox);
        // The finished-recording line reports zero frames and zero seconds.
        EXPECT_NE(box.find("640*480 10 f/s Pid "), std::string::npos) << box;
        EXPECT_NE(box.find("0 frame , 0 sec ,"), std::string::npos) << box;
        click(d, kRecordCancel);
        return true;
    });
    EXPECT_EQ(script.run(), kRecordCancel);
    EXPECT_TRUE(script.finished);
    EXPECT_EQ(state_->recorder_frame_rate, 10);
    EXPECT_STREQ(state_->recorder_path, file.c_str());
    EXPECT_TRUE(fs::exists(file));

    // Opened again: radio "1" is marked while the chosen rate stays.
    DialogScript again(state_.get());
    // Opening the dialog again marks the rate-1 radio, though recorder_frame_rate, checked after
    // this run, keeps 10 and the edit keeps the last path.
    again.then([&](Window* d) {
        EXPECT_EQ(is_dlg_button_checked(d, kRecordRate1), BST_CHECKED);
        EXPECT_EQ(is_dlg_button_checked(d, kRecordRate10), BST_UNCHECKED);
        EXPECT_EQ(get_dlg_item_text(d, kRecordFileEdit), file);
        click(d, kRecordCancel);
        return true;
    });
    EXPECT_EQ(again.run(), kRecordCancel);
    EXPECT_EQ(state_->recorder_frame_rate, 10);
}

// A file another recording holds: the record thread goes on and ends by itself; the message
// box comes from the dialog, on the window thread.
TEST_F(RecordDialog, FileInUseShowsTheMessageBoxFromTheWindowThread) {
    const std::string file = (folder_ / "held.avi").string();
    const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Holding an exclusive flock on the file makes the recorder's open of the same path fail.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    DialogScript script(state_.get());
    script.then([&](Window* d) {
        set_dlg_item_text(d, kRecordFileEdit, file.c_str());
        click(d, kRecordStart);
        return true;
    });
    script.then([&](Window* d) {
        Window* box = active_modal_dialog();
        // While the dialog itself is still the active modal window the message box is not up yet,
        // so this step waits.
        if (box == d) return false;
        EXPECT_EQ(get_window_text(box), "Warnning");
        std::string text;
        // The box's message is the text of its Static child; with several, the last one wins.
        for (Window* child : box->children())
            if (child->class_name() == "Static") text = child->text();
        EXPECT_EQ(text, "Cannot access " + file + " , other application is opening this file. ");
        EXPECT_EQ(state_->recorder_thread.load(), nullptr) << "the record thread did not wait";
        click(box, IDOK);
        return true;
    });
    script.then([&](Window* d) {
        // Handles pending messages first, so the status box holds its latest text when read.
        pump_messages();
        EXPECT_NE(get_dlg_item_text(d, kRecordStatusBox).find("can't open file\r\n"),
                  std::string::npos);
        // After the failed open the controls are back to the idle enabling, STOP disabled.
        EXPECT_EQ(enabling(d), "11111110");
        click(d, kRecordCancel);
        return true;
    });
    EXPECT_EQ(script.run(), kRecordCancel);
    EXPECT_TRUE(script.finished);
    close(fd);
}

// Text longer than 3072 characters keeps only its last 1024 before the new line is appended: 3072
// is kept whole, 3073 and 4096 both keep 1024.
TEST(RecordStatusBox, KeepsOnlyItsLastKilobyteOnceLongerThanThreeKilobytes) {
    struct Case {
        size_t before;
        size_t after;  // length of the old text kept
    };
    for (const Case& c :
         {Case{0, 0}, Case{100, 100}, Case{3072, 3072}, Case{3073, 1024}, Case{4096, 1024}}) {
        SCOPED_TRACE(c.before);
        std::string old;
        for (size_t i = 0; i < c.before; ++i) old += char('a' + i % 26);
        // 4608 bytes leave room for 4096 old characters, the appended "new\r\n" and the
        // terminator.
        std::vector<char> box(4096 + 512);
        std::memcpy(box.data(), old.c_str(), old.size() + 1);
        append_status_text(box.data(), box.size(), "new\r\n");
        EXPECT_EQ(std::string(box.data()), old.substr(old.size() - c.after) + "new\r\n");
    }
}

}  // namespace
}  // namespace lumo482
