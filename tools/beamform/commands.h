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
    std::optional<Aim> aim;  // a fixed direction; nullopt with a DOA track or --doa auto
    bool autoDoa = false;    // --doa auto: steered by the localizer's tracks
    int sources = 1;         // --doa auto: the sources the localizer follows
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
    // --geometry: the array's positions in channel order and its name; empty
    // for the line of numMics and spacing.
    std::vector<MicPosition> positions;
    std::string geometry;
    // Near field: talker and interferer are point sources at sourceDistance
    // from microphone 0, and the filters focus there.
    FieldModel field = FieldModel::Far;
    double sourceDistance = 1.0;
    // Delay and sum by default: its noise gain has the closed form 10 log10(M).
    AmplitudeProfile profile = AmplitudeProfile::Constant;
    std::string module;
    // --scene moving: the talker moves and the localizer steers the beam.
    bool movingTalker = false;
    bool progress = true;
    bool quiet = false;
};

struct PatternOptions {
    std::string output = "beam_pattern.png";
    std::string csv, module;
    std::string type;  // --type: png, svg or pdf where the name does not tell
    ArraySettings array;
    bool frameAuto = false;
    Aim aim;                 // from broadside on the line of a spacing, else a direction or point
    double angleStep = 1.0;  // degrees between the directions of the main cut
    double mapStep = 3.0;    // degrees of the azimuth x elevation map (planar and 3-D arrays)
    // --freqs: the lines of the lower panel and the maps; empty: the defaults.
    std::vector<double> freqsHz;
    bool progress = true;
    bool quiet = false;
};

// --freqs "1000,2000,4000": 1 to kMaxPatternFreqs frequencies in Hz, each
// above 0 and at most half the sample rate. Throws CommandLineError.
inline constexpr int kMaxPatternFreqs = 5;
std::vector<double> parseFrequencyList(const std::string& text, int sampleRate);

// A module file steers the line of a spacing only: a geometry with --module
// is a command line that cannot run.
void refuseModuleWithGeometry(const std::string& module, const std::vector<MicPosition>& positions);

struct LocateOptions {
    std::string input, output, report, plot;
    ArraySettings array;  // numMics and sampleRate come from the input
    int sources = 1;
    double levelShiftDb = 0.0;
    NonFinitePolicy nonfinite = NonFinitePolicy::Stop;
    bool progress = true;
    bool quiet = false;
};

int runCommand(const RunOptions& options);
int locateCommand(const LocateOptions& options);
int demoCommand(const DemoOptions& options);
int patternCommand(const PatternOptions& options);

// "4.0 cm", "1.25 m"
std::string lengthText(double metres);

}  // namespace beamform
