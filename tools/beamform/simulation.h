// A scene rendered to microphone signals: each source through the room's
// impulse responses from where it is, the noise fields added at their levels,
// and the directions of the sources as the array sees them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doa_track.h"
#include "room.h"
#include "scene.h"

namespace beamform {

// What the scene leaves to be worked out: the walls' absorption (fitted to
// an rt60) and the length of the impulse responses.
struct RoomSetup {
    std::optional<Shoebox> room;       // with the absorption in use
    std::optional<AbsorptionFit> fit;  // when fitted to the scene's rt60
    double responseSeconds = 0.0;
    int maxOrder = 0;
    // In a room: T20 of the response from the first source's first position
    // (the room's centre without a source) to the array centre.
    double decayTime = 0.0;
};
// Fits the absorption, and measures the decay, between the first source's
// first position (the room's centre without a source) and the array centre.
// Throws UserError naming the scene line for an rt60 out of reach, or image
// sources too many to compute.
RoomSetup setUpRoom(const SimulationScene& scene);

// The sources' signals as emitted, scaled so that 1 / (4 pi) of them is the
// sound at 1 m: the talker and noise from their seeds, files read (mono, at
// the scene's rate), all `samples` long (the duration, or the longest file),
// through removeLowFrequencies.
struct SourceSignals {
    std::size_t samples = 0;
    std::vector<std::vector<double>> signals;
};
SourceSignals loadSignals(const SimulationScene& scene);

// Blocks of a moving source's rendering: positions change every kHop
// seconds (rounded to samples, at least 16), each block's signal crossfaded
// into the next under a squared-sine window.
inline constexpr double kHopSeconds = 0.004;
int hopSamples(int sampleRate);

struct Simulation {
    std::vector<std::vector<double>> mics;  // one channel per microphone
    double sourcePowerDb = 0.0;  // active power of the sources, mean over the microphones (dBFS)
    std::vector<double> noisePowerDb;  // per noise line, mean over the microphones (dBFS)
    std::size_t images = 0;            // image sources of the first source's first response
};

// progress(fraction done), called now and then.
Simulation simulate(const SimulationScene& scene, const RoomSetup& setup,
                    const SourceSignals& signals, const std::function<void(double)>& progress = {});

// The impulse responses from each source's first position to every
// microphone (source after source), as ImageSourceModel::add makes them,
// through removeLowFrequencies: what the simulation puts the signals through.
std::vector<std::vector<double>> firstResponses(const SimulationScene& scene,
                                                const RoomSetup& setup);

// The sources' directions from the array centre in the array's axes, in the
// columns `beamform run --doa-track` reads for the geometry: an azimuth for
// a line (the one in the array's x-y plane on the cone of the source's angle
// to the line, on the source's side) and for a single microphone, an azimuth
// and an elevation otherwise. A direction is that of the source when it sent
// the sound arriving then. One row at time 0 when nothing moves, else one per
// hop over `seconds`. At most four sources (UserError otherwise).
struct TruthTrack {
    TrackColumns columns = TrackColumns::AzimuthElevation;
    std::vector<double> times;
    std::vector<std::vector<double>> rows;  // degrees: az1 [el1] az2 [el2] ...
};
TruthTrack truthTrack(const SimulationScene& scene, double seconds);
std::string truthText(const TruthTrack& track);

}  // namespace beamform
