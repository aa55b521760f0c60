// CZR5, the embeddable control, and its IZR5 members as the hosting page's script calls them.
// Every member returns S_OK; texts cross as single-byte strings and are cut to their fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "control/client_site.h"
#include "core/viewer_state.h"
#include "platform/geometry.h"

namespace lumo482 {

using HResult = int32_t;
inline constexpr HResult kSOk = 0;

class Window;

class CZR5 {
  public:
    CZR5();
    ~CZR5();
    CZR5(const CZR5&) = delete;
    CZR5& operator=(const CZR5&) = delete;

    ViewerState* state() { return state_.get(); }

    // The container hands over its site (page address, hosting browser).
    HResult SetClientSite(ClientSite* site);
    // In-place activation: creates the control window (a child of `container`, or top-level),
    // which creates the video window and starts the viewer.
    Window* create_window(Window* container, const Rect& rect);
    Window* window() const { return window_; }

    // IZR5, in interface order.
    HResult snapshot();
    HResult GetImgWidth(int32_t* out_width);
    HResult get_Port(uint16_t* pVal);
    HResult put_Port(uint16_t newVal);
    HResult get_IP(std::string* pVal);
    HResult put_IP(const std::string& newVal);
    HResult get_video_on(uint8_t* pVal);
    HResult put_video_on(uint8_t newVal);
    HResult get_mdpc(uint8_t* pVal);
    HResult put_mdpc(uint8_t newVal);
    HResult get_cookies(std::string* pVal);
    HResult put_cookies(const std::string& newVal);
    HResult get_webcamID(std::string* pVal);
    HResult put_webcamID(const std::string& newVal);
    HResult get_audio_on(uint8_t* pVal);
    HResult put_audio_on(uint8_t newVal);
    HResult get_ShowText(uint8_t* pVal);
    HResult put_ShowText(uint8_t newVal);
    HResult get_account(std::string* pVal);
    HResult put_account(const std::string& newVal);
    HResult get_password(std::string* pVal);
    HResult put_password(const std::string& newVal);
    HResult get_img_width(int32_t* pVal);
    HResult put_img_width(int32_t newVal);
    HResult get_img_height(int32_t* pVal);
    HResult put_img_height(int32_t newVal);
    HResult get_Authorization(std::string* pVal);
    HResult put_Authorization(const std::string& newVal);
    HResult get_AudioPort(uint16_t* pVal);
    HResult put_AudioPort(uint16_t newVal);
    HResult get_UserOnLine(uint8_t* pVal);
    HResult put_UserOnLine(uint8_t newVal);
    HResult put_back_ground_img(const std::string& newVal);
    HResult Start();
    HResult Stop();
    HResult Image_html();
    HResult zoom_html();
    HResult Record_html();
    HResult MD1_html();
    HResult MD2_html();
    HResult MDset_html();
    HResult Motor_up();
    HResult Motor_down();
    HResult Motor_left();
    HResult Motor_right();
    HResult Motor_center();
    HResult Motor_cruise();

  private:
    std::unique_ptr<ViewerState> state_;
    Window* window_ = nullptr;
};

}  // namespace lumo482
