// Physical constants, limits and unit conversions of the beamforming engine.
// Every derived value is computed here from the constant it follows, so the
// two cannot drift apart.
#pragma once

#include <cstdint>

inline constexpr double SPEED_OF_SOUND = 343.7;  // m/s
inline constexpr double PI = 3.141592653589793;

// The phase factor of the steering filters: 2 pi / c, in radians per metre
// and hertz.
inline constexpr double TWO_PI_OVER_C = 2.0 * PI / SPEED_OF_SOUND;
static_assert(TWO_PI_OVER_C == 0.01828101631416813);

// The spacing at which neighbouring microphones sample a plane wave at half
// the sample rate half a wavelength apart: c / (fs / 2) = 2c / fs.
inline constexpr double TWO_C = 2.0 * SPEED_OF_SOUND;
static_assert(TWO_C == 687.4);
// A rate of 0 gives +inf, as the division would, without dividing by zero.
inline double spacingLimit(std::int32_t sampleRate) noexcept {
    if (sampleRate == 0) return __builtin_inf();
    return TWO_C / static_cast<double>(sampleRate);
}

// Degrees to radians as the engine converts the directions of a table and
// the sinc profile's width: divided by 180 first, then multiplied by pi. The
// rounding is part of the result, since the filters are designed from it.
inline double radiansFromDegrees(double degrees) noexcept { return degrees / 180.0 * PI; }
// A direction typed in by a user (a control, a command-line option) is
// multiplied by pi first and divided second, and a direction is shown in
// degrees the same way round.
inline double radiansFromTypedDegrees(double degrees) noexcept { return degrees * PI / 180.0; }
inline double degreesForDisplay(double radians) noexcept { return radians * 180.0 / PI; }

inline constexpr std::int32_t DOA_SOURCES = 4;  // directions per frame in a direction table
inline constexpr std::int32_t MIN_FRAME_LENGTH = 16;
inline constexpr std::int32_t MAX_FRAME_LENGTH = 8192;
inline constexpr std::int32_t MIN_MICS = 1;
inline constexpr std::int32_t MAX_MICS = 500;

inline constexpr bool isValidFrameLength(std::int32_t n) noexcept {
    return n >= MIN_FRAME_LENGTH && n <= MAX_FRAME_LENGTH && (n & (n - 1)) == 0;
}
