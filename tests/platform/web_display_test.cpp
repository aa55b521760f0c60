// The web display: the windows composed into pictures a page acknowledges, the page's input
// delivered as the window system's own, and its requests answered on the window thread.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "platform/windows/web_display.h"
#include "platform/windows/window.h"
#include "web_client.h"

namespace lumo482 {
namespace {

using test::WebClient;

// Decoded from a picture frame: the screen size, then the rectangle this picture covers, then its
// JPEG as RGB.
struct Picture {
    int screen_width = 0, screen_height = 0, x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> rgb;  // decoded
    // px and py are relative to the picture's rectangle, not the screen; the pixel is packed as
    // 0xRRGGBB. At (32, 24) in a 64-wide picture it reads byte (24*64+32)*3 = 4704.
    uint32_t at(int px, int py) const {
        const uint8_t* p = &rgb[(size_t(py) * width + px) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// The JPEG is lossy, so colours are compared per channel with a tolerance of 24 rather than
// exactly.
bool near_colour(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
    return true;
}

struct Received {
    Window* window;
    uint32_t message;
    WParam wparam;
    LParam lparam;
};

class WebDisplayTest : public ::testing::Test {
  protected:
    // Each test starts from default options and a fresh web display; a non-zero port shows the
    // server is listening.
    void SetUp() override {
        set_web_display_options(WebDisplayOptions{});
        DisplayKind kind = DisplayKind::web;
        ASSERT_TRUE(init_window_system(&kind));
        ASSERT_EQ(display_kind(), DisplayKind::web);
        ASSERT_NE(web_display_port(), 0);
    }
    void TearDown() override { shutdown_window_system(); }

    // A top-level window filled with `colour` that records its input.
    Window* make_window(Rect rect, ColorRef colour, uint32_t style = WS_VISIBLE) {
        WindowSpec spec;
        spec.rect = rect;
        spec.style = style;
        // Paints the repainted_ window blue once the test sets it, so changed areas stand apart
        // from the first picture. Every other message returns false.
        spec.handler = [this, colour](Window* w, uint32_t message, WParam wparam, LParam lparam,
                                      LResult*) {
            if (message == WM_PAINT) {
                PaintInfo info;
                DeviceContext* dc = begin_paint(w, &info);
                dc->fill_rect(get_client_rect(w), w == repainted_ ? rgb(0, 0, 255) : colour);
                end_paint(w, dc);
                return true;
            }
            // Relies on the mouse messages from WM_MOUSEMOVE to WM_MOUSEWHEEL, and the key
            // messages from WM_KEYDOWN to WM_CHAR, being numbered contiguously.
            if ((message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) ||
                (message >= WM_KEYDOWN && message <= WM_CHAR))
                received_.push_back(Received{w, message, wparam, lparam});
            return false;
        };
        return create_window(spec);
    }

    // Serves the window thread until the next picture arrives (or `ms` pass).
    std::optional<Picture> next_picture(WebClient& client, uint32_t ms = 3000) {
        // The display composes and sends only while the window thread is pumped. So this
        // alternates pump_messages with 10 ms reads and drops any frame that is not a picture.
        const uint32_t start = tick_count();
        while (tick_count() - start < ms) {
            pump_messages();
            WebClient::Frame f = client.next_frame(10);
            // A picture is a binary frame starting with 'F', then six little-endian 16-bit fields
            // at bytes 1 to 11, then the JPEG from byte 13. The size above 13 ensures there is
            // some JPEG.
            if (f.opcode == 0x2 && f.payload.size() > 13 && f.payload[0] == 'F') {
                auto u16 = [&](size_t at) {
                    return int(uint8_t(f.payload[at])) | int(uint8_t(f.payload[at + 1])) << 8;
                };
                Picture p{u16(1), u16(3), u16(5), u16(7), u16(9), u16(11), {}};
                p.rgb.resize(size_t(p.width) * p.height * 3);
                tjhandle decoder = tjInitDecompress();
                // Pitch 0 means tightly packed rows of width*3 bytes; a JPEG that fails to decode
                // counts as no picture.
                const int failed = tjDecompress2(
                    decoder, reinterpret_cast<const unsigned char*>(f.payload.data()) + 13,
                    f.payload.size() - 13, p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0);
                tjDestroy(decoder);
                if (failed != 0) return std::nullopt;
                return p;
            }
        }
        return std::nullopt;
    }

    // Pumps the window thread for ms milliseconds, sleeping 5 ms between rounds so the loop does
    // not spin.
    void serve_for(uint32_t ms) {
        const uint32_t start = tick_count();
        while (tick_count() - start < ms) {
            pump_messages();
            sleep_ms(5);
        }
    }

    Window* repainted_ = nullptr;
    std::vector<Received> received_;
};

TEST_F(WebDisplayTest, SendsTheScreenThenOnlyWhatChangedAndOnlyWhenAcknowledged) {
    Window* main = make_window(Rect{0, 0, 64, 48}, rgb(255, 0, 0));
    ASSERT_NE(main, nullptr);
    // Lets the window be created and painted before the page connects.
    serve_for(100);
    WebClient page(web_display_port());
    ASSERT_TRUE(page.upgrade());
    auto first = next_picture(page);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->screen_width, 64);
    EXPECT_EQ(first->screen_height, 48);
    EXPECT_EQ(first->x, 0);
    EXPECT_EQ(first->width, 64);
    EXPECT_TRUE(near_colour(first->at(32, 24), 0xFF0000)) << std::hex << first->at(32, 24);

    // Changes before the acknowledgement wait for it, and then go out as one picture.
    repainted_ = main;
    // Rect reads as left, top, right, bottom. The two areas join into (8,8)-(32,28): x 8, y 8,
    // width 24, height 20, as checked below.
    const Rect a{8, 8, 16, 16}, b{24, 20, 32, 28};
    invalidate_rect(main, &a, false);
    serve_for(100);
    invalidate_rect(main, &b, false);
    // The page has not acknowledged the first picture, so nothing may go out within 300 ms.
    EXPECT_FALSE(next_picture(page, 300)) << "a picture went out before the acknowledgement";
    page.send_text("a");
    auto second = next_picture(page);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->x, 8);
    EXPECT_EQ(second->y, 8);
    EXPECT_EQ(second->width, 24);
    EXPECT_EQ(second->height, 20);
    // Picture point (4,4) is screen (12,12), inside a, so it must be the repaint colour.
    EXPECT_TRUE(near_colour(second->at(4, 4), 0x0000FF));
    // Nothing changed since: nothing more, acknowledged or not.
    page.send_text("a");
    EXPECT_FALSE(next_picture(page, 300));
    EXPECT_EQ(web_display_clients(), 1u);
    page.close_now();
    // Gives the server time to notice the closed connection before the count is checked.
    serve_for(300);
    EXPECT_EQ(web_display_clients(), 0u);
}

TEST_F(WebDisplayTest, PopupsAreComposedOnTopAndTakeTheClicksOnThem) {
    Window* main = make_window(Rect{0, 0, 64, 48}, rgb(255, 0, 0));
    Window* popup = make_window(Rect{20, 10, 40, 30}, rgb(0, 255, 0), WS_VISIBLE | WS_POPUP);
    ASSERT_TRUE(main && popup);
    serve_for(100);
    WebClient page(web_display_port());
    ASSERT_TRUE(page.upgrade());
    auto picture = next_picture(page);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near_colour(picture->at(5, 5), 0xFF0000));
    // Screen (30,20) lies inside the popup's (20,10)-(40,30), so the popup is composed over the
    // main window.
    EXPECT_TRUE(near_colour(picture->at(30, 20), 0x00FF00));

    // From these cases, "d" lines carry button, screen x, y, held-buttons mask (1 left, 2 right, 4
    // middle) and modifiers (1 shift, 2 control). The message's x and y are client coordinates:
    // (25,15) becomes (5,5) in the popup at (20,10).
    const struct {
        const char* line;
        Window* target;
        uint32_t message;
        WParam keys;
        int x, y;
    } cases[] = {
        {"d 0 25 15 1 0", popup, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5},
        {"u 0 25 15 0 0", popup, WM_LBUTTONUP, 0, 5, 5},
        {"d 0 5 6 1 2", main, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, 5, 6},
        {"d 2 50 40 2 0", main, WM_RBUTTONDOWN, MK_RBUTTON, 50, 40},
        {"m 7 8 1 1", main, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 7, 8},
        {"d 1 1 1 4 3", main, WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT | MK_CONTROL, 1, 1},
    };
    for (const auto& c : cases) {
        received_.clear();
        page.send_text(c.line);
        serve_for(150);
        // Exactly one message per line: no duplicate or extra input is generated.
        ASSERT_EQ(received_.size(), 1u) << c.line;
        EXPECT_EQ(received_[0].window, c.target) << c.line;
        EXPECT_EQ(received_[0].message, c.message) << c.line;
        EXPECT_EQ(received_[0].wparam, c.keys) << c.line;
        // lparam packs client x in its low word and y in its high word.
        EXPECT_EQ(low_word(received_[0].lparam), c.x) << c.line;
        EXPECT_EQ(high_word(received_[0].lparam), c.y) << c.line;
    }

    // Hidden, the popup gives its place back to the window beneath.
    show_window(popup, false);
    page.send_text("a");
    picture = next_picture(page);
    ASSERT_TRUE(picture);
    // Subtracting the picture's origin turns screen (30,20) into picture coordinates, now expected
    // to show the main window's red.
    EXPECT_TRUE(near_colour(picture->at(30 - picture->x, 20 - picture->y), 0xFF0000));
}

TEST_F(WebDisplayTest, KeysGoToTheFocusAndLinesThatAreNoInputAreIgnored) {
    Window* main = make_window(Rect{0, 0, 64, 48}, rgb(255, 0, 0));
    set_focus(main);
    serve_for(100);
    WebClient page(web_display_port());
    ASSERT_TRUE(page.upgrade());
    ASSERT_TRUE(next_picture(page));
    // The first four lines must each arrive as one message to the focus. Every line after them,
    // malformed, out of range or not input, must produce no message at all.
    const struct {
        std::string line;
        uint32_t message;  // 0: nothing arrives
        WParam wparam;
    } cases[] = {
        {"k d ArrowLeft", WM_KEYDOWN, VK_LEFT},
        {"k u Escape", WM_KEYUP, VK_ESCAPE},
        {"k d q", WM_KEYDOWN, 'Q'},
        {"c 65", WM_CHAR, 'A'},
        {"k d NoSuchKey", 0, 0},
        {"k x Enter", 0, 0},
        {"c 7", 0, 0},
        {"c 300", 0, 0},
        {"d 3 1 1 1 0", 0, 0},
        {"d 0 1", 0, 0},
        {"d 0 99999 1 1 0", 0, 0},
        {"m x y 0 0", 0, 0},
        {"w 120", 0, 0},
        {"zzz", 0, 0},
        {"", 0, 0},
        {"m 1 1 0 0 " + std::string(200, '9'), 0, 0},
        {"q", 0, 0},
    };
    for (const auto& c : cases) {
        received_.clear();
        page.send_text(c.line);
        // Nothing arriving within these 100 ms of serving counts as ignored.
        serve_for(100);
        if (c.message == 0) {
            EXPECT_TRUE(received_.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(received_.size(), 1u) << c.line;
        EXPECT_EQ(received_[0].message, c.message) << c.line;
        EXPECT_EQ(received_[0].wparam, c.wparam) << c.line;
    }
}

TEST_F(WebDisplayTest, RequestsAndPathsAreAnsweredOnTheWindowThread) {
    make_window(Rect{0, 0, 32, 32}, rgb(0, 0, 0));
    // Stays true only if every handler call below ran on the window thread.
    bool on_thread = true;
    set_web_script_handler([&](std::string_view line) {
        on_thread = on_thread && on_window_thread();
        return "ok t " + std::string(line);
    });
    set_web_route_handler([&](const HttpRequest& request) -> std::optional<HttpResponse> {
        on_thread = on_thread && on_window_thread();
        if (request.path != "/here") return std::nullopt;
        return HttpResponse{200, "text/plain", "from the window thread"};
    });
    WebClient page(web_display_port());
    ASSERT_TRUE(page.upgrade());
    // Request id 7; the answer must be "r 7 " followed by what the script handler returned.
    page.send_text("q 7 get something");
    WebClient::Frame reply;
    for (int i = 0; i < 100 && reply.opcode != 0x1; ++i) {
        pump_messages();
        reply = page.next_frame(20);
        // Picture frames are cleared so the loop keeps waiting for the text reply.
        if (reply.opcode == 0x2) reply = {};  // pictures
    }
    EXPECT_EQ(reply.payload, "r 7 ok t get something");

    const struct {
        const char* path;
        const char* answer;
    } cases[] = {
        {"/here", "from the window thread"},
        {"/", "<canvas"},
        {"/elsewhere", "404"},
    };
    for (const auto& c : cases) {
        WebClient client(web_display_port());
        client.send_bytes(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string answer;
        // closed_within(0) does no reading and only reports whether the server has closed. Until
        // it does, each round pumps the window thread and gathers 20 ms more of the answer.
        for (int i = 0; i < 100 && !client.closed_within(0); ++i) {
            pump_messages();
            answer = client.read_for(20);
        }
        // "/" must come back as the display's own page, and a path the route handler declines must
        // get 404.
        EXPECT_NE(answer.find(c.answer), std::string::npos) << c.path << ": " << answer;
    }
    EXPECT_TRUE(on_thread);
}

}  // namespace
}  // namespace lumo482
