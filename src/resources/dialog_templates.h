// Dialog templates 218 (record), 221 (picture settings) and 228 (motion-detection settings).
#pragma once

#include <cstdint>

#include "platform/windows/dialog.h"

namespace lumo482 {

inline constexpr int32_t kRecordDialogResource = 218;
inline constexpr int32_t kImageDialogResource = 221;
inline constexpr int32_t kMotionDialogResource = 228;

// The template with that resource number, or nullptr.
const DialogTemplate* find_dialog_template(int32_t resource_id);

}  // namespace lumo482
