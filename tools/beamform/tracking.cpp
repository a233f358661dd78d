/*
 * Turns the localizer's tracks into up to four rounded source directions, which go out as text
 * lines of a track file or as aims that steer a session. In a steering loop, the frame is first
 * steered from the directions already held, then processed, and only then are its tracks read, so
 * a frame's tracks first act on the next one. The column layout follows from the array's positions
 * and decides which angles are stored, printed and aimed.
 */
#include "tracking.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "array_geometry.h"
#include "engine/constants.h"

namespace beamform {

TrackColumns trackColumnsFor(const ArraySettings& a) {
    if (a.positions.empty()) return TrackColumns::LinearDoa;
    // A horizontal line tells directions by their azimuth alone (at
    // elevation 0); any other array needs the elevation too.
    const bool horizontal = std::all_of(a.positions.begin(), a.positions.end(),
                                        [&](const MicPosition& p) { return p.z == a.positions[0].z; });
    // Heights are compared exactly, so a vertical or tilted line gets an elevation column as well.
    return shapeOf(a.positions) == ArrayGeometry::Shape::Line && horizontal
               ? TrackColumns::Azimuth
               : TrackColumns::AzimuthElevation;
}

// 25.314 becomes 2531 / 100 = 25.31, which "%.2f" prints without further loss.
double hundredths(double degrees) {
    return std::round(degrees * 100.0) / 100.0;
}

// The clamp keeps each loop over the sources inside the four-slot arrays.
TrackSources::TrackSources(TrackColumns columns, int sources)
    : columns_(columns), sources_(std::clamp(sources, 1, 4)) {
    value_.fill(columns == TrackColumns::LinearDoa ? 0.0 : 90.0);
}

void TrackSources::update(const Localizer& localizer) {
    const Track* tracks = localizer.tracks();
    const std::int32_t count = localizer.trackCount();
    // Sources whose track has ended are free again (their direction stays).
    for (int k = 0; k < sources_; ++k) {
        // Freeing comes before assigning, so a track born in the frame where another ends can take
        // its source at once.
        bool alive = false;
        for (std::int32_t t = 0; t < count; ++t)
            alive = alive || (tracks[t].alive && tracks[t].id == id_[static_cast<std::size_t>(k)]);
        if (!alive) id_[static_cast<std::size_t>(k)] = 0;
    }
    // Live tracks without a source take the first free one, in order of
    // birth (the localizer lists them in order of first sight).
    for (std::int32_t t = 0; t < count; ++t) {
        if (!tracks[t].alive) continue;
        const auto* held = std::find(id_.begin(), id_.begin() + sources_, tracks[t].id);
        if (held != id_.begin() + sources_) continue;
        auto* free = std::find(id_.begin(), id_.begin() + sources_, 0);
        // With all sources taken the track is passed over; while it lives, each later update tries
        // it again.
        if (free != id_.begin() + sources_) *free = tracks[t].id;
    }
    for (int k = 0; k < sources_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (id_[i] == 0) continue;
        // The search finds a track: a nonzero id here either matched a live track in the first
        // pass or was just taken from one.
        const Track* track = std::find_if(tracks, tracks + count,
                                          [&](const Track& t) { return t.id == id_[i]; });
        const double az = track->direction.azimuth * 180.0 / PI;
        const double el = track->direction.elevation * 180.0 / PI;
        power_[i] = track->power;
        switch (columns_) {
            // Azimuth 115.31 gives 25.31; azimuths beyond 0 to 180 end at -90 or 90.
            case TrackColumns::LinearDoa:
                // The line along x scans azimuths 0 to 180: 90 + doa.
                value_[i] = hundredths(std::clamp(az - 90.0, -90.0, 90.0));
                break;
            case TrackColumns::Azimuth:
                value_[i] = hundredths(std::clamp(az, 0.0, 360.0));
                break;
            case TrackColumns::AzimuthElevation:
                value_[i] = hundredths(std::clamp(az, 0.0, 360.0));
                elevation_[i] = hundredths(std::clamp(el, -90.0, 90.0));
                break;
        }
        // 360.00 and 0.00 are one direction; the track format takes both.
    }
}

Aim TrackSources::aim(int k) const {
    if (columns_ == TrackColumns::LinearDoa) return Aim::linear(value(k));
    return Aim::direction(value(k), elevation(k));
}

// Slots past the source count stay 0.
std::array<double, 4> TrackSources::row() const {
    std::array<double, 4> r{};
    for (int k = 0; k < sources_; ++k) r[static_cast<std::size_t>(k)] = value(k);
    return r;
}

// Time 0.064 is written as 0.064000.
std::string TrackSources::line(double t) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", t);
    std::string s = buf;
    for (int k = 0; k < sources_; ++k) {
        std::snprintf(buf, sizeof buf, " %.2f", value(k));
        s += buf;
        if (columns_ == TrackColumns::AzimuthElevation) {
            std::snprintf(buf, sizeof buf, " %.2f", elevation(k));
            s += buf;
        }
    }
    return s + "\n";
}

// Columns count from 1 though sources are indexed from 0: two sources with elevation give "#
// time_s az1_deg el1_deg az2_deg el2_deg".
std::string TrackSources::header() const {
    std::string s = "# time_s";
    for (int k = 1; k <= sources_; ++k) {
        const std::string n = std::to_string(k);
        if (columns_ == TrackColumns::LinearDoa) s += " doa" + n + "_deg";
        if (columns_ != TrackColumns::LinearDoa) s += " az" + n + "_deg";
        if (columns_ == TrackColumns::AzimuthElevation) s += " el" + n + "_deg";
    }
    return s + "\n";
}

FrameSteering::FrameSteering(Session& session, int source, const Aim& first)
    : session_(session), table_(session.settings().positions.empty()), inForce_(first) {
    if (table_)
        session_.followDoaInput(source);
    else
        session_.steer(first);
}

void FrameSteering::next(const std::array<double, 4>& row, const Aim& aim) {
    if (table_) {
        session_.setDoaRow(row.data());
        // Exact comparison is enough for aims from TrackSources: 25.312 and 25.314 both arrive as
        // 25.31, so such jitter does not steer again.
        inForce_ = aim;
    } else if (aim.azimuthDeg != inForce_.azimuthDeg || aim.elevationDeg != inForce_.elevationDeg) {
        inForce_ = aim;
        session_.steer(inForce_);
    }
}

LocalizerSteering::LocalizerSteering(Session& session, int sources, int source)
    : session_(session), source_(source), sources_(trackColumnsFor(session.settings()), sources) {
    LocalizerSettings settings;
    settings.maxSources = sources;
    session_.enableLocalizer(settings);
    // Built only here because it needs the starting aim from sources_. The caller's source counts
    // from 1, the index from 0.
    steering_.emplace(session_, source_, sources_.aim(source_ - 1));
}

void LocalizerSteering::beforeFrame() {
    steering_->next(sources_.row(), sources_.aim(source_ - 1));
}

void LocalizerSteering::afterFrame() {
    sources_.update(*session_.localizer());
}

}  // namespace beamform
