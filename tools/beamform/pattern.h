// The array's response over direction and frequency, measured through the
// beamformer: for each direction a test pulse (a band-limited impulse,
// delayed per microphone by its travel time) is sent through a fresh frame
// stream of the steered instance, and the output's spectrum is the response.
//
// The test waves are plane waves in the far field. In the near field they
// are point sources at the distance of the steering target from microphone
// 0, the distance the filters focus on, with the spreading of a point source
// (amplitude rho_0 / rho_i against microphone 0), so the steered point
// passes at 0 dB; a plane wave would measure the mismatch between the focus
// and a source far away instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plot.h"
#include "session.h"

namespace beamform {

// Microphone positions of the settings: theirs, or the line of the spacing.
std::vector<MicPosition> positionsOf(const ArraySettings& settings);
// Whether the settings' positions span a plane or a volume, so that their
// patterns add a map over azimuth and elevation (ArrayGeometry::hasElevation).
bool mapsElevation(const ArraySettings& settings);

// The direction an aim points in from microphone 0, in degrees (azimuth 0 ..
// 360, elevation -90 .. 90); a linear DOA is azimuth 90 + doa.
struct AimDirection {
    double azimuthDeg = 90.0, elevationDeg = 0.0;
};
AimDirection directionOf(const Aim& aim, const ArraySettings& settings);
// The distance from microphone 0 of the point the near-field filters focus
// on: the source distance, or that of a source point.
double focusDistance(const Aim& aim, const ArraySettings& settings);

// How a wave from `from` reaches the microphones of the settings, steered
// to `steer` (whose distance places the near field's point sources):
// per microphone the delay in seconds relative to microphone 0 (for the line
// of a spacing in the far field, planeWaveDelay of the line itself) and the
// amplitude relative to microphone 0 (1 for plane waves, rho_0 / rho_i for
// a point source).
struct Arrival {
    std::vector<double> delaySeconds, gain;
};
Arrival arrivalFrom(const ArraySettings& settings, const Aim& steer, const Aim& from);
// A bound on |delaySeconds| of any arrival on the array.
double arrivalSpanSeconds(const ArraySettings& settings);

struct BeamPattern {
    // Where the test waves come from: linear DOAs (degrees from broadside)
    // when the steering is one, else directions (azimuth, elevation).
    std::vector<Aim> directions;
    // The x axis: the DOA, or the azimuth, of each direction.
    std::vector<double> anglesDeg;
    std::vector<double> freqsHz;          // 0 .. fs/2
    std::vector<std::vector<double>> db;  // [direction][frequency], 20 log10 |response|
    Aim steer;
    double steerDeg = 0;           // the steered DOA, or azimuth
    double steerElevationDeg = 0;  // elevation of the steering (0 for a DOA)
    bool broadside = true;         // the x axis is in degrees from broadside
    bool pointSources = false;     // near field: point sources at sourceDistance
    double sourceDistance = 0;     // m from microphone 0
};

// The test directions of the pattern's main cut, `stepDeg` apart: for a
// linear DOA -90 .. 90 degrees from broadside, otherwise azimuths 0 .. 360 at
// the steered elevation.
std::vector<Aim> patternDirections(const ArraySettings& settings, const Aim& steer, double stepDeg);

// Test waves from `directions` against the beamformer steered to `steer`;
// freqRows: frequencies from 0 to fs/2 in the result. `tick` is called after
// each direction. On the line of a spacing, steered and tested by linear
// DOAs in the far field, the delays are those of the line itself.
BeamPattern measurePattern(const Backend& backend, const ArraySettings& settings, const Aim& steer,
                           const std::vector<Aim>& directions, int freqRows,
                           const std::function<void(std::size_t)>& tick = {});

// The response at chosen frequencies over azimuth (0 .. 360) and elevation
// (-90 .. 90) on a grid of stepDeg, for arrays that tell elevations apart.
struct ElevationMap {
    std::vector<double> azimuthsDeg, elevationsDeg, freqsHz;
    std::vector<std::vector<std::vector<double>>> db;  // [frequency][elevation][azimuth]
    double steerAzimuthDeg = 0, steerElevationDeg = 0;
};

// The grid's directions, elevation after elevation (azimuths within).
std::vector<double> mapAzimuths(double stepDeg);
std::vector<double> mapElevations(double stepDeg);
std::size_t mapDirectionCount(double stepDeg);

ElevationMap measureElevationMap(const Backend& backend, const ArraySettings& settings,
                                 const Aim& steer, double stepDeg,
                                 const std::vector<double>& freqsHz,
                                 const std::function<void(std::size_t)>& tick = {});

// The frequencies drawn as lines below the heat map when none are chosen,
// and the maps' ones; both are cut to those below 0.95 fs / 2, and the
// maps' to those below 0.45 fs, where the test pulses are flat.
std::vector<double> defaultLineFrequencies(int sampleRate);
std::vector<double> defaultMapFrequencies(int sampleRate);

// Response at the frequency row nearest to hz, over the directions.
std::vector<double> patternAt(const BeamPattern& p, double hz);

struct PatternPlotNotes {
    std::string title;
    std::string subtitle;
    std::vector<std::pair<double, std::string>> directions;  // marked angles with labels
    // Marked on the elevation maps: azimuth, elevation and label.
    struct Point {
        double azimuthDeg = 0, elevationDeg = 0;
        std::string label;
    };
    std::vector<Point> points;
    // The lines of the lower panel; empty: defaultLineFrequencies.
    std::vector<double> lineFreqsHz;
};

// Written through a temporary and renamed, in the type the name asks for.
// With a map, its panels are drawn below the others.
void plotPattern(const std::string& path, const BeamPattern& p, const PatternPlotNotes& notes,
                 const ElevationMap* map = nullptr);
// Written into `out`, which the caller commits.
void plotPattern(OutputFile& out, PlotType type, const BeamPattern& p,
                 const PatternPlotNotes& notes, const ElevationMap* map = nullptr);

// -3 dB width (degrees) of the main lobe around the steering direction at
// the frequency row nearest to hz; 0 when the lobe runs past the measured
// directions (or, on a full circle of azimuths, all round it).
double beamWidth3dB(const BeamPattern& p, double hz);
// The same as text: "29.5 deg", or "wider than the range".
std::string beamWidthText(const BeamPattern& p, double hz);

}  // namespace beamform
