/*
 * A table maps each scripting member's dispatch id and name to the CZR5 functions that serve it,
 * and dispatch_invoke carries out a call by id. A property holds a get and a put pointer of one
 * value type (text, 8-, 16- or 32-bit), and a method holds one call pointer. A null pointer marks
 * a half the member lacks. Names resolve to ids without regard to case, and ids are found by a
 * linear search. Puts convert the script value to the property's type: numbers become decimal text
 * for text properties, and texts are parsed as numbers for numeric ones.
 */
#include "control/dispatch.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace lumo482 {
namespace {

enum class ValueType { none, text, u8, u16, i32 };

// Only the pointers matching `type` are set; dispatch_invoke picks among them by `type`.
struct Member {
    int32_t id;
    const char* name;
    ValueType type;  // none: a method
    HResult (CZR5::*get_text)(std::string*) = nullptr;
    HResult (CZR5::*put_text)(const std::string&) = nullptr;
    HResult (CZR5::*get_u8)(uint8_t*) = nullptr;
    HResult (CZR5::*put_u8)(uint8_t) = nullptr;
    HResult (CZR5::*get_u16)(uint16_t*) = nullptr;
    HResult (CZR5::*put_u16)(uint16_t) = nullptr;
    HResult (CZR5::*get_i32)(int32_t*) = nullptr;
    HResult (CZR5::*put_i32)(int32_t) = nullptr;
    HResult (CZR5::*call)() = nullptr;
};

Member method(int32_t id, const char* name, HResult (CZR5::*call)()) {
    Member m{id, name, ValueType::none};
    m.call = call;
    return m;
}
Member text(int32_t id, const char* name, HResult (CZR5::*get)(std::string*),
            HResult (CZR5::*put)(const std::string&)) {
    Member m{id, name, ValueType::text};
    m.get_text = get;
    m.put_text = put;
    return m;
}
Member byte(int32_t id, const char* name, HResult (CZR5::*get)(uint8_t*),
            HResult (CZR5::*put)(uint8_t)) {
    Member m{id, name, ValueType::u8};
    m.get_u8 = get;
    m.put_u8 = put;
    return m;
}
Member word(int32_t id, const char* name, HResult (CZR5::*get)(uint16_t*),
            HResult (CZR5::*put)(uint16_t)) {
    Member m{id, name, ValueType::u16};
    m.get_u16 = get;
    m.put_u16 = put;
    return m;
}
Member dword(int32_t id, const char* name, HResult (CZR5::*get)(int32_t*),
             HResult (CZR5::*put)(int32_t)) {
    Member m{id, name, ValueType::i32};
    m.get_i32 = get;
    m.put_i32 = put;
    return m;
}

// GetImgWidth has an out value but is a method; it reads like a property get here.
const Member kMembers[] = {
    method(1, "snapshot", &CZR5::snapshot),
    dword(3, "GetImgWidth", &CZR5::GetImgWidth, nullptr),
    word(4, "Port", &CZR5::get_Port, &CZR5::put_Port),
    text(5, "IP", &CZR5::get_IP, &CZR5::put_IP),
    byte(6, "video_on", &CZR5::get_video_on, &CZR5::put_video_on),
    byte(7, "mdpc", &CZR5::get_mdpc, &CZR5::put_mdpc),
    text(8, "cookies", &CZR5::get_cookies, &CZR5::put_cookies),
    text(9, "webcamID", &CZR5::get_webcamID, &CZR5::put_webcamID),
    byte(10, "audio_on", &CZR5::get_audio_on, &CZR5::put_audio_on),
    byte(11, "ShowText", &CZR5::get_ShowText, &CZR5::put_ShowText),
    text(12, "account", &CZR5::get_account, &CZR5::put_account),
    text(13, "password", &CZR5::get_password, &CZR5::put_password),
    dword(14, "img_width", &CZR5::get_img_width, &CZR5::put_img_width),
    dword(15, "img_height", &CZR5::get_img_height, &CZR5::put_img_height),
    text(16, "Authorization", &CZR5::get_Authorization, &CZR5::put_Authorization),
    word(17, "AudioPort", &CZR5::get_AudioPort, &CZR5::put_AudioPort),
    byte(18, "UserOnLine", &CZR5::get_UserOnLine, &CZR5::put_UserOnLine),
    text(19, "back_ground_img", nullptr, &CZR5::put_back_ground_img),
    method(20, "Start", &CZR5::Start),
    method(21, "Stop", &CZR5::Stop),
    method(22, "Image_html", &CZR5::Image_html),
    method(23, "zoom_html", &CZR5::zoom_html),
    method(24, "Record_html", &CZR5::Record_html),
    method(25, "MD1_html", &CZR5::MD1_html),
    method(26, "MD2_html", &CZR5::MD2_html),
    method(27, "MDset_html", &CZR5::MDset_html),
    method(28, "Motor_up", &CZR5::Motor_up),
    method(29, "Motor_down", &CZR5::Motor_down),
    method(30, "Motor_left", &CZR5::Motor_left),
    method(31, "Motor_right", &CZR5::Motor_right),
    method(32, "Motor_center", &CZR5::Motor_center),
    method(33, "Motor_cruise", &CZR5::Motor_cruise),
};

// The search returns the first entry with that id, or null.
const Member* find(int32_t id) {
    for (const Member& m : kMembers)
        if (m.id == id) return &m;
    return nullptr;
}

// A put's number: the value itself, or a whole decimal (or 0x hex) text. Out-of-range numbers
// wrap to the property's width, as an automation conversion to that type truncates.
bool number_of(const ScriptValue& value, int64_t* out) {
    if (!value.is_text) {
        *out = value.number;
        return true;
    }
    // Empty text is refused here because strtoll would read it as 0 with `end` already at the
    // terminator.
    if (value.text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and, with a leading 0, octal, so "012" gives 10. Leading blanks
    // are skipped, but any trailing character fails the `*end` test. Overflow sets errno and
    // fails.
    const long long parsed = std::strtoll(value.text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *out = parsed;
    return true;
}

}  // namespace

int32_t dispatch_id_of(const char* name) {
    if (!name) return -1;
    // Matching ignores case, so "port" finds Port. A null or unknown name gives -1.
    for (const Member& m : kMembers)
        if (strcasecmp(m.name, name) == 0) return m.id;
    return -1;
}

const char* dispatch_name_of(int32_t id) {
    const Member* m = find(id);
    return m ? m->name : nullptr;
}

bool dispatch_is_property(int32_t id) {
    const Member* m = find(id);
    // GetImgWidth counts as a property here because it is typed i32.
    return m && m->type != ValueType::none;
}

HResult dispatch_invoke(CZR5* control, int32_t id, InvokeKind kind, ScriptValue* value) {
    const Member* m = find(id);
    if (!m) return kDispMemberNotFound;
    if (m->type == ValueType::none) {
        // A property get or put on a method is refused.
        if (kind != InvokeKind::method) return kDispMemberNotFound;
        return (control->*m->call)();
    }
    // A method call on a property is refused, except for a 32-bit member with a get and no put,
    // which in the table is only GetImgWidth, and only when an out value is given.
    if (kind == InvokeKind::method) {
        // GetImgWidth is a method with an out value.
        if (m->get_i32 && !m->put_i32 && value)
            kind = InvokeKind::property_get;
        else
            return kDispMemberNotFound;
    }
    // Both gets and puts need a value to read from or write into.
    if (!value) return kDispBadParamCount;
    if (kind == InvokeKind::property_get) {
        // A write-only half leaves the caller's value as it was: an empty text or 0.
        switch (m->type) {
            case ValueType::text: {
                if (!m->get_text) return kDispMemberNotFound;
                // The value becomes an empty text before the call, so a get that writes nothing
                // (account, password, Authorization) returns empty text.
                value->is_text = true;
                value->text.clear();
                return (control->*m->get_text)(&value->text);
            }
            case ValueType::u8: {
                // Numeric gets start from 0, so get_ShowText, which writes nothing, yields 0. The
                // result replaces the caller's value as a number.
                uint8_t v = 0;
                const HResult hr = (control->*m->get_u8)(&v);
                *value = ScriptValue{false, v, {}};
                return hr;
            }
            case ValueType::u16: {
                uint16_t v = 0;
                const HResult hr = (control->*m->get_u16)(&v);
                *value = ScriptValue{false, v, {}};
                return hr;
            }
            case ValueType::i32: {
                int32_t v = 0;
                const HResult hr = (control->*m->get_i32)(&v);
                *value = ScriptValue{false, v, {}};
                return hr;
            }
            case ValueType::none:
                break;
        }
        return kDispMemberNotFound;
    }
    // property_put
    if (m->type == ValueType::text) {
        if (!m->put_text) return kDispMemberNotFound;
        // A number put into a text property becomes its decimal text: 8080 gives "8080".
        return (control->*m->put_text)(value->is_text ? value->text
                                                      : std::to_string(value->number));
    }
    int64_t number = 0;
    // A text that is not a whole number fails as a type mismatch before any put runs.
    if (!number_of(*value, &number)) return kDispTypeMismatch;
    switch (m->type) {
        case ValueType::u8:
            // The cast keeps the low bits: 300 put to an 8-bit property becomes 44, and 70000 to a
            // 16-bit one becomes 4464.
            return (control->*m->put_u8)(static_cast<uint8_t>(number));
        case ValueType::u16:
            return (control->*m->put_u16)(static_cast<uint16_t>(number));
        case ValueType::i32:
            // GetImgWidth has no put, so a put to it is refused.
            if (!m->put_i32) return kDispMemberNotFound;
            return (control->*m->put_i32)(static_cast<int32_t>(number));
        default:
            return kDispMemberNotFound;
    }
}

}  // namespace lumo482
