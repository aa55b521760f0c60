/*
 * Runs one UDP thread that answers each 5-byte "AUDIO" request with a freshly encoded datagram of
 * the test signal, or with "STOP", shaped by the configured fault mode. start binds the sockets,
 * resets the shared state and launches serve, which polls both listening sockets and passes each
 * request to answer. answer decides under mutex_ and sends outside it. mutex_ also guards the
 * counters, the kept datagrams and the encoder that the query methods read, and changed_ wakes
 * waiters after each request and each datagram. stop ends the thread and closes the sockets, and
 * the destructor calls it.
 */
#include "camsim/sound_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace camsim {
namespace {

constexpr size_t kKeptDatagrams = 20000;
constexpr int kPollMs = 50;

// Binds a UDP socket and reads the bound port back with getsockname, which is how a request for
// port 0 learns the port it got. On any failure it closes the socket and returns -1.
int bind_udp(uint32_t address_host_order, uint16_t port, uint16_t* bound) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(address_host_order);
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        return -1;
    }
    if (bound) *bound = ntohs(address.sin_port);
    return s;
}

}  // namespace

// Leaves *fault untouched when the name is unknown.
bool parse_sound_fault(const char* name, SoundFault* fault) {
    static const struct {
        const char* name;
        SoundFault fault;
    } kNames[] = {{"none", SoundFault::none},
                  {"no-answer", SoundFault::no_answer},
                  {"short", SoundFault::short_datagrams},
                  {"other-port", SoundFault::other_port},
                  {"other-host", SoundFault::other_host},
                  {"stop-first", SoundFault::stop_first}};
    for (const auto& entry : kNames) {
        if (std::strcmp(name, entry.name) == 0) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

SoundServer::~SoundServer() {
    stop();
}

// The header is the sequence as four little-endian bytes followed by "CSIM". The four blocks
// follow at bytes 8, 264, 520 and 776. Sequence 3 starts at sample 3 × 2020 = 6060, so its blocks
// begin at samples 6060, 6565, 7070 and 7575, continuing the signal from datagram 2. The encoder's
// step index carries over, so datagrams must be made in sequence order through one encoder.
std::vector<uint8_t> SoundServer::make_datagram(ImaAdpcmEncoder& encoder, uint64_t sequence) {
    std::vector<uint8_t> datagram(kSoundDatagramSize);
    // The header is the camera's own business; camsim puts a sequence number and its name there.
    for (int i = 0; i < 4; ++i) datagram[i] = uint8_t(sequence >> (8 * i));
    std::memcpy(&datagram[4], "CSIM", 4);
    int16_t samples[kImaSamplesPerBlock];
    for (size_t block = 0; block < 4; ++block) {
        const uint64_t first = sequence * kSoundSamplesPerDatagram + block * kImaSamplesPerBlock;
        for (size_t i = 0; i < kImaSamplesPerBlock; ++i) samples[i] = test_signal_sample(first + i);
        encoder.encode_block(samples, &datagram[8 + block * kImaBlockSize]);
    }
    return datagram;
}

bool SoundServer::start(uint16_t port) {
    // A running server must be stopped before it can be started again.
    if (thread_.joinable()) return false;
    uint16_t bound = 0, other = 0;
    socket_ = bind_udp(INADDR_LOOPBACK, port, &bound);
    other_socket_ = bind_udp(INADDR_LOOPBACK, 0, &other);
    // Another loopback host; where 127.0.0.2 cannot be bound the other_host fault stays quiet.
    intruder_socket_ = bind_udp(0x7F000002, 0, nullptr);
    if (socket_ < 0 || other_socket_ < 0) {
        // stop closes whichever sockets did open and resets them to -1.
        stop();
        return false;
    }
    port_ = bound;
    other_port_ = other;
    stopping_ = false;
    {
        // A restarted server is a camera switched off and on: it starts its sound afresh.
        std::lock_guard lock(mutex_);
        answered_since_config_ = 0;
        stop_next_ = config_.fault == SoundFault::stop_first;
        sent_.clear();
        sent_count_ = 0;
        sent_before_stop_ = 0;
        stop_sent_ = false;
        encoder_ = ImaAdpcmEncoder();
        requests_ = 0;
        requests_other_ = 0;
    }
    // The thread starts only after every field is set, so serve sees the new sockets and state.
    thread_ = std::thread([this] { serve(); });
    return true;
}

void SoundServer::stop() {
    // serve checks stopping_ after each poll of at most 50 ms, which bounds the join. Sockets
    // close only after the join, so the thread never uses a closed descriptor. Each socket is
    // reset to -1, so a second stop, such as the destructor's, does nothing.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int* s : {&socket_, &other_socket_, &intruder_socket_}) {
        if (*s >= 0) close(*s);
        *s = -1;
    }
}

void SoundServer::set_config(const SoundConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
    // Resetting the count makes answer_limit count from this call, and stop_first is re-armed for
    // the next request.
    answered_since_config_ = 0;
    stop_next_ = config.fault == SoundFault::stop_first;
}

void SoundServer::send_stop() {
    std::lock_guard lock(mutex_);
    stop_next_ = true;
}

bool SoundServer::wait_for_requests(uint64_t count, uint32_t timeout_ms) const {
    std::unique_lock lock(mutex_);
    // requests_ is raised under mutex_ before changed_ is notified, so the predicate cannot miss
    // an increase. Returns false on timeout.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return requests_.load() >= count; });
}

uint64_t SoundServer::datagrams_sent() const {
    std::lock_guard lock(mutex_);
    return sent_count_;
}

bool SoundServer::wait_for_datagrams(uint64_t count, uint32_t timeout_ms) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return sent_count_ >= count; });
}

std::vector<std::vector<uint8_t>> SoundServer::datagrams() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::vector<uint8_t>> SoundServer::datagrams_before_stop() const {
    std::lock_guard lock(mutex_);
    // sent_before_stop_ counts every datagram sent, while sent_ keeps at most kKeptDatagrams, so
    // the min keeps the range inside the vector.
    const size_t count = stop_sent_ ? size_t(sent_before_stop_) : sent_.size();
    return {sent_.begin(), sent_.begin() + long(std::min(count, sent_.size()))};
}

// Reads the serving thread's own CPU clock. Returns 0 while no thread runs or when either call
// fails.
double SoundServer::thread_cpu_seconds() const {
    if (!thread_.joinable()) return 0;
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
}

void SoundServer::serve() {
    pollfd watched[2] = {{socket_, POLLIN, 0}, {other_socket_, POLLIN, 0}};
    while (!stopping_) {
        // Timeouts and errors both loop back to the stopping_ check.
        if (poll(watched, 2, kPollMs) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(watched[i].revents & POLLIN)) continue;
            char request[64];
            sockaddr_in peer{};
            socklen_t peer_length = sizeof peer;
            const ssize_t got = recvfrom(watched[i].fd, request, sizeof request, 0,
                                         reinterpret_cast<sockaddr*>(&peer), &peer_length);
            // Only a datagram of exactly the five bytes "AUDIO" counts. Anything else is dropped,
            // uncounted and unanswered.
            if (got != 5 || std::memcmp(request, "AUDIO", 5) != 0) continue;
            {
                std::lock_guard lock(mutex_);
                requests_.fetch_add(1);
                // Index 1 is the second socket, so requests arriving there are also counted
                // separately.
                if (i == 1) requests_other_.fetch_add(1);
            }
            changed_.notify_all();
            // The request is counted before answering, so it is counted even when no answer
            // follows.
            answer(watched[i].fd, &peer, peer_length);
        }
    }
}

void SoundServer::answer(int from_socket, const void* peer, unsigned peer_length) {
    std::vector<uint8_t> datagram;
    SoundConfig config;
    bool stop = false;
    {
        std::lock_guard lock(mutex_);
        config = config_;
        if (config.fault == SoundFault::no_answer) return;
        // With answer_limit 3, the fourth and later requests after set_config go unanswered.
        if (config.answer_limit != 0 && answered_since_config_ >= config.answer_limit) return;
        ++answered_since_config_;
        stop = stop_next_;
        stop_next_ = false;
        // Only the first STOP records how many datagrams came before it.
        if (stop && !stop_sent_) {
            stop_sent_ = true;
            sent_before_stop_ = sent_count_;
        }
        // The datagram's sequence is sent_count_, so STOP replies do not advance the signal and
        // leave it unbroken.
        if (!stop) datagram = make_datagram(encoder_, sent_count_);
    }
    const auto* to = static_cast<const sockaddr*>(peer);
    const socklen_t to_length = peer_length;
    if (stop) {
        // The 5-byte form includes the string literal's terminating zero.
        sendto(from_socket, "STOP", config.stop_length == 4 ? 4 : 5, 0, to, to_length);
        return;
    }
    int answer_socket = from_socket;
    size_t length = datagram.size();
    if (config.fault == SoundFault::short_datagrams && config.short_length < length)
        length = config.short_length;
    if (config.fault == SoundFault::other_port) answer_socket = other_socket_;
    if (config.fault == SoundFault::other_host && intruder_socket_ >= 0) {
        // Loud noise from a host that is not the camera, sent first so it arrives first.
        std::vector<uint8_t> noise(kSoundDatagramSize);
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 151 + 77);
        sendto(intruder_socket_, noise.data(), noise.size(), 0, to, to_length);
    }
    sendto(answer_socket, datagram.data(), length, 0, to, to_length);
    {
        std::lock_guard lock(mutex_);
        // Kept as it was sent, so a short datagram stays short. sent_count_ keeps growing past the
        // kKeptDatagrams that are stored.
        datagram.resize(length);
        if (sent_.size() < kKeptDatagrams) sent_.push_back(std::move(datagram));
        ++sent_count_;
    }
    changed_.notify_all();
}

}  // namespace camsim
