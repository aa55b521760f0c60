// The camera simulator's stream connection and its fault modes: frames at the configured rate,
// then a close, a stall, garbage, a zero-length, bad-marker, oversize or truncated frame, or a
// slow dribble, as the fault plan asks.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "camsim/camsim.h"
#include "camsim/camsim_internal.h"

namespace camsim {

void Server::set_fault(const FaultPlan& plan) {
    std::lock_guard lock(mutex_);
    fault_ = plan;
    // Counting starts from the current number of stream connections, so plan.connections covers
    // the stream connections whose serve reads fault_ after this call.
    fault_first_connection_ = stream_connections_.load();
}

bool Server::dribble(int fd, const uint8_t* bytes, size_t length, const FaultPlan& plan) {
    // A chunk of at least 1 keeps a zero dribble_chunk from looping forever. The pause also
    // follows the last piece.
    const size_t chunk = std::max<uint32_t>(1, plan.dribble_chunk);
    for (size_t at = 0; at < length; at += chunk) {
        if (!send_bytes(fd, bytes + at, std::min(chunk, length - at), stopping_)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(plan.dribble_pause_us));
    }
    return true;
}

void Server::serve_stream(int fd, std::shared_ptr<const Pictures> pictures, FaultPlan plan) {
    const double fps = pictures->config.frames_per_second;
    // At 25 fps the period is 40 ms. A rate of 0 or below gives a zero period and no pacing.
    const auto period =
        fps > 0
            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))
            : Clock::duration::zero();
    auto next_frame = Clock::now();
    std::vector<uint8_t> frame;
    // i counts this connection's frames. next_sequence_ is shared by all stream connections, so
    // one connection's sequence numbers can skip.
    for (uint32_t i = 0; !stopping_.load(); ++i) {
        const bool fault_now = plan.mode != Fault::none && i == plan.after_frames;
        // Half of a real frame goes out, then a pause. In modes other than slow_dribble the loop
        // falls through and the fault's own bytes follow: a fresh frame, garbage, or a close. The
        // half frame's sequence number stays used.
        if (fault_now && plan.mid_frame) {
            compose_into(*pictures, next_sequence_++, frame);
            const size_t half = frame.size() / 2;
            if (!send_bytes(fd, frame.data(), half, stopping_)) return;
            sleep_until(Clock::now() + std::chrono::milliseconds(plan.mid_frame_pause_ms),
                        stopping_);
            if (plan.mode == Fault::slow_dribble) {
                // The camera slows down in the middle of a frame: its rest dribbles in, and so
                // do the frames after it.
                if (!dribble(fd, frame.data() + half, frame.size() - half, plan)) return;
                ++frames_sent_;
                // continue skips the fault switch and this frame's pacing.
                continue;
            }
        }
        const bool dribbling = plan.mode == Fault::slow_dribble && i >= plan.after_frames;
        if (fault_now) {
            switch (plan.mode) {
                case Fault::close_after_frames:
                    return;
                case Fault::stall:
                    wait_until_peer_closes(fd, stopping_);
                    return;
                case Fault::garbage: {
                    std::vector<uint8_t> garbage(kGarbageBytes);
                    // A fixed seed gives the same bytes on every run.
                    uint32_t seed = 0x2545F491u;
                    for (uint8_t& byte : garbage) {
                        seed = seed * 1664525u + 1013904223u;
                        byte = uint8_t(seed >> 24);
                    }
                    garbage[kMarkerOffset] = 'g';  // never a frame by accident
                    if (send_bytes(fd, garbage.data(), garbage.size(), stopping_))
                        wait_until_peer_closes(fd, stopping_);
                    return;
                }
                case Fault::zero_length_frame: {
                    uint8_t header[kFrameHeaderSize] = {};
                    header[kMarkerOffset] = '*';
                    put_le16(header + kWidthOffset, pictures->config.width);
                    put_le16(header + kHeightOffset, pictures->config.height);
                    // The length field stays 0. After the pause, break falls through and a normal
                    // frame follows in the same pass.
                    put_le32(header + kFrameInfoOffset, next_sequence_++);
                    if (!send_bytes(fd, header, sizeof header, stopping_)) return;
                    ++frames_sent_;
                    // Sent on its own, so the receiver's first read ends with it.
                    sleep_until(Clock::now() + std::chrono::milliseconds(kZeroLengthPauseMs),
                                stopping_);
                    break;
                }
                default:
                    break;
            }
        }
        compose_into(*pictures, next_sequence_++, frame);
        size_t length = frame.size();
        if (fault_now) {
            // These changes touch only this frame's buffer; the next pass composes the frame
            // afresh.
            if (plan.mode == Fault::bad_marker) frame[kMarkerOffset] = '#';
            if (plan.mode == Fault::oversize_length)
                put_le32(frame.data() + kLengthOffset, plan.oversize_value);
            if (plan.mode == Fault::truncated_frame) length = kFrameHeaderSize + (length - 40) / 2;
        }
        if (dribbling) {
            if (!dribble(fd, frame.data(), length, plan)) return;
        } else if (!send_bytes(fd, frame.data(), length, stopping_)) {
            return;
        }
        ++frames_sent_;
        if (fault_now && plan.mode == Fault::truncated_frame) return;
        if (period != Clock::duration::zero()) {
            // Deadlines advance from the previous deadline, not from now, so send time does not
            // lower the rate. At 40 ms, falling more than 160 ms behind resets the rhythm.
            next_frame += period;
            // After a long hold-up (the viewer was not reading) start the rhythm afresh.
            if (next_frame < Clock::now() - period * 4) next_frame = Clock::now();
            sleep_until(next_frame, stopping_);
        }
    }
}

}  // namespace camsim
