/*
 * CZR5 owns a ViewerState and exposes it to the page's script as property gets, puts and methods,
 * each returning kSOk. Text puts clear a fixed-size field of the state and copy the text in, cut
 * to fit. The camera host and the credential texts are read and written only under their locks.
 * Frame-derived properties read the header of the frame on display, falling back to 0 or to the
 * last value seen. The methods forward to the lifecycle, dialog, zoom and motor functions, some
 * only while stop_flag is clear.
 */
#include "control/czr5.h"

#include <atomic>
#include <cstring>

#include "capture/record_dialog.h"
#include "control/control_window.h"
#include "control/lifecycle.h"
#include "core/frame_header.h"
#include "core/repaint_request.h"
#include "dialogs/image_dialog.h"
#include "dialogs/motion_dialog.h"
#include "net/camera_commands.h"
#include "platform/windows/window.h"

namespace lumo482 {
namespace {

// Users on line as the camera last reported them to any viewer of the process.
std::atomic<uint8_t> users_on_line{0};

constexpr size_t kUsersOnLineByte = 251;  // overlay byte 191

void store_text(char* field, size_t size, const std::string& value) {
    // Zero-filling the whole field first leaves no bytes of an older, longer value past the new
    // terminator.
    std::memset(field, 0, size);
    copy_text(field, size, value.c_str());
}

}  // namespace

CZR5::CZR5() : state_(make_viewer_state()) {}

CZR5::~CZR5() {
    // A live window is destroyed first, and its WM_DESTROY already stops the viewer and releases
    // the background picture. Stop then also covers a control that never had a window.
    if (window_ && is_window(window_)) destroy_window(window_);
    Stop();
}

HResult CZR5::SetClientSite(ClientSite* site) {
    set_client_site(state(), site);
    return kSOk;
}

Window* CZR5::create_window(Window* container, const Rect& rect) {
    window_ = create_control_window(state(), container, rect);
    return window_;
}

HResult CZR5::snapshot() {
    // Unlike the Ctrl-click, this sets the request even while one is pending, and forces kind 0,
    // so no "(org)" copy is written.
    state_->snapshot_kind = 0;
    state_->snapshot_request = 1;
    request_repaint(state());
    return kSOk;
}

HResult CZR5::GetImgWidth(int32_t* out_width) {
    // Always reports 0, whatever frame is on display.
    if (out_width) *out_width = 0;
    return kSOk;
}

HResult CZR5::get_Port(uint16_t* pVal) {
    *pVal = static_cast<uint16_t>(state_->camera_port);
    return kSOk;
}
HResult CZR5::put_Port(uint16_t newVal) {
    state_->camera_port = newVal;
    return kSOk;
}

HResult CZR5::get_IP(std::string* pVal) {
    // The receiver may be rewriting it with the official name of a lookup.
    std::lock_guard lock(state_->camera_address_lock);
    *pVal = state_->camera_host;
    return kSOk;
}
HResult CZR5::put_IP(const std::string& newVal) {
    std::lock_guard lock(state_->camera_address_lock);
    store_text(state_->camera_host, sizeof state_->camera_host, newVal);
    return kSOk;
}

HResult CZR5::get_video_on(uint8_t* pVal) {
    *pVal = state_->video_on;
    return kSOk;
}
HResult CZR5::put_video_on(uint8_t newVal) {
    state_->video_on = newVal;
    return kSOk;
}

HResult CZR5::get_mdpc(uint8_t* pVal) {
    *pVal = state_->mdpc == 'y' ? 1 : 0;
    return kSOk;
}
HResult CZR5::put_mdpc(uint8_t newVal) {
    if (newVal == 1) state_->mdpc = 'y';
    if (newVal == 0) state_->mdpc = 'n';
    return kSOk;
}

HResult CZR5::get_cookies(std::string* pVal) {
    std::lock_guard lock(state_->credentials_lock);
    *pVal = state_->cookie;
    return kSOk;
}
HResult CZR5::put_cookies(const std::string& newVal) {
    std::lock_guard lock(state_->credentials_lock);
    store_text(state_->cookie, sizeof state_->cookie, newVal);
    return kSOk;
}

HResult CZR5::get_webcamID(std::string* pVal) {
    *pVal = state_->webcamID;
    return kSOk;
}
HResult CZR5::put_webcamID(const std::string& newVal) {
    store_text(state_->webcamID, sizeof state_->webcamID, newVal);
    return kSOk;
}

HResult CZR5::get_audio_on(uint8_t* pVal) {
    *pVal = state_->audio_on;
    return kSOk;
}
HResult CZR5::put_audio_on(uint8_t newVal) {
    state_->audio_on = newVal;
    return kSOk;
}

// Write-only and read-only halves touch nothing.
HResult CZR5::get_ShowText(uint8_t*) {
    return kSOk;
}
HResult CZR5::put_ShowText(uint8_t newVal) {
    // Bits 0 to 5 go to show_flags[0..5]: 0x05 sets flags 0 and 2 and clears the other four. Bits
    // 6 and 7 are ignored.
    for (int bit = 0; bit < 6; ++bit) state_->show_flags[bit] = (newVal >> bit) & 1;
    return kSOk;
}

HResult CZR5::get_account(std::string*) {
    return kSOk;
}
HResult CZR5::put_account(const std::string& newVal) {
    std::lock_guard lock(state_->credentials_lock);
    store_text(state_->account, sizeof state_->account, newVal);
    return kSOk;
}

HResult CZR5::get_password(std::string*) {
    return kSOk;
}
HResult CZR5::put_password(const std::string& newVal) {
    std::lock_guard lock(state_->credentials_lock);
    store_text(state_->password, sizeof state_->password, newVal);
    return kSOk;
}

HResult CZR5::get_img_width(int32_t* pVal) {
    const uint8_t* slot = state_->current_frame;
    const int32_t width = slot ? read_frame_header(slot).width : 0;
    *pVal = width >= 1 && width <= 1600 ? width : 0;
    return kSOk;
}
HResult CZR5::put_img_width(int32_t) {
    return kSOk;
}

HResult CZR5::get_img_height(int32_t* pVal) {
    const uint8_t* slot = state_->current_frame;
    int32_t height = 0;
    if (slot) {
        const FrameHeader header = read_frame_header(slot);
        height = header.height;
        // A 640 x 240 frame is reported as 480 high, the same rule the snapshot size uses for
        // field pictures.
        if (header.width == 640 && height == 240) height = 480;
    }
    *pVal = height >= 1 && height <= 1200 ? height : 0;
    return kSOk;
}
HResult CZR5::put_img_height(int32_t) {
    return kSOk;
}

HResult CZR5::get_Authorization(std::string*) {
    return kSOk;
}
HResult CZR5::put_Authorization(const std::string& newVal) {
    std::lock_guard lock(state_->credentials_lock);
    store_text(state_->authorization, sizeof state_->authorization, newVal);
    return kSOk;
}

HResult CZR5::get_AudioPort(uint16_t* pVal) {
    *pVal = static_cast<uint16_t>(state_->audio_port);
    return kSOk;
}
HResult CZR5::put_AudioPort(uint16_t newVal) {
    state_->audio_port = newVal;
    return kSOk;
}

HResult CZR5::get_UserOnLine(uint8_t* pVal) {
    // Each read refreshes the process-wide value from the frame on display. With no frame, the
    // last value any control read is returned, and 0 before the first.
    if (const uint8_t* slot = state_->current_frame) users_on_line = slot[kUsersOnLineByte];
    *pVal = users_on_line;
    return kSOk;
}
HResult CZR5::put_UserOnLine(uint8_t) {
    return kSOk;
}

HResult CZR5::put_back_ground_img(const std::string& newVal) {
    // Only the path is stored. It is loaded when the control window is created.
    store_text(state_->background_path, sizeof state_->background_path, newVal);
    return kSOk;
}

HResult CZR5::Start() {
    lumo482::Start(state());
    return kSOk;
}

HResult CZR5::Stop() {
    lumo482::Stop(state());
    return kSOk;
}

HResult CZR5::Image_html() {
    if (!state_->stop_flag) run_image_dialog(state(), state_->video_window);
    return kSOk;
}

HResult CZR5::zoom_html() {
    // toggle_zoom checks stop_flag itself as well.
    if (!state_->stop_flag) toggle_zoom(state());
    return kSOk;
}

HResult CZR5::Record_html() {
    if (!state_->stop_flag) run_record_dialog(state(), state_->video_window);
    return kSOk;
}

HResult CZR5::MD1_html() {
    // MD1 and MD2 arm the region modes 2 and 3, as Region1 and Region2 of the menu do, with no
    // stop_flag check.
    state_->select_mode = 2;
    state_->select_state = 1;
    return kSOk;
}

HResult CZR5::MD2_html() {
    state_->select_mode = 3;
    state_->select_state = 1;
    return kSOk;
}

HResult CZR5::MDset_html() {
    if (!state_->stop_flag) run_motion_dialog(state(), state_->video_window);
    return kSOk;
}

HResult CZR5::Motor_up() {
    // The motor commands are forwarded whatever stop_flag holds.
    motor_up(state());
    return kSOk;
}
HResult CZR5::Motor_down() {
    motor_down(state());
    return kSOk;
}
HResult CZR5::Motor_left() {
    motor_left(state());
    return kSOk;
}
HResult CZR5::Motor_right() {
    motor_right(state());
    return kSOk;
}
HResult CZR5::Motor_center() {
    motor_center(state());
    return kSOk;
}
HResult CZR5::Motor_cruise() {
    motor_cruise(state());
    return kSOk;
}

}  // namespace lumo482
