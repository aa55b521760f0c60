// The capture tests' own helper; pictures, TurboJPEG and comparisons come from tests/support.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_picture.h"
#include "support/turbojpeg.h"

namespace lumo482::test {

// The scan data with the stuffed zero bytes taken out (between the header and EOI).
inline std::vector<uint8_t> unstuffed_scan(const uint8_t* file, size_t length) {
    std::vector<uint8_t> out;
    for (size_t i = 640; i + 2 < length; ++i) {
        out.push_back(file[i]);
        if (file[i] == 0xFF) ++i;
    }
    return out;
}

}  // namespace lumo482::test
