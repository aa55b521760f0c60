// The web display. Three threads meet here:
// - the window thread calls the backend (present, window changes, dispatch_native, wait) and
//   composes the top-level windows onto the screen, under the screen lock;
// - the server thread takes the page's messages: acknowledgements go straight to the encoder,
//   input and requests are queued (bounded) for the window thread, which dispatch_native serves;
// - the encoder thread turns the changed part of the screen into a JPEG picture for each page
//   that is ready for one, and hands it to the server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound/web_sound_sink.h"
#include "platform/web/http_server.h"
#include "platform/web/screen_jpeg.h"
#include "platform/windows/display_backend.h"
#include "platform/windows/web_display.h"
#include "platform/windows/window.h"

namespace lumo482 {
namespace {

// Input and requests waiting for the window thread; more are refused (moves are dropped first
// by the page's own pacing, a flood of anything is cut here).
constexpr size_t kMaxQueuedInput = 512;
// Largest screen served (a window asking for more is cut to it).
constexpr int32_t kMaxScreen = 4096;
// Picture message: 'F', screen width and height, x, y, width, height (16-bit little-endian),
// then the JPEG bytes.
constexpr size_t kPictureHeader = 13;

WebDisplayOptions options_for_next;

struct Input {
    enum Kind { mouse, key, script, route } kind = mouse;
    uint32_t message = 0;
    Point point{0, 0};
    WParam wparam = 0;
    WebServer::ClientId client = 0;
    std::string text;  // script: request id and line; route: the path
    HttpRequest request;
};

struct Viewer {
    WebServer::ClientId id;
    bool ready;    // the page has taken the last picture
    Rect pending;  // screen area changed since its last picture
    std::chrono::steady_clock::time_point pending_since{};
};

// How long the screen must be still before a picture of it goes out, and the longest a change
// waits for that.
constexpr auto kSettle = std::chrono::milliseconds(3);
constexpr auto kMaxHold = std::chrono::milliseconds(15);

struct Top {
    Window* window;
    Rect rect;  // where it was composed last (screen coordinates of the window system)
    bool visible;
};

WParam mouse_keys(unsigned buttons, unsigned modifiers) {
    WParam keys = 0;
    if (buttons & 1) keys |= MK_LBUTTON;
    if (buttons & 2) keys |= MK_RBUTTON;
    if (buttons & 4) keys |= MK_MBUTTON;
    if (modifiers & 1) keys |= MK_SHIFT;
    if (modifiers & 2) keys |= MK_CONTROL;
    return keys;
}

// Browser key names to the window system's virtual keys.
WParam virtual_key(std::string_view name) {
    static const struct {
        const char* name;
        WParam vk;
    } kKeys[] = {{"Backspace", VK_BACK}, {"Tab", VK_TAB},        {"Enter", VK_RETURN},
                 {"Escape", VK_ESCAPE},  {"ArrowLeft", VK_LEFT}, {"ArrowRight", VK_RIGHT},
                 {"ArrowUp", VK_UP},     {"ArrowDown", VK_DOWN}, {"Home", VK_HOME},
                 {"End", VK_END},        {"PageUp", VK_PRIOR},   {"PageDown", VK_NEXT},
                 {"Delete", VK_DELETE},  {"Shift", VK_SHIFT},    {"Control", VK_CONTROL},
                 {"Space", VK_SPACE}};
    for (const auto& k : kKeys)
        if (name == k.name) return k.vk;
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return WParam('A' + (c - 'a'));
        if (c >= 'A' && c <= 'Z') return WParam(c);
        if (c >= '0' && c <= '9') return WParam(c);
    }
    return 0;
}

void put16(uint8_t* at, int32_t value) {
    at[0] = uint8_t(value & 0xFF);
    at[1] = uint8_t((value >> 8) & 0xFF);
}

class WebDisplay;
WebDisplay* the_web = nullptr;

class WebDisplay final : public DisplayBackend {
  public:
    explicit WebDisplay(const WebDisplayOptions& options) : options_(options) {}

    ~WebDisplay() override {
        set_web_sound_sink(nullptr, nullptr);
        server_.stop();
        {
            std::lock_guard guard(viewers_lock_);
            stopping_ = true;
        }
        encode_wanted_.notify_all();
        if (encoder_.joinable()) encoder_.join();
        if (the_web == this) the_web = nullptr;
    }

    bool start() override {
        WebServerConfig config;
        config.address_be = options_.address_be;
        config.port = options_.port;
        if (options_.require_token) token_ = make_random_token();
        config.token = token_;
        config.loopback_hosts_only = !options_.require_token;
        // Page, its picture requests and snapshots share the connection bound.
        config.max_clients = options_.max_clients * 2 + 4;
        WebServer::Handlers handlers;
        handlers.http = [this](WebServer::ClientId id, const HttpRequest& request,
                               HttpResponse* response) { return on_http(id, request, response); };
        handlers.opened = [this](WebServer::ClientId id) { on_open(id); };
        handlers.text = [this](WebServer::ClientId id, std::string_view text) {
            on_text(id, text);
        };
        handlers.closed = [this](WebServer::ClientId id) { on_close(id); };
        if (!server_.start(config, std::move(handlers))) return false;
        encoder_ = std::thread([this] { encode_loop(); });
        set_web_sound_sink(
            [](void* context, const uint8_t* pcm, uint32_t bytes, const SoundFormat& format) {
                static_cast<WebDisplay*>(context)->send_sound(pcm, bytes, format);
            },
            this);
        the_web = this;
        return true;
    }

    void window_created(Window* top) override {
        tops_.push_back(Top{top, top->rect(), top->visible()});
        relayout(top->rect());
    }

    void window_destroyed(Window* top) override {
        auto found = find(top);
        if (found == tops_.end()) return;
        const Rect old = found->rect;
        tops_.erase(found);
        relayout(old);
    }

    void window_changed(Window* top) override {
        auto found = find(top);
        if (found == tops_.end()) return;
        const Rect old = found->rect;
        const bool shown = top->visible() && !found->visible;
        found->rect = top->rect();
        found->visible = top->visible();
        // A window that appears comes to the front, as a newly mapped one does.
        if (shown) std::rotate(found, found + 1, tops_.end());
        relayout(rect_union(old, top->rect()));
    }

    void present(Window* top, const Rect& area) override {
        compose(rect_offset(area, top->rect().left, top->rect().top));
    }

    void dispatch_native() override {
        for (;;) {
            Input input;
            {
                std::lock_guard guard(input_lock_);
                if (input_.empty()) return;
                input = std::move(input_.front());
                input_.pop_front();
            }
            handle(input);
        }
    }

    void wait(uint32_t timeout_ms) override { waiter_.wait(timeout_ms); }
    void wake() override { waiter_.wake(); }

    std::string address() const {
        char text[64];
        const uint32_t a = options_.address_be;
        std::snprintf(text, sizeof text, "http://%u.%u.%u.%u:%u/", a & 0xFF, (a >> 8) & 0xFF,
                      (a >> 16) & 0xFF, a >> 24, unsigned(server_.port()));
        std::string out = text;
        if (!token_.empty()) out += "?token=" + token_;
        return out;
    }
    uint16_t port() const { return server_.port(); }
    size_t clients() const { return server_.client_count(); }
    WebDisplayCounters counters() const {
        return WebDisplayCounters{encoded_.load(), sent_.load(), bytes_.load()};
    }

    WebScriptHandler script_handler;
    WebRouteHandler route_handler;

  private:
    std::vector<Top>::iterator find(Window* w) {
        return std::find_if(tops_.begin(), tops_.end(),
                            [w](const Top& t) { return t.window == w; });
    }

    // ---- composing (window thread) ----

    // The screen covers every visible top-level window; it grows and shrinks with them.
    void relayout(const Rect& exposed) {
        Rect bounds{0, 0, 1, 1};
        bool first = true;
        for (const Top& t : tops_) {
            if (!t.visible || rect_empty(t.rect)) continue;
            bounds = first ? t.rect : rect_union(bounds, t.rect);
            first = false;
        }
        bounds.left = std::min(bounds.left, 0);
        bounds.top = std::min(bounds.top, 0);
        bounds.right = std::min(std::max(bounds.right, bounds.left + 1), bounds.left + kMaxScreen);
        bounds.bottom = std::min(std::max(bounds.bottom, bounds.top + 1), bounds.top + kMaxScreen);
        bool resized = false;
        {
            std::lock_guard guard(screen_lock_);
            if (!(bounds == screen_bounds_)) {
                screen_bounds_ = bounds;
                screen_.assign(size_t(rect_width(bounds)) * rect_height(bounds), 0);
                resized = true;
            }
        }
        compose(resized ? bounds : exposed);
    }

    // Redraws `area` (window-system screen coordinates) from the windows, back to front.
    void compose(const Rect& area) {
        Rect changed;
        {
            std::lock_guard guard(screen_lock_);
            const Rect cut = rect_intersect(area, screen_bounds_);
            if (rect_empty(cut)) return;
            const int32_t screen_width = rect_width(screen_bounds_);
            bool covered_once = false;
            for (const Top& t : tops_) {
                if (!t.visible) continue;
                const Rect part = rect_intersect(cut, t.rect);
                if (rect_empty(part)) continue;
                if (!covered_once && !(part == cut)) fill(cut, screen_width);
                covered_once = true;
                std::shared_ptr<Surface> surface = window_surface(t.window);
                if (!surface) continue;
                std::lock_guard surface_guard(surface->lock());
                const Rect inside = rect_intersect(
                    part, Rect{t.rect.left, t.rect.top, t.rect.left + surface->width(),
                               t.rect.top + surface->height()});
                for (int32_t y = inside.top; y < inside.bottom; ++y) {
                    const uint32_t* from =
                        surface->row(y - t.rect.top) + (inside.left - t.rect.left);
                    uint32_t* to = screen_.data() + size_t(y - screen_bounds_.top) * screen_width +
                                   (inside.left - screen_bounds_.left);
                    std::memcpy(to, from, size_t(rect_width(inside)) * 4);
                }
            }
            if (!covered_once) fill(cut, screen_width);
            changed = rect_offset(cut, -screen_bounds_.left, -screen_bounds_.top);
            ++screen_version_;
        }
        {
            std::lock_guard guard(viewers_lock_);
            last_change_ = std::chrono::steady_clock::now();
            for (Viewer& v : viewers_) {
                if (rect_empty(v.pending)) v.pending_since = last_change_;
                v.pending = rect_union(v.pending, changed);
            }
        }
        encode_wanted_.notify_one();
    }

    void fill(const Rect& area, int32_t screen_width) {
        for (int32_t y = area.top; y < area.bottom; ++y)
            std::fill_n(screen_.data() + size_t(y - screen_bounds_.top) * screen_width +
                            (area.left - screen_bounds_.left),
                        rect_width(area), 0u);
    }

    // ---- input (window thread) ----

    void handle(Input& input) {
        switch (input.kind) {
            case Input::mouse: {
                Point screen = input.point;
                {
                    std::lock_guard guard(screen_lock_);
                    screen.x += screen_bounds_.left;
                    screen.y += screen_bounds_.top;
                }
                // The front-most window under the pointer; an open menu holds the capture and
                // gets the input wherever it is, as the window system routes it.
                Window* target = nullptr;
                for (auto it = tops_.rbegin(); it != tops_.rend(); ++it)
                    if (it->visible && rect_contains(it->rect, screen)) {
                        target = it->window;
                        break;
                    }
                if (target == nullptr && !tops_.empty()) target = tops_.back().window;
                if (target == nullptr) return;
                const Rect r = target->rect();
                deliver_mouse(target, input.message, Point{screen.x - r.left, screen.y - r.top},
                              input.wparam);
                return;
            }
            case Input::key: {
                Window* target = get_focus() != nullptr ? top_level_of(get_focus()) : nullptr;
                if (target == nullptr)
                    for (auto it = tops_.rbegin(); it != tops_.rend() && !target; ++it)
                        if (it->visible) target = it->window;
                if (target != nullptr) deliver_key(target, input.message, input.wparam);
                return;
            }
            case Input::script: {
                const size_t space = input.text.find(' ');
                const std::string id = input.text.substr(0, space);
                const std::string_view line = space == std::string::npos
                                                  ? std::string_view()
                                                  : std::string_view(input.text).substr(space + 1);
                std::string reply = script_handler ? script_handler(line) : "err none";
                server_.send_text(input.client, "r " + id + " " + reply);
                return;
            }
            case Input::route: {
                std::optional<HttpResponse> response;
                if (route_handler) response = route_handler(input.request);
                if (!response)
                    response = HttpResponse{404, "text/plain; charset=utf-8", "not found\n"};
                server_.respond(input.client, *response);
                return;
            }
        }
    }

    // ---- the page's messages (server thread) ----

    bool queue(Input input) {
        {
            std::lock_guard guard(input_lock_);
            if (input_.size() >= kMaxQueuedInput) return false;
            input_.push_back(std::move(input));
        }
        wake();
        return true;
    }

    bool on_http(WebServer::ClientId id, const HttpRequest& request, HttpResponse* response) {
        if (request.path == "/" || request.path == "/index.html") {
            response->content_type = "text/html; charset=utf-8";
            response->body = std::string(web_display_page());
            return true;
        }
        Input input;
        input.kind = Input::route;
        input.client = id;
        input.request = request;
        if (!queue(std::move(input))) {
            *response = HttpResponse{503, "text/plain; charset=utf-8", "busy\n"};
            return true;
        }
        return false;
    }

    void on_open(WebServer::ClientId id) {
        {
            std::lock_guard guard(viewers_lock_);
            Rect all;
            {
                std::lock_guard screen_guard(screen_lock_);
                all = Rect{0, 0, rect_width(screen_bounds_), rect_height(screen_bounds_)};
            }
            viewers_.push_back(Viewer{id, true, all});
        }
        encode_wanted_.notify_one();
    }

    void on_close(WebServer::ClientId id) {
        std::lock_guard guard(viewers_lock_);
        viewers_.erase(std::remove_if(viewers_.begin(), viewers_.end(),
                                      [id](const Viewer& v) { return v.id == id; }),
                       viewers_.end());
    }

    void on_text(WebServer::ClientId id, std::string_view text) {
        if (text.empty()) return;
        const char kind = text[0];
        if (kind == 'a' && text.size() == 1) {
            {
                std::lock_guard guard(viewers_lock_);
                for (Viewer& v : viewers_)
                    if (v.id == id) v.ready = true;
            }
            encode_wanted_.notify_one();
            return;
        }
        if (kind == 'q' && text.size() > 2 && text[1] == ' ') {
            Input input;
            input.kind = Input::script;
            input.client = id;
            input.text = std::string(text.substr(2));
            const std::string request_id = input.text.substr(0, input.text.find(' '));
            if (!queue(std::move(input))) server_.send_text(id, "r " + request_id + " err busy");
            return;
        }
        // Input lines: "d|u BUTTON X Y BUTTONS MODS", "m X Y BUTTONS MODS",
        // "w DELTA X Y BUTTONS MODS", "k d|u KEYNAME", "c CODE".
        char line[128];
        if (text.size() >= sizeof line) return;
        std::memcpy(line, text.data(), text.size());
        line[text.size()] = 0;
        Input input;
        input.client = id;
        int button = 0, x = 0, y = 0, delta = 0;
        unsigned buttons = 0, modifiers = 0, code = 0;
        char name[32] = {};
        char dir = 0;
        if ((kind == 'd' || kind == 'u') &&
            std::sscanf(line + 1, " %d %d %d %u %u", &button, &x, &y, &buttons, &modifiers) == 5) {
            static const uint32_t kDown[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
            static const uint32_t kUp[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
            if (button < 0 || button > 2) return;
            input.message = kind == 'd' ? kDown[button] : kUp[button];
        } else if (kind == 'm' &&
                   std::sscanf(line + 1, " %d %d %u %u", &x, &y, &buttons, &modifiers) == 4) {
            input.message = WM_MOUSEMOVE;
        } else if (kind == 'w' && std::sscanf(line + 1, " %d %d %d %u %u", &delta, &x, &y, &buttons,
                                              &modifiers) == 5) {
            input.message = WM_MOUSEWHEEL;
        } else if (kind == 'k' && std::sscanf(line + 1, " %c %31s", &dir, name) == 2 &&
                   (dir == 'd' || dir == 'u')) {
            input.kind = Input::key;
            input.message = dir == 'd' ? WM_KEYDOWN : WM_KEYUP;
            input.wparam = virtual_key(name);
            if (input.wparam == 0) return;
            queue(std::move(input));
            return;
        } else if (kind == 'c' && std::sscanf(line + 1, " %u", &code) == 1) {
            if (code < 32 || code > 126) return;
            input.kind = Input::key;
            input.message = WM_CHAR;
            input.wparam = code;
            queue(std::move(input));
            return;
        } else {
            return;  // not a message of the page: ignored
        }
        if (x < -kMaxScreen || x > kMaxScreen || y < -kMaxScreen || y > kMaxScreen) return;
        input.kind = Input::mouse;
        input.point = Point{x, y};
        input.wparam = mouse_keys(buttons, modifiers);
        if (input.message == WM_MOUSEWHEEL)
            input.wparam |= WParam(uint16_t(std::clamp(delta, -32768, 32767))) << 16;
        queue(std::move(input));
    }

    // ---- encoding (encoder thread) ----

    void encode_loop() {
        ScreenJpeg jpeg;
        std::vector<uint32_t> scratch;
        // The last picture, shared by pages that ask for the same area of the same screen.
        std::shared_ptr<std::vector<uint8_t>> last;
        uint64_t last_version = ~uint64_t(0);
        Rect last_area{0, 0, 0, 0};
        for (;;) {
            WebServer::ClientId id = 0;
            Rect area;
            {
                std::unique_lock guard(viewers_lock_);
                Viewer* chosen = nullptr;
                for (;;) {
                    if (stopping_) return;
                    chosen = nullptr;
                    for (Viewer& v : viewers_)
                        if (v.ready && !rect_empty(v.pending)) {
                            chosen = &v;
                            break;
                        }
                    if (chosen == nullptr) {
                        encode_wanted_.wait(guard);
                        continue;
                    }
                    // A painter draws a frame in several steps (picture, overlay, outlines):
                    // wait until the screen has been still for a moment, so one picture carries
                    // the whole frame, but never hold a change back for long.
                    const auto now = std::chrono::steady_clock::now();
                    const auto send_at =
                        std::min(last_change_ + kSettle, chosen->pending_since + kMaxHold);
                    if (now >= send_at) break;
                    encode_wanted_.wait_until(guard, send_at);
                }
                id = chosen->id;
                area = chosen->pending;
                chosen->pending = Rect{0, 0, 0, 0};
                chosen->ready = false;
            }
            int32_t screen_width = 0, screen_height = 0;
            uint64_t version;
            {
                std::lock_guard guard(screen_lock_);
                screen_width = rect_width(screen_bounds_);
                screen_height = rect_height(screen_bounds_);
                area = rect_intersect(area, Rect{0, 0, screen_width, screen_height});
                version = screen_version_;
                if (!rect_empty(area) && !(version == last_version && area == last_area)) {
                    scratch.resize(size_t(rect_width(area)) * rect_height(area));
                    for (int32_t y = area.top; y < area.bottom; ++y)
                        std::memcpy(scratch.data() + size_t(y - area.top) * rect_width(area),
                                    screen_.data() + size_t(y) * screen_width + area.left,
                                    size_t(rect_width(area)) * 4);
                }
            }
            if (rect_empty(area)) {
                mark_ready(id);
                continue;
            }
            if (!(version == last_version && area == last_area)) {
                size_t size = 0;
                const uint8_t* bytes =
                    jpeg.encode(scratch.data(), rect_width(area), rect_height(area),
                                rect_width(area), options_.jpeg_quality, &size);
                if (bytes == nullptr) {
                    mark_ready(id);
                    continue;
                }
                last = std::make_shared<std::vector<uint8_t>>(kPictureHeader + size);
                uint8_t* head = last->data();
                head[0] = 'F';
                put16(head + 1, screen_width);
                put16(head + 3, screen_height);
                put16(head + 5, area.left);
                put16(head + 7, area.top);
                put16(head + 9, rect_width(area));
                put16(head + 11, rect_height(area));
                std::memcpy(head + kPictureHeader, bytes, size);
                last_version = version;
                last_area = area;
                encoded_.fetch_add(1, std::memory_order_relaxed);
            }
            if (server_.send_binary(id, last)) {
                sent_.fetch_add(1, std::memory_order_relaxed);
                bytes_.fetch_add(last->size(), std::memory_order_relaxed);
            }
        }
    }

    // ---- sound (the sound output's thread) ----

    // Sound message: 'A', samples per second (32-bit), channels (16-bit), then 16-bit PCM, all
    // little-endian. Every page gets it; one that does not read is closed by the server's bound.
    void send_sound(const uint8_t* pcm, uint32_t bytes, const SoundFormat& format) {
        std::vector<WebServer::ClientId> pages;
        {
            std::lock_guard guard(viewers_lock_);
            for (const Viewer& v : viewers_) pages.push_back(v.id);
        }
        if (pages.empty() || bytes == 0) return;
        auto message = std::make_shared<std::vector<uint8_t>>(7 + size_t(bytes));
        uint8_t* head = message->data();
        head[0] = 'A';
        for (int i = 0; i < 4; ++i) head[1 + i] = uint8_t(format.samples_per_second >> (8 * i));
        put16(head + 5, format.channels);
        std::memcpy(head + 7, pcm, bytes);
        for (WebServer::ClientId id : pages) server_.send_binary(id, message);
    }

    void mark_ready(WebServer::ClientId id) {
        std::lock_guard guard(viewers_lock_);
        for (Viewer& v : viewers_)
            if (v.id == id) v.ready = true;
    }

    WebDisplayOptions options_;
    std::string token_;
    WebServer server_;

    // Window thread only.
    std::vector<Top> tops_;  // back to front

    std::mutex screen_lock_;  // taken before any surface's lock
    Rect screen_bounds_{0, 0, 0, 0};
    std::vector<uint32_t> screen_;
    uint64_t screen_version_ = 0;

    std::mutex viewers_lock_;
    std::condition_variable encode_wanted_;
    std::vector<Viewer> viewers_;
    std::chrono::steady_clock::time_point last_change_{};
    bool stopping_ = false;
    std::thread encoder_;
    std::atomic<uint64_t> encoded_{0}, sent_{0}, bytes_{0};

    std::mutex input_lock_;
    std::deque<Input> input_;

    WakeableWait waiter_;
};

}  // namespace

std::unique_ptr<DisplayBackend> make_web_display() {
    return std::make_unique<WebDisplay>(options_for_next);
}

void set_web_display_options(const WebDisplayOptions& options) {
    options_for_next = options;
}

std::string web_display_address() {
    return the_web != nullptr ? the_web->address() : std::string();
}

uint16_t web_display_port() {
    return the_web != nullptr ? the_web->port() : 0;
}

void set_web_script_handler(WebScriptHandler handler) {
    if (the_web != nullptr) the_web->script_handler = std::move(handler);
}

void set_web_route_handler(WebRouteHandler handler) {
    if (the_web != nullptr) the_web->route_handler = std::move(handler);
}

size_t web_display_clients() {
    return the_web != nullptr ? the_web->clients() : 0;
}

WebDisplayCounters web_display_counters() {
    return the_web != nullptr ? the_web->counters() : WebDisplayCounters{};
}

}  // namespace lumo482
