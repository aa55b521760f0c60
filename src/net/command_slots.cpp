/*
 * Hands command texts to the command sender through fixed slots. A slot is claimed by a
 * compare-and-swap on its busy byte, the text is copied into it, and the busy byte's address is
 * put on command_queue. The sender clears that byte once it has sent the command.
 * finish_motion_text ends a motion-settings text in place.
 */
#include "net/command_slots.h"

#include <cstdio>
#include <cstring>

#include "net/request_forms.h"

namespace lumo482 {

int queue_camera_command_at(ViewerState* state, int slot, const char* text) {
    if (slot < 0 || slot >= kCommandSlotCount) return kNoFreeCommandSlot;
    // The length is checked before the claim, so a text too long for its slot claims nothing; the
    // slot size includes the terminator.
    if (std::strlen(text) >= kCommandSlotSize) return 0;
    // Producers run on the window thread and on the decode thread: the claim is atomic.
    uint8_t expected = 0;
    // The busy value is slot + 1, so even slot 0 marks itself with a nonzero byte.
    if (!state->command_busy[slot].compare_exchange_strong(expected,
                                                           static_cast<uint8_t>(slot + 1)))
        return kNoFreeCommandSlot;
    copy_text(state->command_slots[slot], text);
    const int put = queue_put(state->command_queue, &state->command_busy[slot]);
    // When the put is refused, the slot is released at once.
    if (put != 1) state->command_busy[slot] = 0;
    return put;
}

int queue_camera_command(ViewerState* state, const char* text) {
    // Checking here returns 0 once, rather than trying every slot.
    if (std::strlen(text) >= kCommandSlotSize) return 0;
    for (int i = 0; i < kCommandSlotCount; ++i) {
        const int result = queue_camera_command_at(state, i, text);
        // A busy slot moves on to the next one; any other result, including a refused put, ends
        // the search.
        if (result != kNoFreeCommandSlot) return result;
    }
    return kNoFreeCommandSlot;
}

bool finish_motion_text(const ViewerState* state, char* text, size_t size) {
    const size_t used = std::strlen(text);
    const Credentials credentials = credentials_of(state);
    const int added =
        credentials.authorization[0]
            ? std::snprintf(text + used, size - used, "Authorization: Basic %s \r\n\r\n",
                            credentials.authorization)
            : std::snprintf(text + used, size - used, "\r\n\r\n");
    // Output that is cut short is undone back to the old end. With 5 bytes left, "\r\n\r\n" plus
    // its terminator fits, but a credential line does not.
    if (added < 0 || static_cast<size_t>(added) >= size - used) {
        text[used] = 0;
        return false;
    }
    return true;
}

}  // namespace lumo482
