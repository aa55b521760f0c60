// The control's dispatch table: the published member names and dispatch identifiers of IZR5, so
// any script host can drive the control by id or by name.
#pragma once

#include <cstdint>
#include <string>

#include "control/czr5.h"

namespace lumo482 {

inline constexpr HResult kDispMemberNotFound = static_cast<HResult>(0x80020003);
inline constexpr HResult kDispTypeMismatch = static_cast<HResult>(0x80020005);
inline constexpr HResult kDispBadParamCount = static_cast<HResult>(0x8002000E);

enum class InvokeKind { method, property_get, property_put };

// A script value: a number or a text (what the host's script passes and receives).
struct ScriptValue {
    bool is_text = false;
    int64_t number = 0;
    std::string text;
};

// The dispatch identifier of a published member name (case-insensitive, as script hosts look names
// up); -1 when there is none.
int32_t dispatch_id_of(const char* name);
// The published name of a dispatch identifier; nullptr when there is none.
const char* dispatch_name_of(int32_t id);
// Whether the member is a property (get and/or put) or a method.
bool dispatch_is_property(int32_t id);

// Calls member `id`: a method (value unused), a property get (the result in *value) or a property
// put (from *value; a text is read as a number for numeric properties). S_OK, or one of the
// dispatch errors above for an unknown member, a wrong kind or a value that is not a number.
HResult dispatch_invoke(CZR5* control, int32_t id, InvokeKind kind, ScriptValue* value);

}  // namespace lumo482
