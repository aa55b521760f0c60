// Index file parser: any file content gives the nine entries in their order, and the saved text
// loads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumo482;
    PictureParam table[kPictureParamCount];
    std::memset(table, 0xAB, sizeof table);  // whatever was there before
    load_picture_params(table, reinterpret_cast<const char*>(data), size);
    static const char* const names[9] = {"count",    "countmd",    "brightness",
                                         "contrast", "saturation", "sharpness",
                                         "smooth",   "rotate",     "awb"};
    for (int i = 0; i < 9; ++i)
        if (std::strcmp(table[i].name, names[i]) != 0) std::abort();
    if (table[9].name[0] != 0) std::abort();

    char text[1024];
    const size_t length = format_picture_params(table, text, sizeof text);
    if (length != std::strlen(text)) std::abort();
    PictureParam again[kPictureParamCount];
    load_picture_params(again, text, length);
    for (int i = 0; i < 9; ++i)
        if (again[i].value != table[i].value) std::abort();
    return 0;
}
