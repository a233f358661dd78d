// Pins and stream layout: what the host is told about the input and output
// pins, and how the instance follows the host's stream changes.
//
// Input pins, by input structure:
//   1 ("Serial"):        pin 0 carries every microphone, one block after
//                        another; pin 1 is the DOA table.
//   anything else:       pin i carries microphone i; pin numMics is the DOA
//                        table.
// The DOA pin carries four values (one per source) for each frame of a block.
#include <cassert>
#include <cstdio>
#include <cstring>

#include "beamformer/plugin.h"
#include "engine/constants.h"

namespace {

// Pin names are written into the host's buffer with at most this many bytes,
// the terminating zero included. The longest name the module makes,
// "DOA (4 sources X -134217728 frames)", takes 36.
constexpr std::size_t PIN_NAME_BYTES = 64;

constexpr std::int32_t DIRECTION_INPUT = 0;
constexpr std::int32_t DIRECTION_OUTPUT = 1;

// The sizes are 32-bit on the host side; a product that does not fit wraps the
// way the host's own 32-bit arithmetic would, instead of being undefined.
std::int32_t times(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

void setSizes(PinInfo& info, std::int32_t size) noexcept {
    info.primarySize = size;
    info.secondarySize = size;
}

HostArg address(PinInfo& info) noexcept { return reinterpret_cast<HostArg>(&info); }

std::int32_t doaPinValues(const PlugIn& p) noexcept { return times(p.framesPerBlock(), DOA_SOURCES); }

}  // namespace

// Control thread. Only the type, the flag and the two sizes are written; the
// host's other bytes of the record stay as they were.
std::int32_t PlugIn::getPinInfo(std::int32_t pin, std::int32_t direction, PinInfo* info) noexcept {
    if (info == nullptr) return -1;
    if (direction == DIRECTION_OUTPUT) {
        info->pinType = PIN_TYPE_BLOCK;
        info->pinFlag = 0;
        setSizes(*info, blockSize);
        return 1;
    }
    if (direction != DIRECTION_INPUT) return -1;

    const std::int32_t numMics = engine.config().numMics;
    const bool serial = inputStructure == INPUT_SERIAL;
    const std::int32_t micPins = serial ? 1 : numMics;
    if (pin < micPins) {
        if (serial) {
            info->pinType = PIN_TYPE_SIZED;
            info->pinFlag = 0;
            setSizes(*info, times(numMics, blockSize));
        } else {
            info->pinType = PIN_TYPE_BLOCK;
            info->pinFlag = 1;
            setSizes(*info, blockSize);
        }
        return 0;
    }
    if (pin == micPins) {
        info->pinType = PIN_TYPE_SIZED;
        info->pinFlag = 0;
        setSizes(*info, doaPinValues(*this));
        return 0;
    }
    return -1;
}

// Control thread. Unlike the layout, the names tell structure 0 from every
// other non-serial byte: only 0 names the microphones one by one.
std::uint8_t PlugIn::getPinName(std::int32_t pin, std::int32_t direction, char* text) noexcept {
    if (text == nullptr) return 1;
    if (direction == DIRECTION_OUTPUT) {
        if (pin == 0) std::snprintf(text, PIN_NAME_BYTES, "Output");
        return 1;
    }
    if (direction != DIRECTION_INPUT) return 1;

    if (inputStructure == 0 && pin < engine.config().numMics) {
        std::snprintf(text, PIN_NAME_BYTES, "Mic[%d]", static_cast<int>(pin));
    } else if (inputStructure != 0 && pin == 0) {
        std::snprintf(text, PIN_NAME_BYTES, "All Mic");
    } else {
        std::snprintf(text, PIN_NAME_BYTES, "DOA (%d sources X %d frames)", DOA_SOURCES,
                      static_cast<int>(framesPerBlock()));
    }
    return 1;
}

// One record travels through every call; between them only the type and the
// sizes are rewritten, so the flag and the other bytes stay zero.
void PlugIn::layoutPins() noexcept {
    // A host that calls back into the instance from one of these calls may
    // have it lay out its pins anew; that layout describes every pin as it
    // now stands, and this one stops.
    const std::uint32_t generation = ++layoutGeneration;
    auto send = [&](std::int32_t code, HostArg a, HostArg b) noexcept {
        host(code, a, b);
        return layoutGeneration == generation;
    };
    const std::int32_t numMics = engine.config().numMics;
    PinInfo info;
    std::memset(&info, 0, sizeof info);
    if (inputStructure == INPUT_SERIAL) {
        doaPinIndex = 1;
        if (!send(HOST_SET_INPUT_COUNT, 2, 0)) return;
        info.pinType = PIN_TYPE_SIZED;
        setSizes(info, times(numMics, blockSize));
        if (!send(HOST_SET_PIN_INFO, 0, address(info))) return;
    } else {
        doaPinIndex = numMics;
        if (!send(HOST_SET_INPUT_COUNT, static_cast<HostArg>(numMics) + 1, 0)) return;
        for (std::int32_t i = 0; i < numMics; ++i) {
            info.pinType = PIN_TYPE_BLOCK;
            setSizes(info, blockSize);
            if (!send(HOST_SET_PIN_INFO, i, address(info))) return;
        }
    }
    info.pinType = PIN_TYPE_SIZED;
    setSizes(info, doaPinValues(*this));
    send(HOST_SET_PIN_INFO, doaPinIndex, address(info));
}

// A host that calls back into the instance from its answer to
// HOST_GET_PIN_INFO may have it lay out its pins anew; that layout announced
// every pin as it now stands, so the record fetched before it is not sent.
void PlugIn::updateDoaPinSize() noexcept {
    resizePin(doaPinIndex, [this] { return doaPinValues(*this); });
}

template <typename Size>
void PlugIn::resizePin(std::int32_t pin, Size size) noexcept {
    const std::uint32_t generation = layoutGeneration;
    PinInfo info;
    std::memset(&info, 0, sizeof info);
    host(HOST_GET_PIN_INFO, pin, address(info));
    if (layoutGeneration != generation) return;
    setSizes(info, size());
    host(HOST_SET_PIN_INFO, pin, address(info));
}

// Control thread, never while Process runs.
void PlugIn::onSampleRateChanged(std::int32_t rate, std::int32_t flag) noexcept {
    if (flag != 1 || rate == engine.config().sampleRate) return;
    BeamformerConfig config = engine.config();
    config.sampleRate = rate;
    // A new rate needs no new buffers, so the engine cannot refuse it.
    [[maybe_unused]] const Status taken = engine.configure(config);
    assert(taken == STATUS_OK);
    host(HOST_CONTROL_CHANGED, CtrlSpacingLimit, 0);
    redesign();
}

// Control thread, never while Process runs. The framing and the buffers stay:
// they depend on the frame length, not on the block size.
void PlugIn::onBlockSizeChanged(std::int32_t size, std::int32_t flag) noexcept {
    if (flag != 1 || size == blockSize) return;
    // A block whose samples the pins could not announce is refused: the
    // previous one stays in force.
    if (!pinsFit(engine.config().numMics, size, inputStructure)) return;
    blockSize = size;
    updateDoaPinSize();
    if (inputStructure == INPUT_SERIAL)
        resizePin(0, [this] { return times(engine.config().numMics, blockSize); });
}
