/*
 * Reads one frame of interleaved samples per call and spreads it, scaled, over the session's
 * microphone buffers.
 */
#include "frame_input.h"

#include <algorithm>

namespace beamform {

FrameInput::FrameInput(AudioReader& in, NonFiniteGuard& guard, int frameLength, double scale)
    : in_(in),
      guard_(guard),
      n_(frameLength),
      m_(in.channels()),
      scale_(scale),
      interleaved_(static_cast<std::size_t>(frameLength) * static_cast<std::size_t>(in.channels())) {}

std::size_t FrameInput::load(Session& session) {
    const auto n = static_cast<std::size_t>(n_), m = static_cast<std::size_t>(m_);
    std::size_t got = 0;
    if (!ended_) {
        got = in_.read(interleaved_.data(), n);
        guard_.check(interleaved_.data(), got, read_);
        read_ += static_cast<std::int64_t>(got);
        // An input of exactly k frames is found to have ended on the next load, which reads 0.
        if (got < n) ended_ = true;
    }
    // Overwrites what the previous read left behind, so a short frame ends in zeros, not old
    // samples.
    std::fill(interleaved_.begin() + static_cast<std::ptrdiff_t>(got * m), interleaved_.end(), 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double* dst = session.mic(static_cast<int>(i));
        for (std::size_t k = 0; k < n; ++k) dst[k] = interleaved_[k * m + i] * scale_;
    }
    return got;
}

}  // namespace beamform
