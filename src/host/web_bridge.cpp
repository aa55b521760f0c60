/*
 * Answers the web page's script lines and its snapshot request. answer_script_line splits a line
 * into verb, member name and value, turns the name into a dispatch id and invokes the control
 * through the dispatch table, then formats the result as one reply text. answer_web_path serves
 * only /snapshot.jpg, which is the video window's pixels encoded as JPEG.
 */
#include "host/web_bridge.h"

#include <cstdio>
#include <vector>

#include "control/dispatch.h"
#include "host/screenshot.h"
#include "platform/web/screen_jpeg.h"

namespace lumo482::host {
namespace {

// Dispatch identifiers are small; every published member has one below this.
constexpr int32_t kLastDispatchId = 255;

// An hr of 1 gives "err 0x00000001".
std::string failure(HResult hr) {
    char text[32];
    std::snprintf(text, sizeof text, "err 0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Ids are scanned in ascending order. Each entry is NAME:p for a property or NAME:m for a method,
// separated by single spaces.
std::string member_list() {
    std::string list;
    for (int32_t id = 0; id <= kLastDispatchId; ++id) {
        const char* name = dispatch_name_of(id);
        if (name == nullptr) continue;
        if (!list.empty()) list += ' ';
        list += name;
        list += dispatch_is_property(id) ? ":p" : ":m";
    }
    return list;
}

}  // namespace

std::string answer_script_line(CZR5* control, std::string_view line) {
    if (line == "members") return "ok t " + member_list();
    // A line with no space at all, such as "get", is a bad request.
    const size_t verb_end = line.find(' ');
    if (verb_end == std::string_view::npos) return "err bad request";
    const std::string_view verb = line.substr(0, verb_end);
    std::string_view rest = line.substr(verb_end + 1);
    // When there is no second space, npos makes the name the rest of the line, so "call Stop"
    // gives "Stop".
    const size_t name_end = rest.find(' ');
    const std::string name(rest.substr(0, name_end));
    const int32_t id = dispatch_id_of(name.c_str());
    if (id < 0) return "err no member named " + name;
    if (verb == "call") {
        // A "call" on a property is invoked as a method that returns a number.
        if (dispatch_is_property(id)) {
            // GetImgWidth is a method with an out value.
            ScriptValue value;
            const HResult hr = dispatch_invoke(control, id, InvokeKind::method, &value);
            if (hr != kSOk) return failure(hr);
            return "ok n " + std::to_string(value.number);
        }
        const HResult hr = dispatch_invoke(control, id, InvokeKind::method, nullptr);
        return hr == kSOk ? "ok" : failure(hr);
    }
    if (verb == "get") {
        ScriptValue value;
        const HResult hr = dispatch_invoke(control, id, InvokeKind::property_get, &value);
        if (hr != kSOk) return failure(hr);
        return value.is_text ? "ok t " + value.text : "ok n " + std::to_string(value.number);
    }
    // A "put" with nothing after the name falls through to bad request.
    if (verb == "put" && name_end != std::string_view::npos) {
        rest = rest.substr(name_end + 1);
        // The value must be a kind letter followed by a space, as in "n 5" or "t abc". "t " with
        // no text gives an empty text.
        if (rest.size() < 2 || rest[1] != ' ' || (rest[0] != 'n' && rest[0] != 't'))
            return "err bad value";
        // A number from the page arrives as its decimal text; the table reads it as a number
        // for numeric members, as it reads any script text.
        ScriptValue value{true, 0, std::string(rest.substr(2))};
        const HResult hr = dispatch_invoke(control, id, InvokeKind::property_put, &value);
        return hr == kSOk ? "ok" : failure(hr);
    }
    return "err bad request";
}

std::optional<HttpResponse> answer_web_path(CZR5* control, const HttpRequest& request) {
    if (request.path != "/snapshot.jpg") return std::nullopt;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    ScreenJpeg jpeg;
    size_t size = 0;
    const uint8_t* bytes = nullptr;
    if (copy_window_pixels(control->state()->video_window, &pixels, &width, &height))
        bytes = jpeg.encode(pixels.data(), width, height, width, 90, &size);
    // A null result means either no pixels could be copied or the encoder failed; both give 503.
    if (bytes == nullptr)
        return HttpResponse{503, "text/plain; charset=utf-8", "no picture on display\n"};
    // The body copies the encoder's bytes before jpeg goes out of scope.
    return HttpResponse{200, "image/jpeg", std::string(reinterpret_cast<const char*>(bytes), size)};
}

}  // namespace lumo482::host
