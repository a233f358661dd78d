// The beamformer instance: construction from the host's stream answers and
// the block path from the host's pins to the engine.
#include "beamformer/plugin.h"

#include <cstddef>
#include <cstdint>

namespace {

// The samples of pin `index`, or null when the array, the pin's record or its
// samples address is missing.
double* pinSamples(PinBuffer* const* pins, std::int32_t index) noexcept {
    if (pins == nullptr || index < 0) return nullptr;
    const PinBuffer* pin = pins[index];
    return pin != nullptr ? pin->samples : nullptr;
}

}  // namespace

bool PlugIn::pinsFit(std::int32_t numMics, std::int32_t blockSize,
                     std::uint8_t inputStructure) noexcept {
    // The largest pin: all microphones in one under "Serial", else one
    // block. A block of zero or fewer samples is processed as nothing.
    const std::int64_t count = inputStructure == INPUT_SERIAL
                                   ? std::int64_t{numMics} * std::int64_t{blockSize}
                                   : std::int64_t{blockSize};
    constexpr std::int64_t MAX_SAMPLES =
        PTRDIFF_MAX / static_cast<std::int64_t>(sizeof(double)) < INT32_MAX
            ? PTRDIFF_MAX / static_cast<std::int64_t>(sizeof(double))
            : INT32_MAX;
    return count >= INT32_MIN && count <= MAX_SAMPLES;
}

bool PlugIn::construct() noexcept {
    BeamformerConfig config;  // 4 microphones 1 cm apart, N = 1024, far field, sinc
    blockSize = host(HOST_GET_STREAM_INFO, 0, 1);
    // A block whose samples could not be announced or addressed is no
    // block: the instance then processes nothing until the host sends one
    // that fits.
    if (!pinsFit(config.numMics, blockSize, inputStructure)) blockSize = 0;
    config.sampleRate = host(HOST_GET_STREAM_INFO, 1, 1);

    const std::int32_t format = host(HOST_GET_SAMPLE_FORMAT, 1, 0);
    if (format == SAMPLE_FORMAT_HIGH_RESOLUTION) {
        config.scale.fullScale = 67108860.0;
        config.scale.powerRatioFloor = 4.656613428188971e-10;  // nearest double to 1 / 2147483392
    } else {
        config.scale.fullScale = 1024.0;
        config.scale.powerRatioFloor = 3.0517578125e-05;  // 2^-15
    }

    if (engine.configure(config) != STATUS_OK) return false;
    applyDirectionSource();
    engine.steer(0.0);
    return true;
}

std::int32_t PlugIn::process(PinBuffer* const* inputs, PinBuffer* const* outputs) noexcept {
    if (blockSize <= 0) return 1;
    double* out = pinSamples(outputs, 0);

    // Under "Serial" pin 0 holds every microphone, one block after another.
    const std::int32_t numMics = engine.config().numMics;
    if (inputStructure == INPUT_SERIAL) {
        const double* base = pinSamples(inputs, 0);
        for (std::int32_t mic = 0; mic < numMics; ++mic)
            channels[mic] =
                base != nullptr ? base + static_cast<std::ptrdiff_t>(mic) * blockSize : nullptr;
    } else {
        for (std::int32_t mic = 0; mic < numMics; ++mic) channels[mic] = pinSamples(inputs, mic);
    }

    BeamformerBlock block;
    block.channels = channels;
    block.length = blockSize;
    if (userDoaEnabled == 0) block.table = {pinSamples(inputs, doaPinIndex), currentSource};
    engine.process(block, out);
    return 1;
}
