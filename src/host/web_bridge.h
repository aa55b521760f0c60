// What the web page's `viewer` object and the server's extra paths reach: script request lines
// answered through the dispatch table, and /snapshot.jpg with the picture on display.
//
// Request lines: "members", "call NAME", "get NAME", "put NAME n NUMBER", "put NAME t TEXT".
// Replies: "ok", "ok n NUMBER", "ok t TEXT", or "err REASON" (an unknown member, a wrong kind,
// a value that does not fit, or the member's failure code in hex).
//
// Threads: the window thread (the script members may open modal dialogs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/czr5.h"
#include "platform/web/http_server.h"

namespace lumo482::host {

std::string answer_script_line(CZR5* control, std::string_view line);

// /snapshot.jpg: the video window as a JPEG picture; nullopt for every other path.
std::optional<HttpResponse> answer_web_path(CZR5* control, const HttpRequest& request);

}  // namespace lumo482::host
