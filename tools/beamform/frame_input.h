// A recording fed to a session frame by frame: read in blocks of one frame,
// checked for samples that are not finite, scaled and spread over the
// microphones' frames.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_io.h"
#include "checks.h"
#include "session.h"

namespace beamform {

class FrameInput {
public:
    // `scale` multiplies every sample on its way to the beamformer.
    FrameInput(AudioReader& in, NonFiniteGuard& guard, int frameLength, double scale);

    // Loads the next frame of every microphone into the session, with zeros
    // past the end of the input. Returns the input frames it read.
    std::size_t load(Session& session);
    // Whether the input has ended (a load read less than a frame).
    bool ended() const { return ended_; }
    std::int64_t framesRead() const { return read_; }

private:
    AudioReader& in_;
    NonFiniteGuard& guard_;
    int n_, m_;
    double scale_;
    std::vector<double> interleaved_;
    std::int64_t read_ = 0;
    bool ended_ = false;
};

}  // namespace beamform
