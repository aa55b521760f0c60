// The web display: the top-level windows composed onto one screen that a browser page shows on
// a canvas and works with the mouse and keyboard, whose input comes back as the window system's
// own. The screen goes out as JPEG pictures of the part that changed, each one only after the
// page acknowledged the one before, so a slow page gets fewer pictures and never a backlog.
//
// The page also carries script requests (text lines) and other GET paths: both are answered on
// the window thread by handlers the program sets, since they may reach any window.
//
// Threads: set_web_display_options before init_window_system; the rest on the window thread
// once the web display runs. The handlers run on the window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/http_server.h"

namespace lumo482 {

struct WebDisplayOptions {
    uint32_t address_be = 0x0100007F;  // 127.0.0.1
    uint16_t port = 0;                 // 0: a free port
    bool require_token = false;        // every request needs the printed token
    int jpeg_quality = 70;
    size_t max_clients = 8;
};

void set_web_display_options(const WebDisplayOptions& options);

// The page's address ("http://HOST:PORT/", with "?token=..." when one is needed); empty when
// the web display does not run.
std::string web_display_address();
uint16_t web_display_port();

// A script request line from the page; the reply line goes back to it.
using WebScriptHandler = std::function<std::string(std::string_view request)>;
void set_web_script_handler(WebScriptHandler handler);

// A GET path other than the page itself; nullopt answers 404.
using WebRouteHandler = std::function<std::optional<HttpResponse>(const HttpRequest& request)>;
void set_web_route_handler(WebRouteHandler handler);

// Pages connected now.
size_t web_display_clients();

// What the web display has done since it started (for benchmarks and tests).
struct WebDisplayCounters {
    uint64_t pictures_encoded = 0;
    uint64_t pictures_sent = 0;  // one per page a picture went to
    uint64_t bytes_sent = 0;
};
WebDisplayCounters web_display_counters();

// The page's HTML (one file, its script inline).
std::string_view web_display_page();

}  // namespace lumo482
