// Parameter access: the host sets and reads control values here.
//
// Common rules of a set: the new value is compared with the stored one before
// it is clamped (so a value beyond a limit that is already held still counts
// as a change), every stored change is announced after the store, and the
// controls the filter design depends on end with a redesign whether or not
// anything changed. Values arrive and leave through host addresses that need
// not be aligned, so they are copied byte-wise.
//
// A setting the engine owns is changed by handing it a new configuration.
// When a reconfiguration runs out of memory the engine keeps its previous
// one whole and the control is only announced again, so that the host reads
// back the value still in force; the host-visible sequence of a successful
// change is the usual one, since the engine obtains its buffers before the
// first host call.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "beamformer/plugin.h"
#include "engine/constants.h"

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

// Asks the host to enable or disable one control.
void setControlState(PlugIn& p, ControlId id, std::uint8_t enabled) noexcept {
    ControlState state;
    std::memset(&state, 0, sizeof state);
    state.enabled = enabled;
    state.id = id;
    p.host(HOST_SET_CONTROL_STATE, 2, reinterpret_cast<HostArg>(&state));
}

void announce(PlugIn& p, ControlId id) noexcept { p.host(HOST_CONTROL_CHANGED, id, 0); }

// Hands the engine a configuration that needs no new buffers, which it
// cannot refuse.
void retune(PlugIn& p, const BeamformerConfig& config) noexcept {
    [[maybe_unused]] const Status taken = p.engine.configure(config);
    assert(taken == STATUS_OK);
}

// A double engine setting with limits: a value equal to the one in force is
// ignored, anything else is clamped, stored and announced. The caller has
// refused not-a-number already: it compares unequal to everything and would
// pass the clamp.
void setSetting(PlugIn& p, ControlId id, double BeamformerConfig::*field, double v, double low,
                double high) noexcept {
    BeamformerConfig config = p.engine.config();
    if (v == config.*field) return;
    config.*field = clamp(v, low, high);
    retune(p, config);
    announce(p, id);
}

void setNumMics(PlugIn& p, std::int32_t v) noexcept {
    BeamformerConfig config = p.engine.config();
    if (v != config.numMics) {
        // The comparison comes before the clamp, so a count that clamps to the
        // one in force still builds the buffers anew.
        config.numMics = clamp(v, MIN_MICS, MAX_MICS);
        // A count whose "Serial" pin could not be announced is refused like
        // one whose buffers cannot be had.
        if (PlugIn::pinsFit(config.numMics, p.blockSize, p.inputStructure) &&
            p.engine.configure(config, Beamformer::Rebuild::Microphones) == STATUS_OK)
            p.layoutPins();
        announce(p, CtrlNumMic);
    }
    p.redesign();
}

void setFftLength(PlugIn& p, std::int32_t v) noexcept {
    BeamformerConfig config = p.engine.config();
    if (v != config.frameLength) {
        config.frameLength = nextPowerOfTwo(clamp(v, MIN_FRAME_LENGTH, MAX_FRAME_LENGTH));
        // The engine restarts the framing, the DOA row and the activity floor
        // with the new buffers, also for a value that rounds to the length in
        // force.
        if (p.engine.configure(config, Beamformer::Rebuild::Frames) == STATUS_OK)
            p.updateDoaPinSize();
        announce(p, CtrlFftLength);
    }
    p.redesign();
}

void setUserDoaSwitch(PlugIn& p, std::uint8_t v) noexcept {
    p.userDoaEnabled = v;
    p.applyDirectionSource();
    announce(p, CtrlUserDoaSwitch);
    // Either value of the switch starts from the user DOA. What follows reads
    // the switch as it stands: a host may have set it again from inside the
    // announcement.
    p.engine.steer(radiansFromTypedDegrees(p.userDoa));
    const std::uint8_t now = p.userDoaEnabled;
    if (now == 1 && p.userDoaControlOn == 0) {
        p.userDoaControlOn = 1;
        setControlState(p, CtrlUserDoa, 1);
    } else if (now != 1 && p.userDoaControlOn != 0) {
        p.userDoaControlOn = 0;
        setControlState(p, CtrlUserDoa, 0);
    }
}

void setUserDoa(PlugIn& p, double v) noexcept {
    if (v != p.userDoa && p.userDoaEnabled == 1) {
        p.userDoa = clamp(v, -90.0, 90.0);
        p.engine.steer(radiansFromTypedDegrees(p.userDoa));
        announce(p, CtrlUserDoa);
        return;
    }
    p.redesign();
}

void setFieldModel(PlugIn& p, std::int32_t v) noexcept {
    BeamformerConfig config = p.engine.config();
    const auto current = static_cast<std::int32_t>(config.field);
    if (v != current) {
        config.field = clamp(v, 0, 1) == 1 ? FieldModel::Near : FieldModel::Far;
        retune(p, config);
        if (config.field == FieldModel::Near && p.nearFieldControlOn == 0) {
            p.nearFieldControlOn = 1;
            setControlState(p, CtrlSourceDistance, 1);
        } else if (config.field == FieldModel::Far && p.nearFieldControlOn != 0) {
            p.nearFieldControlOn = 0;
            setControlState(p, CtrlSourceDistance, 0);
        }
        announce(p, CtrlField);
    }
    p.redesign();
}

void setProfile(PlugIn& p, std::int32_t v) noexcept {
    BeamformerConfig config = p.engine.config();
    if (v == static_cast<std::int32_t>(config.profile)) return;
    config.profile = clamp(v, 0, 1) == 1 ? AmplitudeProfile::Sinc : AmplitudeProfile::Constant;
    // No redesign: the filters take the new profile at their next one.
    retune(p, config);
    announce(p, CtrlFrequencyAmplitude);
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
            // Refused when the one pin could not announce every microphone's
            // block; the host reads back the structure in force.
            if (!pinsFit(engine.config().numMics, blockSize, v)) {
                announce(*this, CtrlInputStructure);
                return;
            }
            inputStructure = v;
            announce(*this, CtrlInputStructure);
            layoutPins();
            return;
        }
        case CtrlUserDoaSwitch:
            setUserDoaSwitch(*this, read<std::uint8_t>(value));
            return;
        case CtrlFrequencyAmplitude:
            setProfile(*this, read<std::int32_t>(value));
            return;
        case CtrlFftLength:
            setFftLength(*this, read<std::int32_t>(value));
            return;
        case CtrlField:
            setFieldModel(*this, read<std::int32_t>(value));
            return;
        case CtrlUpdate:
            redesign();
            return;
        case CtrlCurrentSource: {
            const auto v = read<std::int32_t>(value);
            if (v == currentSource) return;
            currentSource = clamp(v, 1, DOA_SOURCES);
            announce(*this, CtrlCurrentSource);
            return;
        }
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
            setSetting(*this, id, &BeamformerConfig::micSpacing, v, 0.0, 100.0);
            redesign();
            return;
        case CtrlUserDoa:
            setUserDoa(*this, v);
            return;
        case CtrlReservedLevel:
            if (v == reservedLevel) return;
            reservedLevel = clamp(v, 0.0, 1.0);
            announce(*this, id);
            return;
        case CtrlDeltaDoa:
            setSetting(*this, id, &BeamformerConfig::deltaDoa, v, 0.1, 90.0);
            redesign();
            return;
        case CtrlSourceDistance:
            if (engine.config().field == FieldModel::Near)
                setSetting(*this, id, &BeamformerConfig::sourceDistance, v, 0.01, 3.0);
            redesign();
            return;
        default:
            return;
    }
}

// Control thread. Returns 1 when a value was written, 0 for an identifier
// without a value (or no buffer to write it to).
std::int32_t PlugIn::getParameter(ControlId id, void* out) noexcept {
    if (out == nullptr) return 0;
    const BeamformerConfig& config = engine.config();
    switch (id) {
        case CtrlNumMic: write(out, config.numMics); return 1;
        case CtrlInputStructure: write(out, inputStructure); return 1;
        case CtrlMicDistance: write(out, config.micSpacing); return 1;
        case CtrlSpacingLimit: write(out, spacingLimit(config.sampleRate)); return 1;
        case CtrlDoaDisplay: {
            auto* text = static_cast<char*>(out);
            const BeamformerMeters meters = engine.meters();
            if (meters.tablePresent || userDoaEnabled != 0) {
                std::snprintf(text, CONTROL_TEXT_SIZE, "%.1f [deg]",
                              degreesForDisplay(meters.direction));
            } else {
                std::snprintf(text, CONTROL_TEXT_SIZE, "No Input DOA Information");
            }
            return 1;
        }
        case CtrlUserDoa: write(out, userDoa); return 1;
        case CtrlUserDoaSwitch: write(out, userDoaEnabled); return 1;
        case CtrlFrequencyAmplitude: write(out, static_cast<std::int32_t>(config.profile)); return 1;
        case CtrlFftLength: write(out, config.frameLength); return 1;
        case CtrlField: write(out, static_cast<std::int32_t>(config.field)); return 1;
        case CtrlReservedLevel: write(out, reservedLevel); return 1;
        case CtrlDeltaDoa: write(out, config.deltaDoa); return 1;
        case CtrlSourceDistance: write(out, config.sourceDistance); return 1;
        case CtrlSnr: write(out, engine.meters().snrDb); return 1;
        case CtrlCurrentSource: write(out, currentSource); return 1;
        default: return 0;
    }
}
