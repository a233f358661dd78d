// The scene file of `beamform simulate`: a room (or the free field), an
// array placed in it, sources with their signals and positions, and noise.
// One setting per line, a keyword and its values (docs/simulate.md):
//
//     rate 16000
//     duration 6
//     room 6 4 3
//     rt60 0.4
//     array circle:8:0.046 at 3 2 1.2 rotate 30
//     source talker at 4.5 3 1.5 level -26 seed 3
//     source file talk.wav track walk.txt
//     noise diffuse snr 10
//
// Fields are separated by blanks, tabs or commas and '#' starts a comment, as
// in every text file the tool reads. Files named in a scene (geometry, track,
// audio) are found relative to the scene file's folder. A track file has one
// position per line, "time_s x y z" in metres, times increasing; between its
// lines the position is interpolated linearly, before the first and after the
// last it stays put.
#pragma once

#include <climits>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "array_geometry.h"
#include "room.h"

namespace beamform {

// Where a source is over time: one point, or points at increasing times with
// straight lines between them.
struct PositionTrack {
    std::vector<double> times;  // seconds; a fixed point has one entry
    std::vector<MicPosition> points;
    std::vector<double> distances;  // metres travelled up to each point
    std::string file;               // the track file, empty for a fixed point
    std::vector<int> lines;         // the file line of each point (0 for a fixed point)

    bool moving() const;
    MicPosition at(double t) const;
    // Metres travelled from the start to time t, and the point that lies
    // that far along the path.
    double travelled(double t) const;
    MicPosition along(double metres) const;
};

enum class SourceSignal { Talker, WhiteNoise, File };

struct SceneSource {
    SourceSignal signal = SourceSignal::Talker;
    std::string file;  // SourceSignal::File: the audio file (mono, the scene's rate)
    PositionTrack track;
    // Talker: active level, white noise: RMS, in dBFS of the direct sound at
    // 1 m in the free field; a file: the gain in dB applied to its samples,
    // which are taken as that sound.
    double levelDb = 0.0;
    std::uint64_t seed = 0;
    int line = 0;
};

enum class NoiseField {
    Spherical,    // diffuse from every direction in space
    Cylindrical,  // diffuse from every direction in the horizontal plane
    Independent,  // uncorrelated between the microphones
};

struct SceneNoise {
    NoiseField field = NoiseField::Spherical;
    // Either the SNR of the sources to this noise at the microphones (their
    // active power over the noise power, both averaged over the
    // microphones), or the noise's RMS level in dBFS at each microphone.
    std::optional<double> snrDb;
    double levelDb = 0.0;
    std::uint64_t seed = 0;
    int line = 0;
};

struct SimulationScene {
    std::string name;  // the scene file as named
    int sampleRate = 16000;
    std::optional<double> duration;  // seconds; else the longest file source
    std::uint64_t seed = 1;

    // The room, with its walls' absorption once known: given, or (rt60) to
    // be fitted. Empty for the free field.
    std::optional<Shoebox> room;
    std::optional<double> rt60;
    int maxOrder = INT_MAX;
    std::optional<double> responseSeconds;  // length of the impulse responses

    ArrayGeometry array;            // in its own axes, as read
    MicPosition arrayCentre;        // where the centre of its microphones is placed in the room
    double rotationDeg = 0.0;       // about the vertical through the centre, counter-clockwise
    std::vector<MicPosition> mics;  // in the room's axes, channel order

    std::vector<SceneSource> sources;
    std::vector<SceneNoise> noises;
    // Every file the scene reads, for the check that no output replaces one.
    std::vector<std::string> inputs;

    // The lines that set a few things, for messages that come later.
    int roomLine = 0, rt60Line = 0, lengthLine = 0;

    // The direction of a point in the array's own axes, from its centre.
    MicPosition arrayDirection(const MicPosition& point) const;
};

// Throws UserError "NAME:LINE: what is wrong" (for a file the scene names:
// "NAME:LINE: FILE...: what is wrong"). `folder` is where the files it names
// are looked for ("" for the current folder).
SimulationScene parseScene(std::istream& in, const std::string& name, const std::string& folder);
SimulationScene readScene(const std::string& path);

}  // namespace beamform
