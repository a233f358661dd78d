// What a beamformer is configured with.
#pragma once

#include <cstdint>

#include "engine/estimates.h"
#include "engine/geometry.h"

enum class FieldModel : std::int32_t { Far = 0, Near = 1 };
enum class AmplitudeProfile : std::int32_t { Constant = 0, Sinc = 1 };

struct BeamformerConfig {
    std::int32_t numMics = 4;        // MIN_MICS .. MAX_MICS
    std::int32_t frameLength = 1024;  // N, a power of two 16 .. 8192; transforms of 2N
    std::int32_t sampleRate = 48000;  // Hz
    double micSpacing = 0.01;         // m between neighbouring microphones of a line
    // numMics positions in metres (engine/geometry.h), or null for a line
    // along x, microphone i at i * micSpacing. configure() copies them; the
    // configuration it keeps points at its own copy.
    const MicPosition* positions = nullptr;
    double deltaDoa = 1.0;            // degrees: width of the sinc profile's main lobe
    FieldModel field = FieldModel::Far;
    double sourceDistance = 1.0;  // m from microphone 0, near field only
    AmplitudeProfile profile = AmplitudeProfile::Sinc;
    EstimatorScale scale;

    bool operator==(const BeamformerConfig& other) const noexcept;
};
