// Steering filter design: one FIR filter of N taps per microphone, stored as
// the packed spectrum of its 2N-point transform for the frame products.
#pragma once

#include "dsp/status.h"
#include "engine/buffers.h"
#include "engine/config.h"
#include "engine/geometry.h"

// Designs every microphone's filter in `mics` for the direction doa (radians)
// under `config`, with the transforms of `frame`. Allocates nothing, so it
// may run on the audio thread when the direction changes. Returns the first
// failing transform's status (the filters are then not to be used).
Status designSteeringFilters(const BeamformerConfig& config, const FrameBuffers& frame,
                             const MicBuffers& mics, double doa) noexcept;

// The same for any target: a linear DOA as above, a direction, or a source
// point (near field), on the configuration's microphone positions (or its
// line when it has none).
Status designSteeringFilters(const BeamformerConfig& config, const FrameBuffers& frame,
                             const MicBuffers& mics, const SteeringTarget& target) noexcept;
