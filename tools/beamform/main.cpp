// beamform: beamforms multichannel recordings of a linear microphone array
// with the beamforming engine, or through a module file like any host loads it.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "errors.h"
#include "output_file.h"
#include "plot.h"

using namespace beamform;

namespace {

bool isPowerOfTwo(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

const CLI::Validator kFrameLength(
    [](std::string& text) -> std::string {
        int v = 0;
        try {
            std::size_t used = 0;
            v = std::stoi(text, &used);
            if (used != text.size()) return "frame length " + text + " is not a whole number";
        } catch (const std::exception&) {
            return "frame length " + text + " is not a whole number";
        }
        if (v < 16 || v > 8192 || !isPowerOfTwo(v))
            return "frame length " + text + " must be a power of two from 16 to 8192";
        return {};
    },
    "POW2 16..8192");

std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A number within [lo, hi], with a message that shows the limits as typed.
CLI::Validator within(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            double v = 0;
            try {
                std::size_t used = 0;
                v = std::stod(text, &used);
                if (used != text.size()) return text + " is not a number";
            } catch (const std::exception&) {
                return text + " is not a number";
            }
            if (!(v >= lo && v <= hi))
                return text + " is outside " + numberText(lo) + " to " + numberText(hi);
            return {};
        },
        numberText(lo) + ".." + numberText(hi));
}

// Options that describe the array and the steering filters, shared by run
// and pattern.
struct ArrayOptions {
    std::string field = "far", profile = "sinc";
    CLI::Option* distance = nullptr;
    void add(CLI::App& app, ArraySettings& s) {
        app.add_option("--spacing", s.spacing, "microphone spacing in metres")
            ->check(within(0.0, 100.0))
            ->capture_default_str();
        app.add_option("--frame", s.frameLength, "frame length N (FFTs of 2N points)")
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
    void apply(ArraySettings& s) const {
        s.field = field == "near" ? FieldModel::Near : FieldModel::Far;
        s.profile = profile == "constant" ? AmplitudeProfile::Constant : AmplitudeProfile::Sinc;
        if (distance->count() > 0 && s.field != FieldModel::Near)
            throw UserError("--distance applies only with --field near");
    }
};

// One line, whatever CLI11 or the command reports.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    installCleanupHandlers();
    CLI::App app{"beamform: steer a linear microphone array"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "beamform 1.0");

    RunOptions run;
    ArrayOptions runArray;
    std::string runFormat;
    CLI::App* runCmd =
        app.add_subcommand("run", "beamform a multichannel recording (one channel per microphone)");
    runCmd->add_option("input", run.input, "WAV, FLAC, ... with 1 to 500 channels")->required();
    runCmd
        ->add_option("-o,--output", run.output,
                     "output audio file (mono, the input's sample rate); its extension picks the "
                     "container; - for standard output")
        ->required();
    runCmd->add_option(
        "--type", run.type,
        "container where the output's name does not tell (-o -): " + audioTypeList());
    runArray.add(*runCmd, run.array);
    auto* doaOpt = runCmd->add_option("--doa", run.doaDeg, "fixed direction of arrival in degrees")
                       ->check(within(-90.0, 90.0));
    auto* trackOpt =
        runCmd->add_option("--doa-track", run.doaTrack,
                           "file of time-stamped directions: time_s doa1 [doa2 [doa3 [doa4]]]");
    doaOpt->excludes(trackOpt);
    runCmd->add_option("--source", run.source, "which source of the DOA track to follow")
        ->check(within(1, 4))
        ->capture_default_str();
    std::string structure = "parallel";
    runCmd
        ->add_option("--input-structure", structure,
                     "parallel: one input pin per microphone; serial: all microphones in one pin")
        ->check(CLI::IsMember({"parallel", "serial"}))
        ->capture_default_str();
    runCmd
        ->add_option(
            "--format", runFormat,
            "output sample format: pcm16, pcm24, pcm32, float, double (default: as the input)")
        ->check(CLI::IsMember({"pcm16", "pcm24", "pcm32", "float", "double"}));
    runCmd->add_option("--report", run.report, "per-frame CSV: time, activity, SNR, DOA");
    runCmd->add_flag("--align", run.align, "remove the latency of N + N/2 samples");
    runCmd
        ->add_option("--level-shift", run.levelShiftDb,
                     "dB added to the level the activity detector sees (output unchanged); "
                     "negative for noisy recordings, positive for very quiet ones")
        ->check(within(-60.0, 60.0))
        ->capture_default_str();
    runCmd->add_option("--module", run.module,
                       "run through this module file instead of the built-in engine");
    bool runNoProgress = false;
    runCmd->add_flag("--no-progress", runNoProgress, "no progress line on the terminal");
    runCmd->add_flag("-q,--quiet", run.quiet, "print nothing but errors");
    bool runNoClobber = false;
    runCmd->add_flag("-n,--no-clobber", runNoClobber, "never replace an existing output file");

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "synthesise a scene, beamform it, report SNR gain, write WAV and PNG");
    demoCmd->add_option("--out", demo.outDir, "output folder")->capture_default_str();
    demoCmd->add_option("--mics", demo.numMics, "microphones of the linear array")
        ->check(within(2, 64))
        ->capture_default_str();
    demoCmd->add_option("--spacing", demo.spacing, "microphone spacing in metres")
        ->check(within(0.005, 0.2))
        ->capture_default_str();
    std::string demoProfile = "constant";
    demoCmd
        ->add_option("--profile", demoProfile,
                     "constant: delay and sum; sinc: sinc amplitude over frequency")
        ->check(CLI::IsMember({"sinc", "constant"}))
        ->capture_default_str();
    demoCmd->add_option("--module", demo.module,
                        "run through this module file instead of the built-in engine");
    bool demoNoProgress = false;
    demoCmd->add_flag("--no-progress", demoNoProgress, "no progress line on the terminal");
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
    patCmd->add_option("--mics", pat.array.numMics, "number of microphones")
        ->check(within(1, 500))
        ->capture_default_str();
    patCmd->add_option("--rate", pat.array.sampleRate, "sample rate in Hz")
        ->check(within(1000, 768000))
        ->capture_default_str();
    patArray.add(*patCmd, pat.array);
    patCmd->add_option("--doa", pat.doaDeg, "steering direction in degrees")
        ->check(within(-90.0, 90.0))
        ->capture_default_str();
    patCmd->add_option("--step", pat.angleStep, "angle step in degrees")
        ->check(within(0.1, 10.0))
        ->capture_default_str();
    patCmd->add_option("--csv", pat.csv, "also write angle, frequency, response as CSV");
    patCmd->add_option("--module", pat.module,
                       "run through this module file instead of the built-in engine");
    bool patNoProgress = false;
    patCmd->add_flag("--no-progress", patNoProgress, "no progress line on the terminal");
    bool patNoClobber = false;
    patCmd->add_flag("-n,--no-clobber", patNoClobber, "never replace an existing output file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "beamform: %s\n", oneLine(e.what()).c_str());
        return 2;
    }

    // What the command line alone shows to be wrong with the outputs' types.
    try {
        if (*runCmd)
            outputAudioFormat(
                run.output, run.type,
                runFormat.empty() ? std::nullopt : std::optional(parseSampleFormat(runFormat)),
                SampleFormat::Float);
        if (*patCmd) plotTypeFor(pat.output, pat.type);
    } catch (const UserError& e) {
        std::fprintf(stderr, "beamform: %s\n", oneLine(e.what()).c_str());
        return 2;
    }
    setNoClobber((*runCmd && runNoClobber) || (*demoCmd && demoNoClobber) ||
                 (*patCmd && patNoClobber));

    try {
        if (*runCmd) {
            runArray.apply(run.array);
            run.array.serial = structure == "serial";
            if (!runFormat.empty()) run.format = parseSampleFormat(runFormat);
            run.progress = !runNoProgress && !run.quiet;
            return runCommand(run);
        }
        if (*demoCmd) {
            demo.progress = !demoNoProgress;
            demo.profile =
                demoProfile == "sinc" ? AmplitudeProfile::Sinc : AmplitudeProfile::Constant;
            return demoCommand(demo);
        }
        if (*patCmd) {
            patArray.apply(pat.array);
            pat.progress = !patNoProgress;
            return patternCommand(pat);
        }
    } catch (const UserError& e) {
        std::fprintf(stderr, "beamform: %s\n", oneLine(e.what()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "beamform: internal error: %s\n", oneLine(e.what()).c_str());
        return 3;
    }
    return 0;
}
