// The array's response over direction and frequency, measured through the
// beamformer: for each direction a plane-wave pulse (a band-limited impulse,
// delayed per microphone by its travel time) is sent through a fresh frame
// stream of the steered instance, and the output's spectrum is the response.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plot.h"
#include "session.h"

namespace beamform {

struct BeamPattern {
    std::vector<double> anglesDeg;
    std::vector<double> freqsHz;          // 0 .. fs/2
    std::vector<std::vector<double>> db;  // [angle][frequency], 20 log10 |response|
    double steerDeg = 0;
};

// angles: directions of the test waves in degrees; freqRows: frequencies from
// 0 to fs/2 in the result. `tick` is called after each direction.
BeamPattern measurePattern(const Backend& backend, const ArraySettings& settings,
                           double steerDeg, const std::vector<double>& angles, int freqRows,
                           const std::function<void(std::size_t)>& tick = {});

// Response at the frequency row nearest to hz, over the angles.
std::vector<double> patternAt(const BeamPattern& p, double hz);

struct PatternPlotNotes {
    std::string title;
    std::string subtitle;
    std::vector<std::pair<double, std::string>> directions;  // marked angles with labels
};

// Written through a temporary and renamed, in the type the name asks for.
void plotPattern(const std::string& path, const BeamPattern& p, const PatternPlotNotes& notes);
// Written into `out`, which the caller commits.
void plotPattern(OutputFile& out, PlotType type, const BeamPattern& p,
                 const PatternPlotNotes& notes);

// -3 dB width (degrees) of the main lobe around the steering direction at
// the frequency row nearest to hz; 0 when the lobe runs past the measured
// directions.
double beamWidth3dB(const BeamPattern& p, double hz);
// The same as text: "29.5 deg", or "wider than the range".
std::string beamWidthText(const BeamPattern& p, double hz);

}  // namespace beamform
