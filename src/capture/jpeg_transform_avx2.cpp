#include "capture/jpeg_transform.h"

namespace lumo482::jpeg_detail {

TransformMcu vectorised_transform() { return nullptr; }

}  // namespace lumo482::jpeg_detail
