// The activity decision on microphone 0 and the smoothed SNR estimate of the
// output, as recurrences on frame energies.
//
// The floor follows the frame energy down quickly and up only slowly: a frame
// updates it only when its energy is at most 2.5 times the floor, and a frame
// is active only at 4 times the floor or more, so a frame in between leaves
// both alone. Inactive frames feed the noise power, active frames the signal
// power in excess of it.
#pragma once

#include <cstdint>

// The magnitudes the estimates are measured against.
struct EstimatorScale {
    double fullScale = 1024.0;                 // a full-scale sample's magnitude
    double powerRatioFloor = 3.0517578125e-05;  // 2^-15: ratios at or below it are not in dB
    bool operator==(const EstimatorScale&) const = default;
};

class FrameEstimates {
public:
    static constexpr double FLOOR_SMOOTHING = 0.75;
    static constexpr double ACTIVITY_THRESHOLD = 4.0;

    FrameEstimates() noexcept : FrameEstimates(EstimatorScale{}, 1024) {}
    explicit FrameEstimates(const EstimatorScale& scale, std::int32_t frameLength) noexcept;

    // Starting values for frames of frameLength samples: the floor and its
    // lower bound, and the SNR recurrence from zero. The decision of the last
    // frame stays.
    void restart(std::int32_t frameLength) noexcept;
    // The floor and its lower bound alone (a new frame length keeps the SNR).
    void restartFloor(std::int32_t frameLength) noexcept;

    // The decision for a frame of this energy (2N squared samples).
    void decide(double energy) noexcept;
    // The SNR update for an output frame of this power (N squared samples).
    void update(double power) noexcept;

    const EstimatorScale& scale() const noexcept { return scale_; }
    // The decibel value of ratios at or below the floor.
    double snrFloorDb() const noexcept { return snrFloorDb_; }
    bool active() const noexcept { return active_; }
    // The energy the last decision was taken on.
    double lastEnergy() const noexcept { return lastEnergy_; }
    double snrDb() const noexcept { return snrDb_; }
    double signalPower() const noexcept { return signalPower_; }
    double noisePower() const noexcept { return noisePower_; }
    double energyFloor() const noexcept { return energyFloor_; }
    double energyFloorMin() const noexcept { return energyFloorMin_; }

    // Sets the recurrences' state directly, for tests that start from
    // hand-made values.
    struct State {
        double energyFloor, energyFloorMin, snrDb, signalPower, noisePower;
        bool active;
    };
    void setState(const State& s) noexcept;

private:
    EstimatorScale scale_;
    double snrFloorDb_ = 0.0;
    double energyFloor_ = 0.0;
    double energyFloorMin_ = 0.0;
    double snrDb_ = 0.0;
    double signalPower_ = 0.0;
    double noisePower_ = 0.0;
    double lastEnergy_ = 0.0;
    bool active_ = false;
};
