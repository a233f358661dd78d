// Steering filter design: one FIR filter of N taps per microphone, stored as
// the packed spectrum of its 2N-point transform for the frame products.
//
// Each filter advances its microphone by the extra travel time from the
// steering direction (relative to the reference microphone) and delays it by
// N/2 samples so that the response stays causal within its N taps. The
// spectrum is written by hand on the N-point grid, brought to the time
// domain, rotated by N/2 and padded with N zeros, then transformed to 2N
// points. All of it happens inside the filter's own buffer: nothing is
// allocated, so this may run from Process when the DOA changes.
#include "engine/steering.h"

#include <cmath>
#include <cstring>

#include "dsp/fft.h"
#include "engine/constants.h"
#include "engine/geometry.h"
#include "engine/steering_geometry.h"

namespace {

struct MicGeometry {
    double advance;  // metres of extra travel that the filter takes back
    double gain;     // a: amplitude at 0 Hz
};

// Far field: a plane wave; microphone i is g spacings of d * sin(doa) farther
// than the reference. Near field: a point source at distance r from
// microphone 0; the advance is the distance difference itself (it already
// belongs to microphone i), and the gain undoes the spherical spreading
// relative to microphone 0.
MicGeometry micGeometry(const BeamformerConfig& c, std::int32_t mic, double g,
                        double sinDoa) noexcept {
    if (c.field == FieldModel::Near) {
        const double r = c.sourceDistance;
        double radicand = nearFieldRadicand(mic, c.micSpacing, r, sinDoa);
        if (radicand < 0.0) radicand = 0.0;  // not written as max(): a NaN stays NaN
        const double rho = std::sqrt(radicand);
        const double distance = rho - r;
        const double gain = r == 0.0 ? 1.0 : rho / r;
        return {distance, gain};
    }
    const double distance = c.micSpacing * sinDoa;
    return {g * distance, 1.0};
}

// a * sin(v) / v, and a itself where v is exactly zero (the reference
// microphone, or no spacing).
double sincWeight(double gain, double v) noexcept {
    return v == 0.0 ? gain : gain * std::sin(v) / v;
}

// Writes one microphone's filter into h (2N doubles): the N-point spectrum of
// an advance by `advance` metres at gain a, the sinc profile's argument at
// frequency f being beta * f * g, brought to the time domain, rotated by N/2,
// padded and transformed to 2N points.
Status writeFilter(double* h, const FrameBuffers& frame, double fs, bool sinc, double advance,
                   double a, double beta, double g) noexcept {
    const std::int32_t n = frame.length();
    const std::int32_t half = n / 2;
    const Transform& oneN = frame.designTransform();
    const Transform& twoN = frame.frameTransform();

    // N-point packed spectrum in elements 0 .. N-1.
    h[0] = a;
    for (std::int32_t k = 1; k < half; ++k) {
        const double f = static_cast<double>(k) / static_cast<double>(n) * fs;
        const double phase = advance * f * TWO_PI_OVER_C;
        const double amplitude = sinc ? sincWeight(a, beta * f * g) : a;
        h[2 * k - 1] = amplitude * std::cos(phase);
        h[2 * k] = amplitude * std::sin(phase);
    }
    // Half the sample rate: the negated amplitude without a phase. Against
    // a pure delay this adds a small alternating sequence (docs/steering.md).
    const double nyquistAmplitude = sinc ? sincWeight(a, fs * beta * 0.5 * g) : a;
    h[n - 1] = -nyquistAmplitude;

    // Impulse response h[0 .. N-1], already divided by N.
    const Status inverse = FftInverseFromPackedInPlace(h, oneN.spec(), oneN.work());
    if (inverse != STATUS_OK) return inverse;

    // Rotate by N/2 and pad with N zeros, using the last quarter of the
    // buffer as temporary space.
    const std::size_t halfBytes = sizeof(double) * static_cast<std::size_t>(half);
    std::memcpy(h + n + half, h + half, halfBytes);
    std::memcpy(h + half, h, halfBytes);
    std::memcpy(h, h + n + half, halfBytes);
    std::memset(h + n, 0, sizeof(double) * static_cast<std::size_t>(n));

    return FftForwardToPackedInPlace(h, twoN.spec(), twoN.work());
}

// Any geometry, through the plan of engine/steering_geometry.h: each
// microphone's advance, gain and sinc distance. On a line along x this gives
// the line's filters to rounding.
Status designGeneral(const BeamformerConfig& config, const FrameBuffers& frame,
                     const MicBuffers& mics, const SteeringTarget& target) noexcept {
    const std::int32_t numMics = mics.count();
    const double fs = static_cast<double>(config.sampleRate);
    const bool sinc = config.profile == AmplitudeProfile::Sinc;
    const double beta = std::sin(radiansFromDegrees(config.deltaDoa)) * PI / SPEED_OF_SOUND;
    const SteeringPlan plan = planSteering(config, numMics, target);
    for (std::int32_t mic = 0; mic < numMics; ++mic) {
        const MicSteering s = plan.microphone(positionOf(config, mic));
        const Status status =
            writeFilter(mics.filter(mic), frame, fs, sinc, s.advance, s.gain, beta, s.distance);
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

}  // namespace

Status designSteeringFilters(const BeamformerConfig& config, const FrameBuffers& frame,
                             const MicBuffers& mics, double doa) noexcept {
    const std::int32_t numMics = mics.count();
    const std::int32_t n = frame.length();
    if (numMics > 0 && n < MIN_FRAME_LENGTH) return STATUS_SIZE_ERROR;  // no frame buffers
    if (config.positions != nullptr) {
        SteeringTarget target;
        target.doa = doa;
        return designGeneral(config, frame, mics, target);
    }

    const double fs = static_cast<double>(config.sampleRate);
    const bool sinc = config.profile == AmplitudeProfile::Sinc;
    const double beta =
        std::sin(radiansFromDegrees(config.deltaDoa)) * (config.micSpacing * PI) / SPEED_OF_SOUND;
    const double sinDoa = std::sin(doa);
    for (std::int32_t mic = 0; mic < numMics; ++mic) {
        const double g = steeringIndexFactor(mic, numMics, doa);
        const MicGeometry geo = micGeometry(config, mic, g, sinDoa);
        const Status status =
            writeFilter(mics.filter(mic), frame, fs, sinc, geo.advance, geo.gain, beta, g);
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

Status designSteeringFilters(const BeamformerConfig& config, const FrameBuffers& frame,
                             const MicBuffers& mics, const SteeringTarget& target) noexcept {
    if (target.kind == SteeringTarget::Kind::LinearDoa)
        return designSteeringFilters(config, frame, mics, target.doa);
    const std::int32_t n = frame.length();
    if (mics.count() > 0 && n < MIN_FRAME_LENGTH) return STATUS_SIZE_ERROR;
    return designGeneral(config, frame, mics, target);
}
