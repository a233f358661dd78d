// Parameter access: the host sets and reads control values here.
//
// Common rules of a set: the new value is compared with the stored one before
// it is clamped (so a value beyond a limit that is already held still counts
// as a change), every stored change is announced after the store, and the
// controls the filter design depends on end with a redesign whether or not
// anything changed. Values arrive and leave through host addresses that need
// not be aligned, so they are copied byte-wise.
//
// Reconfigurations obtain the new buffers before they give up the old ones.
// When memory runs out the instance keeps its previous configuration whole and
// only announces the control again, so that the host reads back the value
// still in force; the host-visible sequence of a successful change is the
// usual one, since the allocation happens before the first host call.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "beamformer/plugin.h"
#include "engine/engine.h"

namespace {

template <typename T>
T read(const void* value) noexcept {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

template <typename T>
void write(void* out, T v) noexcept {
    std::memcpy(out, &v, sizeof v);
}

template <typename T>
T clamp(T v, T low, T high) noexcept {
    if (v < low) return low;
    if (v > high) return high;
    return v;
}

std::int32_t nextPowerOfTwo(std::int32_t v) noexcept {
    std::int32_t n = 1;
    while (n < v) n *= 2;
    return n;
}

double degreesToRadians(double degrees) noexcept { return degrees * PI / 180.0; }

// The per-microphone buffers detached from an instance, with the count they
// were built for.
struct MicBuffers {
    double** frameBuffers;
    double** micSpectra;
    double** steeringFilters;
    std::int32_t numMics;
};

MicBuffers detachMicBuffers(PlugIn& p) noexcept {
    const MicBuffers b{p.frameBuffers, p.micSpectra, p.steeringFilters, p.numMics};
    p.frameBuffers = nullptr;
    p.micSpectra = nullptr;
    p.steeringFilters = nullptr;
    return b;
}

void attachMicBuffers(PlugIn& p, const MicBuffers& b) noexcept {
    p.lowerFrameEnergyKnown = 0;
    p.frameBuffers = b.frameBuffers;
    p.micSpectra = b.micSpectra;
    p.steeringFilters = b.steeringFilters;
    p.numMics = b.numMics;
}

// Every buffer and transform of an instance, with the frame length and count
// they were built for.
struct AllBuffers {
    MicBuffers mic;
    double* outputBuffer;
    double* scratch;
    FftSpec* fftSpec2N;
    FftSpec* fftSpecN;
    std::uint8_t* fftWork2N;
    std::uint8_t* fftWorkN;
    std::int32_t fftLength;
};

AllBuffers detachAllBuffers(PlugIn& p) noexcept {
    const AllBuffers b{detachMicBuffers(p), p.outputBuffer, p.scratch,  p.fftSpec2N,
                       p.fftSpecN,          p.fftWork2N,    p.fftWorkN, p.fftLength};
    p.outputBuffer = nullptr;
    p.scratch = nullptr;
    p.fftSpec2N = nullptr;
    p.fftSpecN = nullptr;
    p.fftWork2N = nullptr;
    p.fftWorkN = nullptr;
    return b;
}

void attachAllBuffers(PlugIn& p, const AllBuffers& b) noexcept {
    attachMicBuffers(p, b.mic);
    p.outputBuffer = b.outputBuffer;
    p.scratch = b.scratch;
    p.fftSpec2N = b.fftSpec2N;
    p.fftSpecN = b.fftSpecN;
    p.fftWork2N = b.fftWork2N;
    p.fftWorkN = b.fftWorkN;
    p.fftLength = b.fftLength;
}

// Builds the per-microphone buffers for count microphones. On success the
// instance holds the new buffers and count; otherwise it holds exactly what
// it held before.
bool rebuildMicBuffers(PlugIn& p, std::int32_t count) noexcept {
    const MicBuffers old = detachMicBuffers(p);
    p.numMics = count;
    const bool built = p.allocateMicBuffers();
    if (!built) {
        p.releaseMicBuffers();
        attachMicBuffers(p, old);
        return false;
    }
    const MicBuffers fresh = detachMicBuffers(p);
    attachMicBuffers(p, old);
    p.releaseMicBuffers();
    attachMicBuffers(p, fresh);
    return true;
}

// The same for every buffer and both transforms at frame length n.
bool rebuildAllBuffers(PlugIn& p, std::int32_t n) noexcept {
    const AllBuffers old = detachAllBuffers(p);
    p.fftLength = n;
    const bool built = p.allocateBuffers();
    if (!built) {
        p.releaseBuffers();
        attachAllBuffers(p, old);
        return false;
    }
    const AllBuffers fresh = detachAllBuffers(p);
    attachAllBuffers(p, old);
    p.releaseBuffers();
    attachAllBuffers(p, fresh);
    return true;
}

// Asks the host to enable or disable one control.
void setControlState(PlugIn& p, ControlId id, std::uint8_t enabled) noexcept {
    ControlState state;
    std::memset(&state, 0, sizeof state);
    state.enabled = enabled;
    state.id = id;
    p.host(HOST_SET_CONTROL_STATE, 2, reinterpret_cast<HostArg>(&state));
}

void announce(PlugIn& p, ControlId id) noexcept { p.host(HOST_CONTROL_CHANGED, id, 0); }

void redesign(PlugIn& p) noexcept { designSteeringFilters(p, p.currentDoa); }

// A control with limits: a value equal to the stored one is ignored, anything
// else is clamped, stored and announced. The caller has refused not-a-number
// already: it compares unequal to everything and would pass the clamp.
void setDouble(PlugIn& p, ControlId id, double& field, double v, double low, double high) noexcept {
    if (v == field) return;
    field = clamp(v, low, high);
    announce(p, id);
}

void setInt(PlugIn& p, ControlId id, std::int32_t& field, std::int32_t v, std::int32_t low,
            std::int32_t high) noexcept {
    if (v == field) return;
    field = clamp(v, low, high);
    announce(p, id);
}

void setNumMics(PlugIn& p, std::int32_t v) noexcept {
    if (v != p.numMics) {
        if (rebuildMicBuffers(p, clamp(v, MIN_MICS, MAX_MICS))) p.layoutPins();
        announce(p, CtrlNumMic);
    }
    redesign(p);
}

void setFftLength(PlugIn& p, std::int32_t v) noexcept {
    if (v != p.fftLength) {
        const std::int32_t n = nextPowerOfTwo(clamp(v, MIN_FFT_LENGTH, MAX_FFT_LENGTH));
        if (rebuildAllBuffers(p, n)) {
            p.framesPerBlock = p.blockSize / n;
            p.updateDoaPinSize();
            p.frameIndex = 0;
            announce(p, CtrlFftLength);
            p.blockPos = 0;
            p.frameFill = 0;
            p.energyFloor = 2.0 * p.fullScale * p.fullScale * n;
            p.energyFloorMin = p.energyFloor * 0.015625;
        } else {
            announce(p, CtrlFftLength);
        }
    }
    redesign(p);
}

void setUserDoaSwitch(PlugIn& p, std::uint8_t v) noexcept {
    p.userDoaEnabled = v;
    announce(p, CtrlUserDoaSwitch);
    p.currentDoa = degreesToRadians(p.userDoa);
    if (v == 1 && p.userDoaControlOn == 0) {
        p.userDoaControlOn = 1;
        setControlState(p, CtrlUserDoa, 1);
    } else if (v != 1 && p.userDoaControlOn != 0) {
        p.userDoaControlOn = 0;
        setControlState(p, CtrlUserDoa, 0);
    }
    redesign(p);
}

void setUserDoa(PlugIn& p, double v) noexcept {
    if (v != p.userDoa && p.userDoaEnabled == 1) {
        p.userDoa = clamp(v, -90.0, 90.0);
        p.currentDoa = degreesToRadians(p.userDoa);
        announce(p, CtrlUserDoa);
    }
    redesign(p);
}

void setFieldModel(PlugIn& p, std::int32_t v) noexcept {
    if (v != p.fieldModel) {
        p.fieldModel = clamp(v, 0, 1);
        if (p.fieldModel == 1 && p.nearFieldControlOn == 0) {
            p.nearFieldControlOn = 1;
            setControlState(p, CtrlSourceDistance, 1);
        } else if (p.fieldModel == 0 && p.nearFieldControlOn != 0) {
            p.nearFieldControlOn = 0;
            setControlState(p, CtrlSourceDistance, 0);
        }
        announce(p, CtrlField);
    }
    redesign(p);
}

void setSourceDistance(PlugIn& p, double v) noexcept {
    if (p.fieldModel == 1) setDouble(p, CtrlSourceDistance, p.sourceDistance, v, 0.01, 3.0);
    redesign(p);
}

}  // namespace

// Control thread, never while Process runs.
void PlugIn::setParameter(ControlId id, const void* value) noexcept {
    if (value == nullptr) return;
    switch (id) {
        case CtrlNumMic:
            setNumMics(*this, read<std::int32_t>(value));
            return;
        case CtrlInputStructure: {
            const auto v = read<std::uint8_t>(value);
            if (v == inputStructure) return;
            inputStructure = v;
            announce(*this, CtrlInputStructure);
            layoutPins();
            return;
        }
        case CtrlUserDoaSwitch:
            setUserDoaSwitch(*this, read<std::uint8_t>(value));
            return;
        case CtrlFrequencyAmplitude:
            setInt(*this, id, amplitudeProfile, read<std::int32_t>(value), 0, 1);
            return;
        case CtrlFftLength:
            setFftLength(*this, read<std::int32_t>(value));
            return;
        case CtrlField:
            setFieldModel(*this, read<std::int32_t>(value));
            return;
        case CtrlUpdate:
            redesign(*this);
            return;
        case CtrlCurrentSource:
            setInt(*this, id, currentSource, read<std::int32_t>(value), 1, DOA_SOURCES);
            return;
        default:
            break;
    }

    // The double controls.
    double v = 0;
    switch (id) {
        case CtrlMicDistance:
        case CtrlUserDoa:
        case CtrlReservedLevel:
        case CtrlDeltaDoa:
        case CtrlSourceDistance:
            v = read<double>(value);
            if (std::isnan(v)) return;
            break;
        default:
            return;
    }
    switch (id) {
        case CtrlMicDistance:
            setDouble(*this, id, micDistance, v, 0.0, 100.0);
            redesign(*this);
            return;
        case CtrlUserDoa:
            setUserDoa(*this, v);
            return;
        case CtrlReservedLevel:
            setDouble(*this, id, reservedLevel, v, 0.0, 1.0);
            return;
        case CtrlDeltaDoa:
            setDouble(*this, id, deltaDoa, v, 0.1, 90.0);
            redesign(*this);
            return;
        case CtrlSourceDistance:
            setSourceDistance(*this, v);
            return;
        default:
            return;
    }
}

// Control thread. Returns 1 when a value was written, 0 for an identifier
// without a value (or no buffer to write it to).
std::int32_t PlugIn::getParameter(ControlId id, void* out) noexcept {
    if (out == nullptr) return 0;
    switch (id) {
        case CtrlNumMic: write(out, numMics); return 1;
        case CtrlInputStructure: write(out, inputStructure); return 1;
        case CtrlMicDistance: write(out, micDistance); return 1;
        case CtrlSpacingLimit: write(out, spacingLimit); return 1;
        case CtrlDoaDisplay: {
            auto* text = static_cast<char*>(out);
            if (doaInputPresent != 0 || userDoaEnabled != 0) {
                std::snprintf(text, CONTROL_TEXT_SIZE, "%.1f [deg]", currentDoa * 180.0 / PI);
            } else {
                std::snprintf(text, CONTROL_TEXT_SIZE, "No Input DOA Information");
            }
            return 1;
        }
        case CtrlUserDoa: write(out, userDoa); return 1;
        case CtrlUserDoaSwitch: write(out, userDoaEnabled); return 1;
        case CtrlFrequencyAmplitude: write(out, amplitudeProfile); return 1;
        case CtrlFftLength: write(out, fftLength); return 1;
        case CtrlField: write(out, fieldModel); return 1;
        case CtrlReservedLevel: write(out, reservedLevel); return 1;
        case CtrlDeltaDoa: write(out, deltaDoa); return 1;
        case CtrlSourceDistance: write(out, sourceDistance); return 1;
        case CtrlSnr: write(out, snrDb); return 1;
        case CtrlCurrentSource: write(out, currentSource); return 1;
        default: return 0;
    }
}
