// beamform: beamforms multichannel recordings of a microphone array (a line,
// or any geometry) with the beamforming engine, or through a module file.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "array_geometry.h"
#include "checks.h"
#include "commands.h"
#include "engine/constants.h"
#include "errors.h"
#include "output_file.h"
#include "pattern.h"
#include "plot.h"
#include "simulate.h"

using namespace beamform;

namespace {

// Shortest form of a limit for messages and help: 100.0 shows as 100, 0.01 as 0.01.
std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A decimal number within [lo, hi], with a message that shows the limits as
// typed.
CLI::Validator within(double lo, double hi) {
    // A CLI11 validator returns the error text, and an empty string accepts the value. The text
    // itself is left as typed.
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            double v = 0;
            if (!parseDecimal(text, v)) return text + " is not a decimal number";
            // Written as a negation so that a NaN, for which both comparisons are false, would be
            // refused as well.
            if (!(v >= lo && v <= hi))
                return text + " is outside " + numberText(lo) + " to " + numberText(hi);
            return {};
        },
        numberText(lo) + ".." + numberText(hi));
}

// A whole decimal number within [lo, hi]. The text is handed on in its plain
// form: the parser would otherwise read a leading 0 as octal ("010" as 8).
CLI::Validator wholeWithin(int lo, int hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            int v = 0;
            if (!parseInteger(text, v)) return text + " is not a whole decimal number";
            // Tested before the text is rewritten, so the message shows the number as the user
            // typed it.
            if (v < lo || v > hi)
                return text + " is outside " + std::to_string(lo) + " to " + std::to_string(hi);
            text = std::to_string(v);
            return {};
        },
        std::to_string(lo) + ".." + std::to_string(hi));
}

// Accepts the word auto or a valid length. The word passes unchanged and is told apart later, in
// ArrayOptions::apply; a number is rewritten in its plain form.
const CLI::Validator kFrameLength(
    [](std::string& text) -> std::string {
        if (text == "auto") return {};
        int v = 0;
        if (!parseInteger(text, v)) return "frame length " + text + " is not a whole number";
        if (!isValidFrameLength(v))
            return "frame length " + text + " must be a power of two from 16 to 8192, or auto";
        text = std::to_string(v);
        return {};
    },
    "POW2 16..8192|auto");

// The array of --geometry. A preset is typed on the command line, so its
// faults are the command line's; a file's are the file's, as for a DOA track.
ArrayGeometry geometryFromOption(const std::string& text) {
    try {
        return readGeometry(text);
    } catch (const UserError& e) {
        // The part before the first colon, "circle" for circle:8:0.046. Without a colon substr
        // returns the whole text, which is why the next test asks for a colon too: a file simply
        // named grid is still a file.
        const std::string kind = text.substr(0, text.find(':'));
        // A fault in a preset ends with status 2, one in a geometry file keeps its UserError and
        // ends with status 1.
        if (text.find(':') != std::string::npos &&
            (kind == "line" || kind == "circle" || kind == "grid"))
            throw CommandLineError(e.what());
        throw;
    }
}

// Options that describe the array and the steering filters, shared by run
// and pattern.
struct ArrayOptions {
    // CLI11 writes into these strings during the parse, so the object must stay in place from
    // add() until then. They hold the choices as typed; apply() turns them into settings.
    std::string field = "far", profile = "sinc", frame = "1024", geometry;
    // Kept to ask count() after the parse: several options have defaults, so the value alone does
    // not tell whether the user typed one.
    CLI::Option* distance = nullptr;
    CLI::Option* spacing = nullptr;
    CLI::Option* geometryOption = nullptr;
    // Call before the parse. Numbers go straight into s, so the same ArraySettings must be handed
    // to apply() afterwards.
    void add(CLI::App& app, ArraySettings& s) {
        // No default: a spacing that is not the array's misdirects every
        // filter without a sign in the output.
        spacing = app.add_option("--spacing", s.spacing,
                                 "microphone spacing of a line in metres (or --geometry)")
                      ->check(within(0.0, 100.0));
        geometryOption =
            app.add_option("--geometry", geometry,
                           "the array: a file of x y [z] lines in metres in channel order, or "
                           "line:M:d, circle:M:r, grid:RxC:d (or --spacing)");
        // The parser refuses the two together; that both are missing is found in apply().
        spacing->excludes(geometryOption);
        app.add_option("--frame", frame,
                       "frame length N (FFTs of 2N points), or auto: the default when it holds "
                       "the steering delays, else the shortest that does")
            ->check(kFrameLength)
            ->capture_default_str();
        app.add_option("--field", field, "far: plane waves; near: a point source at --distance")
            ->check(CLI::IsMember({"far", "near"}))
            ->capture_default_str();
        distance = app.add_option("--distance", s.sourceDistance,
                                  "near field: source distance from microphone 0 in metres")
                       ->check(within(0.01, 3.0))
                       ->capture_default_str();
        app.add_option("--profile", profile,
                       "sinc: sinc amplitude over frequency; constant: delay and sum")
            ->check(CLI::IsMember({"sinc", "constant"}))
            ->capture_default_str();
        app.add_option("--delta-doa", s.deltaDoa, "Delta DOA of the sinc profile in degrees")
            ->check(within(0.1, 90.0))
            ->capture_default_str();
    }
    // Goes by the option being typed, not by its text, so an empty --geometry still counts as
    // given and is read.
    bool hasGeometry() const { return geometryOption->count() > 0; }
    // Reads the geometry, if any. Returns whether the frame length is to be
    // chosen (--frame auto).
    bool apply(ArraySettings& s) const {
        // Together with the exclusion in add(), this leaves exactly one description of the array
        // from here on.
        if (spacing->count() == 0 && geometryOption->count() == 0)
            throw CommandLineError("the array is required: --spacing D for a line, or --geometry");
        if (hasGeometry()) {
            ArrayGeometry g = geometryFromOption(geometry);
            // The count is taken from s.positions, since g.positions has been moved from. It
            // replaces whatever numMics held before.
            s.positions = std::move(g.positions);
            s.geometry = g.name;
            s.numMics = static_cast<int>(s.positions.size());
        }
        s.field = field == "near" ? FieldModel::Near : FieldModel::Far;
        s.profile = profile == "constant" ? AmplitudeProfile::Constant : AmplitudeProfile::Sinc;
        // The distance has a default, so its value proves nothing; what matters is that the option
        // was typed.
        if (distance->count() > 0 && s.field != FieldModel::Near)
            throw CommandLineError("--distance applies only with --field near");
        // Leaves s.frameLength at what it was; the caller has to act on the returned true.
        if (frame == "auto") return true;
        parseInteger(frame, s.frameLength);  // checked by kFrameLength
        return false;
    }
};

// The steering options of run and pattern: --doa (from broadside on a line of
// a spacing, azimuth[,elevation] on a geometry) and --source-at (a point,
// near field). Both absent: broadside, or azimuth 90 on a geometry.
struct AimOptions {
    // Holds the direction or point as text. It is parsed in resolve(), because its meaning depends
    // on the geometry and the field, which are known after the whole command line has been read.
    std::string doa, sourceAt;
    CLI::Option* doaOption = nullptr;
    CLI::Option* sourceAtOption = nullptr;
    // The help text comes from the caller, as run also takes auto and pattern does not offer it.
    void add(CLI::App& app, const std::string& doaHelp) {
        doaOption = app.add_option("--doa", doa, doaHelp);
        sourceAtOption = app.add_option(
            "--source-at", sourceAt,
            "near field: the source point X,Y,Z in metres, in the array's axes (instead of "
            "--doa and --distance)");
        sourceAtOption->excludes(doaOption);
    }
    // Tells a typed direction from the default one, which resolve() supplies by itself.
    bool given() const { return doaOption->count() > 0 || sourceAtOption->count() > 0; }
    // Needs ArrayOptions::apply to have run on s, since it reads s.field. A point goes first, then
    // the default direction, then the text of --doa.
    Aim resolve(const ArrayOptions& array, const ArraySettings& s) const {
        if (sourceAtOption->count() > 0) {
            if (s.field != FieldModel::Near)
                throw CommandLineError("--source-at applies only with --field near");
            // The point already fixes how far away the source is, so a distance beside it would
            // contradict it or be ignored.
            if (array.distance->count() > 0)
                throw CommandLineError("--source-at places the source; --distance does not apply");
            try {
                return Aim::at(parsePointText(sourceAt));
            } catch (const UserError& e) {
                // A point that does not parse was typed on the command line, so it ends with
                // status 2 instead of 1.
                throw CommandLineError(e.what());
            }
        }
        // Both are the same direction for a line on the x axis: azimuth 90 is its broadside.
        if (doaOption->count() == 0)
            return array.hasGeometry() ? Aim::direction(90.0, 0.0) : Aim::linear(0.0);
        try {
            // The flag picks the notation: with --spacing the text is one angle from broadside,
            // with --geometry an azimuth and perhaps an elevation.
            return parseAimText(doa, array.hasGeometry());
        } catch (const UserError& e) {
            throw CommandLineError(e.what());
        }
    }
};

// One line, whatever CLI11 or the command reports: line breaks and tabs
// become blanks, other control characters (a value or a file name may hold
// any byte) are shown as \xNN.
std::string oneLine(const std::string& text) {
    std::string s;
    for (const char c : text) {
        // As unsigned, bytes from 0x80 up, such as those of UTF-8 names, go through unchanged. As
        // negative chars they would compare below 0x20 and be escaped.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\r' || c == '\t') {
            s.push_back(' ');
        } else if (u < 0x20 || u == 0x7f) {
            // An escape takes four characters and the closing zero, so 8 bytes are enough: an
            // escape byte shows as \x1b.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            s += buf;
        } else {
            s.push_back(c);
        }
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Shown when the command is missing or unknown. Keep it in step with the test of known names in
// main() and with the subcommands added there.
constexpr const char* kCommands = "commands: run, locate, demo, pattern, simulate";

// Returns the status as well as printing, so that main() can end with "return
// commandLineError(...)".
int commandLineError(const std::string& message) {
    std::fprintf(stderr, "beamform: %s\n", oneLine(message).c_str());
    return 2;
}

// Something typed as an option rather than a value: "-x", "--xy", but not
// "-30" or "-.5".
bool looksLikeOption(const std::string& a) {
    // A lone "-" is a value too, as it names a standard stream; hence the test for more than one
    // character.
    return a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9') && a[1] != '.';
}

// What the parser could not place, in the order typed, named the way a user
// would look it up.
std::string extrasMessage(const CLI::App& app) {
    // Leftovers may sit with the top-level app or with the subcommand that was parsed, so both are
    // gathered. The subcommand also decides which help the message points to.
    std::vector<std::string> extras = app.remaining_for_passthrough();
    std::string where;
    for (const CLI::App* sub : app.get_subcommands()) {
        const std::vector<std::string> more = sub->remaining_for_passthrough();
        extras.insert(extras.end(), more.begin(), more.end());
        where = sub->get_name();
    }
    const std::string help = where.empty() ? "beamform --help" : "beamform " + where + " --help";
    // An unknown option is named ahead of stray words, wherever it stands: a value typed after it
    // is left over as well, and naming that would mislead. For --foo=3 the part from the equals
    // sign on is cut, leaving --foo.
    for (const std::string& a : extras)
        if (looksLikeOption(a))
            return "unknown option " + printableExcerpt(a.substr(0, a.find('='))) + " (" + help +
                   " lists the options)";
    // Without an option among them, the first leftover word is the one reported.
    if (!extras.empty()) return "unexpected argument '" + printableExcerpt(extras.front()) + "'";
    return "unexpected arguments";
}

const char* const kRunFooter =
    "With --spacing (a line), directions are degrees from broadside, -90 to 90: 0 is broadside\n"
    "(the wave reaches every microphone at once); a positive angle is one from which\n"
    "microphone 0 (channel 0) hears the wave first; -90 and 90 are the two ends of the array.\n"
    "With --geometry, a direction is an azimuth, 0 to 360 degrees in the x-y plane from +x\n"
    "towards +y, and an elevation above that plane, -90 to 90 (--doa AZ[,EL]); a line on the\n"
    "x axis has broadside at azimuth 90.\n"
    "\n"
    "Examples: a 3 cm line, talker at -30 degrees, with a per-frame report:\n"
    "  beamform run meeting.wav -o beam.wav --spacing 0.03 --doa -30 --report meeting.csv\n"
    "an 8-microphone circle of radius 4.6 cm, talker at azimuth 135:\n"
    "  beamform run room.wav -o beam.wav --geometry circle:8:0.046 --doa 135\n";

}  // namespace

int main(int argc, char** argv) {
    // Comes before the command line is looked at, and so before a command can create an output.
    installCleanupHandlers();
    // The command comes first; say so in the words a user typed.
    if (argc < 2) return commandLineError(std::string("a command is required; ") + kCommands);
    {
        const std::string first = argv[1];
        // Tested by hand ahead of the parser to give a plainer message. A new subcommand must be
        // added here too, or it is refused before CLI11 sees it.
        const bool known =
            first == "run" || first == "locate" || first == "demo" || first == "pattern" ||
            first == "simulate";
        // These need no command; the parser answers them by throwing, which is caught around
        // app.parse.
        const bool topLevel = first == "--help" || first == "-h" || first == "--version";
        if (!known && !topLevel) {
            if (looksLikeOption(first))
                return commandLineError("unknown option " + printableExcerpt(first) +
                                        " before the command; " + kCommands);
            return commandLineError("unknown command '" + printableExcerpt(first) + "'; " +
                                    kCommands);
        }
    }

    CLI::App app{"beamform: steer a microphone array"};
    // Exactly one command per call, which is what lets the dispatch at the end test them one after
    // another.
    app.require_subcommand(1);
    app.set_version_flag("--version", "beamform 1.0");

    // The options below are bound to these variables by reference, so they must live until the
    // parse is done. Choices typed as words land in strings and are turned into enums afterwards.
    RunOptions run;
    ArrayOptions runArray;
    std::string runFormat, runNonfinite = "stop";
    CLI::App* runCmd =
        app.add_subcommand("run", "beamform a multichannel recording (one channel per microphone)");
    runCmd->footer(kRunFooter);
    runCmd->add_option("input", run.input, "WAV, FLAC, ... with 1 to 500 channels")->required();
    runCmd
        ->add_option("-o,--output", run.output,
                     "output audio file (mono, the input's sample rate); its extension picks the "
                     "container; - for standard output")
        ->required();
    runCmd->add_option(
        "--type", run.type,
        "container where the output's name does not tell (-o -): " + audioTypeList());
    // Array options go directly into run.array; the frame, field and profile words wait in
    // runArray for apply().
    runArray.add(*runCmd, run.array);
    AimOptions runAim;
    runAim.add(*runCmd,
               "fixed direction in degrees: with --spacing -90 to 90 (0: broadside; positive: "
               "microphone 0 hears first); with --geometry AZ[,EL], azimuth 0 to 360, elevation "
               "-90 to 90; or auto: steered to the talkers the localizer finds (--sources, "
               "--source)");
    auto* trackOpt = runCmd->add_option(
        "--doa-track", run.doaTrack,
        "file of time-stamped directions: time_s doa1 [doa2 [doa3 [doa4]]] (with --geometry: "
        "azimuths, each with its elevation for planar and 3-D arrays)");
    // --doa and --source-at already exclude each other, so with these two lines at most one of the
    // three ways to aim can be typed.
    runAim.doaOption->excludes(trackOpt);
    runAim.sourceAtOption->excludes(trackOpt);
    // The pointer is kept because --source has a default: after the parse, count() shows whether
    // it was typed where it has no meaning.
    auto* runSourceOpt =
        runCmd->add_option("--source", run.source,
                           "which source of the DOA track (or of --doa auto) to follow")
            ->check(wholeWithin(1, 4))
            ->capture_default_str();
    auto* runSourcesOpt =
        runCmd->add_option("--sources", run.sources, "--doa auto: sources to follow, 1 to 4")
            ->check(wholeWithin(1, 4))
            ->capture_default_str();
    std::string structure = "parallel";
    runCmd
        ->add_option("--input-structure", structure,
                     "parallel: one input pin per microphone; serial: all microphones in one pin")
        ->check(CLI::IsMember({"parallel", "serial"}))
        ->capture_default_str();
    // No default is shown or set. An empty runFormat is the sign for "as the input", and is
    // handled apart when the options are turned into settings.
    runCmd
        ->add_option(
            "--format", runFormat,
            "output sample format: pcm16, pcm24, pcm32, float, double (default: as the input)")
        ->check(CLI::IsMember({"pcm16", "pcm24", "pcm32", "float", "double"}));
    runCmd
        ->add_option("--nonfinite", runNonfinite,
                     "input samples that are NaN or infinite: stop (nothing is written) or zero "
                     "(set to 0, counted in the summary)")
        ->check(CLI::IsMember({"stop", "zero"}))
        ->capture_default_str();
    runCmd->add_option("--report", run.report, "per-frame CSV: time, activity, SNR, DOA");
    runCmd->add_option("--summary", run.summary,
                       "JSON file of the configuration used and the run's figures");
    runCmd->add_flag("--align", run.align, "remove the latency of N + N/2 samples");
    // The validator's limits bound the factor this becomes: 60 dB is a thousandfold in amplitude,
    // -60 dB a thousandth.
    runCmd
        ->add_option("--level-shift", run.levelShiftDb,
                     "dB added to the level the activity detector sees (output unchanged); "
                     "negative for noisy recordings, positive for very quiet ones")
        ->check(within(-60.0, 60.0))
        ->capture_default_str();
    runCmd->add_option("--module", run.module,
                       "run through this module file instead of the built-in engine");
    // The flag is the opposite of run.progress, so it goes into a variable of its own and is
    // combined with --quiet after the parse.
    bool runNoProgress = false;
    runCmd->add_flag("--no-progress", runNoProgress, "no progress line on the terminal");
    runCmd->add_flag("-q,--quiet", run.quiet, "print nothing but errors");
    bool runNoClobber = false;
    runCmd->add_flag("-n,--no-clobber", runNoClobber, "never replace an existing output file");

    // The demo does not use ArrayOptions: it needs no array from the user, and its ranges are
    // narrower, 2 to 64 microphones and 0.005 to 0.2 m.
    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "synthesise a scene, beamform it, report SNR gain, write WAV and PNG");
    demoCmd->add_option("-o,--out", demo.outDir, "output folder")->capture_default_str();
    auto* demoMics = demoCmd->add_option("--mics", demo.numMics, "microphones of the linear array")
                         ->check(wholeWithin(2, 64))
                         ->capture_default_str();
    // The demo's scene is its own, so its array keeps a default.
    auto* demoSpacing =
        demoCmd->add_option("--spacing", demo.spacing, "microphone spacing in metres")
            ->check(within(0.005, 0.2))
            ->capture_default_str();
    std::string demoGeometry;
    auto* demoGeometryOpt = demoCmd->add_option(
        "--geometry", demoGeometry,
        "the array instead of the line (2 to 64 microphones): a file of x y [z] lines in metres, "
        "or line:M:d, circle:M:r, grid:RxC:d; talker at azimuth 110, interferer at 40");
    // A geometry brings its own number of microphones and positions, so neither --mics nor
    // --spacing may stand beside it.
    demoMics->excludes(demoGeometryOpt);
    demoSpacing->excludes(demoGeometryOpt);
    std::string demoField = "far";
    demoCmd
        ->add_option("--field", demoField,
                     "far: plane waves; near: talker and interferer are point sources at "
                     "--distance from microphone 0")
        ->check(CLI::IsMember({"far", "near"}))
        ->capture_default_str();
    auto* demoDistance =
        demoCmd
            ->add_option("--distance", demo.sourceDistance,
                         "near field: the sources' distance from microphone 0 in metres")
            ->check(within(0.01, 3.0))
            ->capture_default_str();
    // The demo starts from delay and sum, while the commands that share ArrayOptions start from
    // sinc.
    std::string demoProfile = "constant";
    demoCmd
        ->add_option("--profile", demoProfile,
                     "constant: delay and sum; sinc: sinc amplitude over frequency")
        ->check(CLI::IsMember({"sinc", "constant"}))
        ->capture_default_str();
    std::string demoScene = "static";
    demoCmd
        ->add_option("--scene", demoScene,
                     "static: talker, interferer and noise; moving: a talker moving from -40 to "
                     "+40 deg in noise, beamformed fixed, by the localizer and by the truth "
                     "(moving_* files)")
        ->check(CLI::IsMember({"static", "moving"}))
        ->capture_default_str();
    demoCmd->add_option("--module", demo.module,
                        "run through this module file instead of the built-in engine");
    bool demoNoProgress = false;
    demoCmd->add_flag("--no-progress", demoNoProgress, "no progress line on the terminal");
    demoCmd->add_flag("-q,--quiet", demo.quiet, "print nothing but errors");
    bool demoNoClobber = false;
    demoCmd->add_flag("-n,--no-clobber", demoNoClobber, "never replace an existing output file");

    PatternOptions pat;
    ArrayOptions patArray;
    CLI::App* patCmd =
        app.add_subcommand("pattern", "measure and plot the beam pattern for given array settings");
    patCmd
        ->add_option("-o,--output", pat.output,
                     "plot file: .png, .svg or .pdf; - for standard output")
        ->capture_default_str();
    patCmd->add_option("--type", pat.type, "png, svg or pdf where the name does not tell (-o -)");
    // Counts the microphones of a line. A geometry's count comes from its positions, in apply(),
    // hence the exclusion a few lines on.
    auto* patMics = patCmd
                        ->add_option("--mics", pat.array.numMics,
                                     "number of microphones of the line of --spacing")
                        ->check(wholeWithin(1, 500))
                        ->capture_default_str();
    // There is no recording here to take the rate from. It must be known before the frequency list
    // is parsed, which is checked against it.
    patCmd->add_option("--rate", pat.array.sampleRate, "sample rate in Hz")
        ->check(wholeWithin(1000, 768000))
        ->capture_default_str();
    patArray.add(*patCmd, pat.array);
    patMics->excludes(patArray.geometryOption);
    AimOptions patAim;
    patAim.add(*patCmd,
               "steering direction in degrees: with --spacing -90 to 90 from broadside (default "
               "0); with --geometry AZ[,EL], azimuth 0 to 360, elevation -90 to 90 (default 90,0)");
    patCmd
        ->add_option("--step", pat.angleStep,
                     "degrees between test directions: from -90 to 90 on the line of --spacing, "
                     "azimuths 0 to 360 at the steered elevation on a geometry")
        ->check(within(0.1, 10.0))
        ->capture_default_str();
    // Kept as text until the parse is over: reading it takes the sample rate, and --rate may be
    // typed after --freqs.
    std::string patFreqs;
    patCmd->add_option("--freqs", patFreqs,
                       "frequencies in Hz, as 1000,2000,4000 (1 to 5): the lines of the lower "
                       "panel (default 500 to 6000) and the azimuth x elevation maps of planar "
                       "and 3-D arrays (default 1000,2000,4000)");
    // Whether a map is drawn depends on the array, known only after apply(); the pointer lets the
    // dispatch refuse a step that would have no effect.
    auto* patMapStep =
        patCmd
            ->add_option("--map-step", pat.mapStep,
                         "degrees of the azimuth x elevation map's grid (planar and 3-D arrays)")
            ->check(within(1.0, 15.0))
            ->capture_default_str();
    patCmd->add_option("--csv", pat.csv,
                       "also write direction, elevation, frequency, response as CSV");
    patCmd->add_option("--module", pat.module,
                       "run through this module file instead of the built-in engine");
    bool patNoProgress = false;
    patCmd->add_flag("--no-progress", patNoProgress, "no progress line on the terminal");
    patCmd->add_flag("-q,--quiet", pat.quiet, "print nothing but errors");
    bool patNoClobber = false;
    patCmd->add_flag("-n,--no-clobber", patNoClobber, "never replace an existing output file");

    LocateOptions loc;
    // The array options are those of run and pattern, but there is no AimOptions: directions are
    // what this command produces.
    ArrayOptions locArray;
    std::string locNonfinite = "stop";
    CLI::App* locCmd = app.add_subcommand(
        "locate", "find the talkers of a multichannel recording and write their DOA track");
    locCmd->footer(
        "The track file is the one run --doa-track reads: directions from broadside with\n"
        "--spacing, azimuths with --geometry (and elevations for planar and 3-D arrays).\n"
        "\n"
        "Example: two talkers around an 8-microphone circle, with a picture of the map:\n"
        "  beamform locate room.wav -o talkers.txt --geometry circle:8:0.046 --sources 2 "
        "--plot map.png\n");
    locCmd->add_option("input", loc.input, "WAV, FLAC, ... with 2 to 500 channels")->required();
    locCmd->add_option("-o,--output", loc.output, "the DOA track to write")->required();
    locArray.add(*locCmd, loc.array);
    locCmd->add_option("--sources", loc.sources, "sources to follow, 1 to 4")
        ->check(wholeWithin(1, 4))
        ->capture_default_str();
    locCmd->add_option("--report", loc.report,
                       "per-frame CSV: activity, each source's track, the frame's peaks");
    locCmd->add_option("--plot", loc.plot,
                       "the map over time and direction with the tracks: .png, .svg or .pdf");
    locCmd
        ->add_option("--level-shift", loc.levelShiftDb,
                     "dB added to the level the activity detector sees")
        ->check(within(-60.0, 60.0))
        ->capture_default_str();
    locCmd
        ->add_option("--nonfinite", locNonfinite,
                     "input samples that are NaN or infinite: stop, or zero (set to 0)")
        ->check(CLI::IsMember({"stop", "zero"}))
        ->capture_default_str();
    bool locNoProgress = false;
    locCmd->add_flag("--no-progress", locNoProgress, "no progress line on the terminal");
    locCmd->add_flag("-q,--quiet", loc.quiet, "print nothing but errors");
    bool locNoClobber = false;
    locCmd->add_flag("-n,--no-clobber", locNoClobber, "never replace an existing output file");

    SimulateOptions sim;
    CLI::App* simCmd = app.add_subcommand(
        "simulate", "render a scene file (room, array, sources, noise) to microphone signals");
    simCmd->footer("The scene file's format: docs/simulate.md.");
    simCmd->add_option("scene", sim.scene, "scene file")->required();
    simCmd->add_option("-o,--output", sim.output, "microphone signals, one channel per microphone")
        ->required();
    simCmd->add_option("--truth", sim.truth,
                       "the sources' directions from the array centre, as a --doa-track file");
    simCmd->add_option("--ir", sim.ir,
                       "impulse responses from each source's first position, channel "
                       "source * M + microphone");
    bool simNoProgress = false;
    simCmd->add_flag("--no-progress", simNoProgress, "no progress line on the terminal");
    simCmd->add_flag("-q,--quiet", sim.quiet, "print nothing but errors");
    // Stored in the options themselves, unlike the other commands' flags, which are gathered for
    // setNoClobber after the parse.
    simCmd->add_flag("-n,--no-clobber", sim.noClobber, "never replace an existing output file");

    try {
        // Fills the variables bound above or throws. Help, version and leftover arguments have
        // exception classes derived from ParseError, so their handlers must stand ahead of its
        // own; otherwise --help would end as an error with status 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Prints the help and gives status 0, as asking for it is not a failure.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError&) {
        // Replaces the parser's own wording by one that names the first unknown option or word.
        return commandLineError(extrasMessage(app));
    } catch (const CLI::ParseError& e) {
        return commandLineError(e.what());
    }

    // What the command line alone shows to be wrong with the outputs' types.
    try {
        // Called for the exception alone and its result dropped: a type that does not fit the
        // output's name is reported here with status 2, before the recording is opened. An App
        // tests true when its subcommand was typed.
        if (*runCmd)
            outputAudioFormat(
                run.output, run.type,
                runFormat.empty() ? std::nullopt : std::optional(parseSampleFormat(runFormat)),
                SampleFormat::Float);
        if (*patCmd) plotTypeFor(pat.output, pat.type);
    } catch (const UserError& e) {
        return commandLineError(e.what());
    }
    // Has to be set before a command starts, since the commands make their output files
    // themselves. The flags of commands that were not typed are false anyway.
    setNoClobber((*runCmd && runNoClobber) || (*demoCmd && demoNoClobber) ||
                 (*patCmd && patNoClobber) || (*locCmd && locNoClobber));

    // Exit status: 2 for a command line that cannot be run as given, 1 for
    // everything else a user can act on, 3 for a fault of the tool itself.
    try {
        if (*runCmd) {
            // Must come before the aim is resolved, which reads the field that apply() sets.
            run.frameAuto = runArray.apply(run.array);
            // The word replaces a direction. It is caught here, so that resolve() is not asked to
            // parse it as an angle.
            run.autoDoa = runAim.doa == "auto";
            // The option's default of its own is harmless; only a typed --sources without --doa
            // auto is refused.
            if (runSourcesOpt->count() > 0 && !run.autoDoa)
                throw CommandLineError("--sources applies only with --doa auto");
            // Choosing a source makes sense where there are several to choose from: in a track
            // file or among the localizer's.
            if (runSourceOpt->count() > 0 && !run.autoDoa && run.doaTrack.empty())
                throw CommandLineError("--source applies only with --doa-track or --doa auto");
            // Both numbers have passed 1 to 4 separately; this refuses --source 3 of --sources 2,
            // a source that would not be followed.
            if (run.autoDoa && run.source > run.sources)
                throw CommandLineError("--source " + std::to_string(run.source) +
                                       " of --sources " + std::to_string(run.sources));
            // With a track file and no direction typed, run.aim keeps its initial value. With
            // neither, resolve() is still called, for its default of broadside or azimuth 90.
            if (!run.autoDoa && (runAim.given() || run.doaTrack.empty()))
                run.aim = runAim.resolve(runArray, run.array);
            run.array.serial = structure == "serial";
            if (!runFormat.empty()) run.format = parseSampleFormat(runFormat);
            run.nonfinite = runNonfinite == "zero" ? NonFinitePolicy::Zero : NonFinitePolicy::Stop;
            // Quiet wins: it turns the progress line off even without --no-progress.
            run.progress = !runNoProgress && !run.quiet;
            return runCommand(run);
        }
        if (*demoCmd) {
            demo.field = demoField == "near" ? FieldModel::Near : FieldModel::Far;
            if (demoDistance->count() > 0 && demo.field != FieldModel::Near)
                throw CommandLineError("--distance applies only with --field near");
            if (demoGeometryOpt->count() > 0) {
                ArrayGeometry g = geometryFromOption(demoGeometry);
                // The same limits as --mics, which the validator there cannot apply to a geometry.
                // The count is read before the positions are moved out.
                if (g.count() < 2 || g.count() > 64)
                    throw CommandLineError("--geometry " + printableExcerpt(demoGeometry) + ": " +
                                           std::to_string(g.count()) +
                                           " microphones; the demo takes 2 to 64");
                demo.positions = std::move(g.positions);
                // Moving the positions out leaves g.name untouched, so it can still be read.
                demo.geometry = g.name;
            }
            demo.movingTalker = demoScene == "moving";
            demo.progress = !demoNoProgress && !demo.quiet;
            demo.profile =
                demoProfile == "sinc" ? AmplitudeProfile::Sinc : AmplitudeProfile::Constant;
            return demoCommand(demo);
        }
        if (*patCmd) {
            // As for run, apply() comes first: it sets the field for the aim and the positions
            // that mapsElevation looks at.
            pat.frameAuto = patArray.apply(pat.array);
            pat.aim = patAim.resolve(patArray, pat.array);
            // Without --freqs the list is left as PatternOptions set it up.
            if (!patFreqs.empty()) pat.freqsHz = parseFrequencyList(patFreqs, pat.array.sampleRate);
            // Tested by count(), as the step has a default that is fine for arrays without a map.
            if (patMapStep->count() > 0 && !mapsElevation(pat.array))
                throw CommandLineError(
                    "--map-step applies to planar and 3-D arrays (--geometry), "
                    "whose patterns add a map over azimuth and elevation");
            pat.progress = !patNoProgress && !pat.quiet;
            return patternCommand(pat);
        }
        if (*locCmd) {
            locArray.apply(loc.array);  // --frame auto: the default length
            loc.nonfinite = locNonfinite == "zero" ? NonFinitePolicy::Zero : NonFinitePolicy::Stop;
            loc.progress = !locNoProgress && !loc.quiet;
            return locateCommand(loc);
        }
        if (*simCmd) {
            // No settings remain to be translated: the scene file describes the array, and the
            // paths went straight into sim.
            sim.progress = !simNoProgress && !sim.quiet;
            return simulateCommand(sim);
        }
    } catch (const CommandLineError& e) {
        return commandLineError(e.what());
    } catch (const UserError& e) {
        // This handler and the one above stand ahead of std::exception, from which UserError
        // derives through runtime_error. In the reverse order a bad input file would be called an
        // internal error and end with status 3.
        std::fprintf(stderr, "beamform: %s\n", oneLine(e.what()).c_str());
        return 1;
    } catch (const std::exception& e) {
        // What arrives here is no UserError, for example the runtime_error the FFT convolution
        // throws on a bad status.
        std::fprintf(stderr, "beamform: internal error: %s\n", oneLine(e.what()).c_str());
        return 3;
    }
    // A successful parse has one of the five commands set, so one of the branches has returned
    // before this.
    return 0;
}
