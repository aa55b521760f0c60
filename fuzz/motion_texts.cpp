// The motion dialog's two edit texts, of any content, as they become the sensitivity command in
// every free command slot: each value is 0..99, and each queued text is the command with its two
// two-digit values and the empty line, inside its slot.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bounded_queue.h"
#include "dialogs/motion_dialog.h"

using namespace lumo482;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto state = [] {
        auto made = make_viewer_state();
        made->command_queue = queue_create(kCommandSlotCount);
        return made;
    }();
    // The first zero byte ends the first text (as the edit text's end does), the rest is the
    // second.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\0');
    const std::string first = input.substr(0, end);
    const std::string second = end == std::string::npos ? "" : input.substr(end + 1);

    const uint8_t md1 = sensitivity_from_text(first.c_str());
    const uint8_t md2 = sensitivity_from_text(second.c_str());
    if (md1 > 99 || md2 > 99) std::abort();
    state->md_sensitivity[0] = md1;
    state->md_sensitivity[1] = md2;

    const int queued = queue_sensitivity_commands(state.get());
    if (queued != kCommandSlotCount) std::abort();
    char expected[kCommandSlotSize];
    std::snprintf(expected, sizeof expected, "kb730-md-sensitivity%02d%02d \r\n\r\n", md1, md2);
    for (int slot = 0; slot < kCommandSlotCount; ++slot) {
        if (std::memchr(state->command_slots[slot], 0, kCommandSlotSize) == nullptr) std::abort();
        if (std::strcmp(state->command_slots[slot], expected) != 0) std::abort();
    }

    // The command sender's part: take every queued slot and free it for the next input.
    void* item = nullptr;
    while (queue_take(state->command_queue, 0, &item) == 1) {
    }
    for (auto& busy : state->command_busy) busy = 0;
    return 0;
}
