// The beamforming engine: steering filter design, frame processing, activity
// detection and the SNR estimate, all working on the instance's fields.
#pragma once

#include <cstdint>

#include "engine/state.h"

// One entry of a Process pin array: the host's record for a pin, whose first
// member is the address of the pin's samples (null when the pin has no data).
struct EnginePin {
    double* samples;
};

// Redesigns every microphone's steering filter for a DOA in radians.
// Allocates nothing.
void designSteeringFilters(InstanceState& s, double doa) noexcept;

// One host block: frames the microphone samples, runs a frame step for each
// completed frame and writes the previous frame's output. Returns 1.
std::int32_t processBlock(InstanceState& s, EnginePin* const* inputs, EnginePin* const* outputs) noexcept;

// The frame step, run by processBlock when a frame is complete.
void processFrame(InstanceState& s, EnginePin* const* inputs) noexcept;

// Puts the framing, the frame buffers and the estimates back to their start.
void resetStream(InstanceState& s) noexcept;

// Activity decision on microphone 0's frame buffer (2N samples).
void activityDecision(InstanceState& s) noexcept;
// SNR update from the output buffer (N samples).
void snrUpdate(InstanceState& s) noexcept;
// The frame step's two estimates in one pass at its end. prepareFrameEstimates
// runs first, while microphone 0's frame buffer is still unslid: it sums the
// squares of the first half unless the previous frame step left that sum.
// finishFrameEstimates then runs the activity decision on the frame energy
// and the SNR update on the averaged output, as activityDecision at the
// start and snrUpdate at the end would, with the same bits.
void prepareFrameEstimates(InstanceState& s) noexcept;
void finishFrameEstimates(InstanceState& s) noexcept;
// Starting values of the floor and the estimates for the current N.
void restartEstimates(InstanceState& s) noexcept;
// The floor and its lower bound alone, for the current N (a frame-length
// change restarts these and keeps the SNR estimate).
void restartEnergyFloor(InstanceState& s) noexcept;
