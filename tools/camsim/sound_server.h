// camsim's sound: the camera's side of the UDP sound exchange on loopback. Every "AUDIO" request
// is answered by one datagram of an 8-byte header and four 256-byte IMA ADPCM blocks of the test
// signal (about 183 ms of sound), or by "STOP" when asked to. Fault modes make it misbehave as a
// camera or a network may. It keeps every datagram it sent, so tests can check what was played.
//
// Threads: one serving thread. Every public member is safe to call from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/ima_adpcm_encoder.h"

namespace camsim {

inline constexpr size_t kSoundDatagramSize = 8 + 4 * kImaBlockSize;  // 1,032
inline constexpr size_t kSoundSamplesPerDatagram = 4 * kImaSamplesPerBlock;

enum class SoundFault {
    none,
    no_answer,        // requests are counted and never answered
    short_datagrams,  // only the first short_length bytes of each datagram are sent
    other_port,       // answers come from a second port, which takes requests as well
    other_host,       // before each answer, a datagram of noise from 127.0.0.2
    stop_first,       // the first request is answered "STOP"
};

// "none", "no-answer", "short", "other-port", "other-host", "stop-first"; false for others.
bool parse_sound_fault(const char* name, SoundFault* fault);

struct SoundConfig {
    SoundFault fault = SoundFault::none;
    uint32_t short_length = 300;
    // Answer only this many requests from now on, then stay silent (0 = no limit).
    uint32_t answer_limit = 0;
    // The "STOP" datagram: 5 bytes (the text and its zero) or 4 (the text alone).
    uint32_t stop_length = 5;
};

class SoundServer {
  public:
    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Binds 127.0.0.1:port (0 = a free port) and starts serving.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }
    // The second port of SoundFault::other_port.
    uint16_t other_port() const { return other_port_; }

    void set_config(const SoundConfig& config);
    // The next request is answered "STOP".
    void send_stop();

    uint64_t requests() const { return requests_.load(); }
    uint64_t requests_on_other_port() const { return requests_other_.load(); }
    bool wait_for_requests(uint64_t count, uint32_t timeout_ms) const;
    // Sound datagrams sent (not "STOP" nor the other host's noise).
    uint64_t datagrams_sent() const;
    bool wait_for_datagrams(uint64_t count, uint32_t timeout_ms) const;
    // Every sound datagram sent, in order, as sent (a short one is short); the first 20,000.
    std::vector<std::vector<uint8_t>> datagrams() const;
    // Those sent before the first "STOP" (all of them while none was sent): what a viewer that
    // ends at "STOP" has played. Answers to requests still in flight may follow the "STOP".
    std::vector<std::vector<uint8_t>> datagrams_before_stop() const;
    // CPU time the serving thread has used, in seconds (benchmarks leave the simulator out).
    double thread_cpu_seconds() const;

    // Datagram `sequence` of a server that has sent `sequence` datagrams before it.
    static std::vector<uint8_t> make_datagram(ImaAdpcmEncoder& encoder, uint64_t sequence);

  private:
    void serve();
    void answer(int from_socket, const void* peer, unsigned peer_length);

    std::atomic<bool> stopping_{false};
    std::atomic<uint16_t> port_{0};
    std::atomic<uint16_t> other_port_{0};
    int socket_ = -1;
    int other_socket_ = -1;
    int intruder_socket_ = -1;  // bound to 127.0.0.2
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SoundConfig config_;
    uint32_t answered_since_config_ = 0;
    bool stop_next_ = false;
    std::vector<std::vector<uint8_t>> sent_;
    uint64_t sent_count_ = 0;
    uint64_t sent_before_stop_ = 0;
    bool stop_sent_ = false;
    ImaAdpcmEncoder encoder_;
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> requests_other_{0};
};

}  // namespace camsim
