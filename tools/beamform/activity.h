// A module file decides per frame whether microphone 0 shows activity but
// exposes only the smoothed SNR that the decision feeds. For a run through a
// module file the tool follows the decision with the engine's own detector on
// the very samples it hands to microphone 0 (the detector is a fixed
// recurrence on them); a frame in which the module's SNR moved must be one
// judged active here.
#pragma once

#include <vector>

#include "engine/estimates.h"

namespace beamform {

class ActivityMirror {
public:
    // fullScale: the module's full-scale magnitude for the host's sample-format
    // answer; frameLength: N.
    ActivityMirror(double fullScale, int frameLength);

    // Feeds microphone 0's next N samples (as presented to the module) and
    // returns the decision for that frame step.
    bool frame(const double* samples);
    void restart();

    double lastEnergy() const { return estimates_.lastEnergy(); }

private:
    int n_;
    FrameEstimates estimates_;
    std::vector<double> window_;  // previous frame, then current frame: 2N samples
};

}  // namespace beamform
