// The three subcommands.
#pragma once

#include <optional>
#include <string>

#include "audio_io.h"
#include "session.h"

namespace beamform {

struct RunOptions {
    std::string input, output, report, doaTrack, module;
    std::string type;     // --type: the output's container where its name does not tell
    ArraySettings array;  // numMics and sampleRate come from the input
    std::optional<double> doaDeg;
    int source = 1;
    std::optional<SampleFormat> format;
    bool align = false;
    bool progress = true;
    bool quiet = false;
    double levelShiftDb = 0.0;  // on top of kSampleScale, for the activity detector
};

struct DemoOptions {
    std::string outDir = "demo-out";
    int numMics = 16;
    double spacing = 0.04;
    // Delay and sum by default: its noise gain has the closed form 10 log10(M).
    AmplitudeProfile profile = AmplitudeProfile::Constant;
    std::string module;
    bool progress = true;
};

struct PatternOptions {
    std::string output = "beam_pattern.png";
    std::string csv, module;
    std::string type;  // --type: png, svg or pdf where the name does not tell
    ArraySettings array;
    double doaDeg = 0.0;
    double angleStep = 1.0;
    bool progress = true;
};

int runCommand(const RunOptions& options);
int demoCommand(const DemoOptions& options);
int patternCommand(const PatternOptions& options);

// "4.0 cm", "1.25 m"
std::string lengthText(double metres);

}  // namespace beamform
