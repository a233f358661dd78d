// The module decides per frame whether microphone 0 shows activity, but
// exposes only the smoothed SNR that the decision feeds. The tool reproduces
// the decision from the very samples it hands to microphone 0 (the detector is
// a fixed recurrence on them) and checks it against the module: a frame in
// which the module's SNR moved must be one judged active here.
#pragma once

#include <cstddef>
#include <vector>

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

    double floor() const { return floor_; }
    double floorMin() const { return floorMin_; }
    double lastEnergy() const { return lastEnergy_; }

private:
    double fullScale_;
    int n_;
    double floor_ = 0.0;
    double floorMin_ = 0.0;
    double lastEnergy_ = 0.0;
    std::vector<double> window_;  // previous frame, then current frame: 2N samples
};

}  // namespace beamform
