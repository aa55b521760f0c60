// What the parts of the camera simulator share: the encoded pictures of a stream, the timing
// constants, the byte writers and the socket helpers that give up when the server stops. Internal
// to tools/camsim.
//
// The parts: camsim.cpp (the server: listening, accepting, reading and recording requests),
// camsim_pictures.cpp (test pictures, overlay record, encoding, frames), camsim_commands.cpp (the
// camera commands and their reply modes) and camsim_faults.cpp (the stream and its fault modes).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camsim/camsim.h"

namespace camsim {

struct Server::Pictures {
    StreamConfig config;
    std::vector<std::vector<uint8_t>> jpegs;
};

using Clock = std::chrono::steady_clock;
inline constexpr int kPollMs = 50;
inline constexpr size_t kMaxRequestBytes = 4096;
inline constexpr int kRequestTimeoutMs = 5000;
inline constexpr size_t kGarbageBytes = 4096;
inline constexpr int kZeroLengthPauseMs = 100;

inline void put_le16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
inline void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

inline bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Sends everything unless the server stops or the peer goes away.
bool send_bytes(int fd, const uint8_t* data, size_t length, const std::atomic<bool>& stopping);
// Sleeps until `deadline`, cut short when the server stops.
void sleep_until(Clock::time_point deadline, const std::atomic<bool>& stopping);
// Waits, reading and dropping whatever comes, until the peer closes or the server stops.
void wait_until_peer_closes(int fd, const std::atomic<bool>& stopping);

// Frame `sequence` of the stream: its 40-byte header and picture, into `out`.
void compose_into(const Server::Pictures& pictures, uint32_t sequence, std::vector<uint8_t>& out);

}  // namespace camsim
