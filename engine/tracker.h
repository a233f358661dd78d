// Tracks of sources over frames, from the peaks a localizer finds in each.
//
// A peak supports the track nearest to it within the gate angle (born tracks
// first, then candidates; the closest pairs first). A peak that supports no
// track starts a candidate; a candidate supported in birthFrames frames in a
// row is born (it gets its id and counts as alive), and loses its place at
// the first frame without support. A born track ends after deathFrames
// frames in a row without support. Each supported track moves its direction
// towards the peak: the new direction is (smoothing · old + (1 − smoothing)
// · peak) brought back to unit length.
//
// Only frames judged active change anything. An inactive frame (silence, a
// pause) leaves every track as it was: its direction, its age and its count
// of frames without support, so a pause neither moves nor ends a track.
// With no source at all there are no tracks; a track that has lost its
// source keeps its last direction while it lives.
#pragma once

#include <cstdint>

#include "engine/geometry.h"

inline constexpr std::int32_t MAX_TRACKS = 8;

struct TrackerSettings {
    std::int32_t birthFrames = 3;   // 1 .. 1000: frames in a row a candidate needs
    std::int32_t deathFrames = 10;  // 1 .. 100000: frames in a row without support that end a track
    double gateDegrees = 12.0;      // (0, 180]: farthest a peak may be from the track it supports
    double smoothing = 0.6;         // [0, 1): weight of the previous direction
    bool operator==(const TrackerSettings&) const = default;
};

struct Track {
    std::int32_t id = 0;      // 1, 2, ... in order of birth; 0 while a candidate
    MicPosition unit;         // smoothed direction, a unit vector towards the source
    Direction direction;      // the same, as azimuth and elevation
    double power = 0.0;       // of the last peak that supported it
    std::int32_t age = 0;     // active frames since it was first seen
    std::int32_t misses = 0;  // active frames in a row without support
    bool alive = false;       // born (a candidate is not yet)
};

// What a frame gives the tracker: one direction and its power per peak.
struct TrackerPeak {
    MicPosition unit;
    double power = 0.0;
};

class DirectionTracker {
public:
    // False (nothing changes) for settings out of range.
    bool configure(const TrackerSettings& settings) noexcept;
    const TrackerSettings& settings() const noexcept { return settings_; }

    // Forgets every track; ids start again from 1.
    void reset() noexcept;

    // One frame's peaks (at most MAX_TRACKS are read); only an active frame
    // changes anything.
    void update(const TrackerPeak* peaks, std::int32_t count, bool active) noexcept;

    // Born tracks and candidates, in order of first sight.
    std::int32_t count() const noexcept { return count_; }
    const Track* tracks() const noexcept { return tracks_; }
    const Track& track(std::int32_t i) const noexcept { return tracks_[i]; }

private:
    void remove(std::int32_t i) noexcept;

    TrackerSettings settings_;
    Track tracks_[MAX_TRACKS];
    std::int32_t hits_[MAX_TRACKS] = {};  // frames in a row with support
    std::int32_t count_ = 0;
    std::int32_t nextId_ = 1;
};
