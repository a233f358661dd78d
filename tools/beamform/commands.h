// The three subcommands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio_io.h"
#include "checks.h"
#include "errors.h"
#include "session.h"

namespace beamform {

// A command line that cannot be run as given (a missing or conflicting
// option): main() prints it like a UserError and exits with status 2, as
// for the options the parser itself refuses.
class CommandLineError : public UserError {
public:
    using UserError::UserError;
};

struct RunOptions {
    std::string input, output, report, summary, doaTrack, module;
    std::string type;        // --type: the output's container where its name does not tell
    ArraySettings array;     // numMics and sampleRate come from the input
    bool frameAuto = false;  // the frame length is chosen from the steering delays
    NonFinitePolicy nonfinite = NonFinitePolicy::Stop;
    std::optional<Aim> aim;  // a fixed direction; nullopt with a DOA track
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
    bool quiet = false;
};

struct PatternOptions {
    std::string output = "beam_pattern.png";
    std::string csv, module;
    std::string type;  // --type: png, svg or pdf where the name does not tell
    ArraySettings array;
    bool frameAuto = false;
    double doaDeg = 0.0;
    double angleStep = 1.0;
    bool progress = true;
    bool quiet = false;
};

int runCommand(const RunOptions& options);
int demoCommand(const DemoOptions& options);
int patternCommand(const PatternOptions& options);

// "4.0 cm", "1.25 m"
std::string lengthText(double metres);

}  // namespace beamform
