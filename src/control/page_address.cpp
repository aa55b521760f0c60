#include "control/page_address.h"

#include <climits>
#include <cstring>

namespace lumo482 {
namespace {

// Length of the scheme prefix with its colon and two slashes ("http://"), skipped whatever the
// characters are.
constexpr size_t kSchemeLength = 7;

// A decimal number as atoi reads one: leading blanks, an optional sign, digits; 0 when there are
// none. Saturates instead of overflowing.
int read_decimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The value of a key: `skip` characters after the key's start, but never past the end of the
// text (a key at the very end has an empty value).
const char* value_after(const char* text, size_t length, const char* key_start, size_t skip) {
    const size_t offset = static_cast<size_t>(key_start - text) + skip;
    return text + (offset < length ? offset : length);
}

// Copies at most `count` bytes of `value` (fewer when the text ends first) into a cleared field.
void take_fixed(char* field, size_t field_size, const char* value, size_t count) {
    std::memset(field, 0, field_size);
    const size_t limit = count < field_size - 1 ? count : field_size - 1;
    for (size_t i = 0; i < limit && value[i]; ++i) field[i] = value[i];
}

// Copies `value` up to the next "&" or the end into a cleared field, cut to the field.
void take_entry(char* field, size_t field_size, const char* value) {
    std::memset(field, 0, field_size);
    for (size_t i = 0; i + 1 < field_size && value[i] && value[i] != '&'; ++i) field[i] = value[i];
}

}  // namespace

void page_address_from_display_name(const char16_t* display_name,
                                    char (&out)[kPageAddressMax + 1]) {
    std::memset(out, 0, sizeof out);
    if (!display_name) return;
    for (size_t i = 0; i < kPageAddressMax && display_name[i]; ++i)
        out[i] = static_cast<char>(display_name[i] & 0xFF);
}

void parse_page_address(ViewerState* state, const char* address) {
    char text[kPageAddressMax + 1] = {};
    if (address) std::strncpy(text, address, kPageAddressMax);
    const size_t length = std::strlen(text);

    // Host and port, after the scheme prefix.
    const char* rest = text + (length < kSchemeLength ? length : kSchemeLength);
    const char* colon = std::strchr(rest, ':');
    state->camera_port = colon ? read_decimal(colon + 1) : 80;
    const char* host_end = colon ? colon : std::strchr(rest, '/');
    // With neither ":" nor "/" the host is the whole rest of the text.
    if (!host_end) host_end = text + length;
    {
        std::lock_guard host_lock(state->camera_address_lock);
        take_fixed(state->camera_host, sizeof state->camera_host, rest,
                   static_cast<size_t>(host_end - rest));
    }

    // Query entries, searched anywhere in the whole text; the first occurrence counts.
    state->video_on = std::strstr(text, "Video=y") ? 1 : 0;
    state->audio_on = std::strstr(text, "Audio=y") ? 1 : 0;

    std::lock_guard lock(state->credentials_lock);
    std::memset(state->cookie, 0, sizeof state->cookie);
    if (const char* key = std::strstr(text, "Cookie"))
        take_fixed(state->cookie, sizeof state->cookie, value_after(text, length, key, 7), 15);

    std::memset(state->webcamID, 0, sizeof state->webcamID);
    if (const char* key = std::strstr(text, "webcamID"))
        take_fixed(state->webcamID, sizeof state->webcamID, value_after(text, length, key, 9), 13);

    if (const char* key = std::strstr(text, "MDPC"))
        state->mdpc = *value_after(text, length, key, 5);

    const char* audio_port = std::strstr(text, "AudioPort");
    state->audio_port = audio_port ? read_decimal(value_after(text, length, audio_port, 10)) : 1500;

    std::memset(state->account, 0, sizeof state->account);
    if (const char* key = std::strstr(text, "Acc"))
        take_entry(state->account, sizeof state->account, value_after(text, length, key, 4));

    std::memset(state->password, 0, sizeof state->password);
    if (const char* key = std::strstr(text, "Pwd"))
        take_entry(state->password, sizeof state->password, value_after(text, length, key, 4));

    if (const char* key = std::strstr(text, "Auth"))
        take_entry(state->authorization, sizeof state->authorization,
                   value_after(text, length, key, 5));
}

}  // namespace lumo482
