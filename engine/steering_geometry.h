// Array geometry of the steering filters, shared by the design and its tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/config.h"
#include "engine/geometry.h"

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

// Microphone i of a configuration: its position, or its place on the line.
inline MicPosition positionOf(const BeamformerConfig& config, std::int32_t mic) noexcept {
    if (config.positions != nullptr) return config.positions[mic];
    return {static_cast<double>(mic) * config.micSpacing, 0.0, 0.0};
}

// What the filter of one microphone does on the general path.
struct MicSteering {
    double advance;   // metres of extra travel that the filter takes back
    double gain;      // amplitude at 0 Hz
    double distance;  // metres from the reference microphone (the sinc profile's argument)
};

// Steering any geometry to a target. Far field: each microphone is advanced
// by its extra travel from the direction relative to the microphone reached
// first, at gain 1. Near field: by its distance difference to the source
// relative to microphone 0, with the gain that undoes the spherical spreading
// relative to microphone 0. The sinc profile's distance is from the
// microphone reached first (for the near field: first along the direction
// from microphone 0 to the source).
struct SteeringPlan {
    bool near = false;
    MicPosition source;     // near field: the source point
    MicPosition direction;  // unit vector towards the source
    MicPosition reference;  // the microphone reached first
    double r0 = 0.0;        // source distance from microphone 0

    MicSteering microphone(const MicPosition& p) const noexcept {
        MicSteering s{0.0, 1.0, norm(minus(p, reference))};
        if (near) {
            const double rho = norm(minus(source, p));
            s.advance = rho - r0;
            s.gain = r0 == 0.0 ? 1.0 : rho / r0;
        } else {
            s.advance = dot(minus(reference, p), direction);
        }
        return s;
    }
};

// The microphone that a plane wave from u reaches first: the largest
// projection on u. Projections within a hair of the largest (rounding of
// a direction that is exactly broadside to a line, say) count as equal, and
// the lowest index wins, as the line's own rule has it at broadside.
inline std::int32_t firstReached(const BeamformerConfig& config, std::int32_t numMics,
                                 const MicPosition& u) noexcept {
    double best = -INFINITY;
    double extent = 0.0;
    const MicPosition p0 = positionOf(config, 0);
    for (std::int32_t mic = 0; mic < numMics; ++mic) {
        const MicPosition p = positionOf(config, mic);
        best = std::fmax(best, dot(p, u));
        extent = std::fmax(extent, norm(minus(p, p0)));
    }
    const double tolerance = 1e-12 * (extent > 0.0 ? extent : 1.0);
    for (std::int32_t mic = 0; mic < numMics; ++mic)
        if (dot(positionOf(config, mic), u) >= best - tolerance) return mic;
    return 0;
}

// A direction target's source lies at sourceDistance from microphone 0; a
// point target's direction is the one from microphone 0 to it.
inline SteeringPlan planSteering(const BeamformerConfig& config, std::int32_t numMics,
                                 const SteeringTarget& target) noexcept {
    SteeringPlan plan;
    plan.near = config.field == FieldModel::Near;
    const MicPosition p0 = positionOf(config, 0);
    Direction direction = target.direction;
    if (target.kind == SteeringTarget::Kind::LinearDoa) direction = directionOfLinearDoa(target.doa);
    MicPosition u = unitVector(direction);
    plan.source = target.point;
    if (target.kind != SteeringTarget::Kind::Point) {
        const double r = config.sourceDistance;
        plan.source = {p0.x + r * u.x, p0.y + r * u.y, p0.z + r * u.z};
    } else {
        const MicPosition toSource = minus(plan.source, p0);
        const double length = norm(toSource);
        if (length > 0.0) u = {toSource.x / length, toSource.y / length, toSource.z / length};
    }
    plan.direction = u;
    plan.reference = positionOf(config, firstReached(config, numMics, u));
    plan.r0 = norm(minus(plan.source, p0));
    return plan;
}
