/*
 * Follows source directions from frame to frame by pairing each active frame's peaks with the
 * stored tracks. An update first matches greedily, then smooths, ages, births or removes the
 * tracks, and last turns unclaimed peaks into new entries. The arrays tracks_ and hits_ run in
 * parallel with their first count_ slots in use, so whatever moves one must move the other.
 */
#include "engine/tracker.h"

#include <cmath>
#include <initializer_list>

#include "engine/constants.h"
#include "engine/direction_grid.h"

bool DirectionTracker::configure(const TrackerSettings& s) noexcept {
    // The tests on the two doubles are negated so that a NaN, which fails every comparison, is
    // rejected too.
    if (s.birthFrames < 1 || s.birthFrames > 1000 || s.deathFrames < 1 || s.deathFrames > 100000 ||
        !(s.gateDegrees > 0.0 && s.gateDegrees <= 180.0) ||
        !(s.smoothing >= 0.0 && s.smoothing < 1.0))
        return false;
    settings_ = s;
    return true;
}

void DirectionTracker::reset() noexcept {
    count_ = 0;
    nextId_ = 1;
}

// Shifts the later entries down instead of swapping in the last one, which keeps the order of
// first sight.
void DirectionTracker::remove(std::int32_t i) noexcept {
    for (std::int32_t j = i + 1; j < count_; ++j) {
        tracks_[j - 1] = tracks_[j];
        hits_[j - 1] = hits_[j];
    }
    --count_;
}

void DirectionTracker::update(const TrackerPeak* peaks, std::int32_t count, bool active) noexcept {
    if (!active) return;
    // A null list counts as an active frame without peaks, so every track still takes a miss.
    if (peaks == nullptr || count < 0) count = 0;
    if (count > MAX_TRACKS) count = MAX_TRACKS;

    const double gate = radiansFromTypedDegrees(settings_.gateDegrees);
    std::int32_t supporter[MAX_TRACKS];  // the peak that supports track i, or -1
    bool taken[MAX_TRACKS] = {};
    for (std::int32_t i = 0; i < count_; ++i) supporter[i] = -1;

    // Born tracks choose first, then candidates; within each, the closest
    // track-peak pair inside the gate is matched first.
    for (const bool born : {true, false}) {
        for (;;) {
            double best = gate;
            std::int32_t bestTrack = -1, bestPeak = -1;
            for (std::int32_t i = 0; i < count_; ++i) {
                if (tracks_[i].alive != born || supporter[i] >= 0) continue;
                for (std::int32_t p = 0; p < count; ++p) {
                    if (taken[p]) continue;
                    const double angle = angleBetween(tracks_[i].unit, peaks[p].unit);
                    // Inclusive, so a peak exactly at the gate angle still matches.
                    if (angle <= best) {
                        best = angle;
                        bestTrack = i;
                        bestPeak = p;
                    }
                }
            }
            if (bestTrack < 0) break;
            supporter[bestTrack] = bestPeak;
            taken[bestPeak] = true;
        }
    }

    const double keep = settings_.smoothing;
    // Runs from the top down because remove(i) shifts the later tracks but not supporter; those
    // are already handled, and the indices below i still agree.
    for (std::int32_t i = count_ - 1; i >= 0; --i) {
        Track& t = tracks_[i];
        t.age += 1;
        if (supporter[i] < 0) {
            t.misses += 1;
            hits_[i] = 0;
            if (!t.alive || t.misses >= settings_.deathFrames) remove(i);
            continue;
        }
        const TrackerPeak& peak = peaks[supporter[i]];
        const MicPosition mixed{keep * t.unit.x + (1.0 - keep) * peak.unit.x,
                                keep * t.unit.y + (1.0 - keep) * peak.unit.y,
                                keep * t.unit.z + (1.0 - keep) * peak.unit.z};
        const double length = norm(mixed);
        // Opposite unit vectors could cancel; the gate keeps them apart, and
        // the peak's direction stands in should they ever meet.
        t.unit = length > 1e-12 ? MicPosition{mixed.x / length, mixed.y / length, mixed.z / length}
                                : peak.unit;
        t.direction = directionOfUnit(t.unit);
        t.power = peak.power;
        t.misses = 0;
        hits_[i] += 1;
        // A candidate enters with one hit, so with birthFrames 3 it is born on the second
        // supported frame after its first.
        if (!t.alive && hits_[i] >= settings_.birthFrames) {
            t.alive = true;
            t.id = nextId_++;
        }
    }

    // Follows the removals so that slots freed in this frame can be reused; once the table is
    // full, leftover peaks are dropped.
    for (std::int32_t p = 0; p < count && count_ < MAX_TRACKS; ++p) {
        if (taken[p]) continue;
        Track t;
        t.unit = peaks[p].unit;
        t.direction = directionOfUnit(t.unit);
        t.power = peaks[p].power;
        t.age = 1;
        hits_[count_] = 1;
        if (settings_.birthFrames <= 1) {
            t.alive = true;
            t.id = nextId_++;
        }
        tracks_[count_++] = t;
    }
}
