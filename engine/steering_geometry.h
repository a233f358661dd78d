// Array geometry of the steering filters, shared by the design and its tests.
#pragma once

#include <cstdint>

// Microphone i's index factor: its distance from the reference microphone in
// spacings, signed. The reference is microphone 0 for a DOA at or right of
// broadside and microphone M - 1 otherwise; a DOA that is not a number counts
// as negative.
inline double steeringIndexFactor(std::int32_t mic, std::int32_t numMics, double doa) noexcept {
    return doa >= 0.0 ? static_cast<double>(mic) : static_cast<double>(mic - numMics + 1);
}

// Squared distance from a point source to microphone i, the source lying at
// distance r from microphone 0 in the direction whose sine is sinDoa (measured
// from broadside, on the side where microphone i is the farther one for a
// positive DOA). Exactly a square, but rounding can take it just below zero
// when the source sits on a microphone; the caller clamps it.
inline double nearFieldRadicand(std::int32_t mic, double spacing, double r, double sinDoa) noexcept {
    const double x = static_cast<double>(mic) * spacing;
    return x * x + r * r + 2.0 * r * static_cast<double>(mic) * spacing * sinDoa;
}
