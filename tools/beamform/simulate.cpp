/*
 * Renders a scene to a multichannel audio file, with the true directions and the impulse responses
 * as optional extra files. The command checks its options, reads the scene, prepares the room and
 * the source signals, and opens the outputs before the long computation starts. It then simulates,
 * writes the results, commits the files and prints a summary unless told to be quiet. Errors leave
 * as exceptions, so the command's own return value is 0.
 */
#include "simulate.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_io.h"
#include "commands.h"
#include "errors.h"
#include "file_identity.h"
#include "output_file.h"
#include "progress.h"
#include "simulation.h"

namespace beamform {

namespace {

// write() may take only part of the text, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of 0 counts as a failure, since retrying it could
// loop for ever.
void writeAll(OutputFile& out, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(out.fd(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw UserError("cannot write " + out.name() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(put);
    }
}

// Interleaves the channels in pieces, so that no second copy of the whole signal is needed: 20000
// frames go out as 8192, 8192 and 3616. Every channel must hold at least `frames` samples.
void writeChannels(AudioWriter& w, const std::vector<std::vector<double>>& channels,
                   std::size_t frames) {
    const std::size_t c = channels.size();
    std::vector<double> buf;
    constexpr std::size_t chunk = 8192;
    for (std::size_t a = 0; a < frames; a += chunk) {
        const std::size_t m = std::min(chunk, frames - a);
        buf.resize(m * c);
        // Sample i of channel k goes to i * c + k; with 3 channels, sample 2 of channel 1 lands at
        // 7.
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < c; ++k) buf[i * c + k] = channels[k][a + i];
        w.write(buf.data(), m);
    }
}

// Builds the line piece by piece, with n as the write position. snprintf returns the length it
// wanted to write, so buf must stay larger than the longest line, or the remaining size would wrap
// around.
std::string roomText(const SimulationScene& scene, const RoomSetup& setup) {
    char buf[320];
    if (!setup.room) return "free field";
    const Shoebox& r = *setup.room;
    int n =
        std::snprintf(buf, sizeof buf, "room %g x %g x %g m, ", r.size[0], r.size[1], r.size[2]);
    // A fit exists only for a room given by its rt60, so scene.rt60 may be read here. Otherwise
    // the absorption was given and the decay times are worked out from it.
    if (setup.fit)
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n),
                           "rt60 %.3g s: absorption %.4f (Eyring %.4f, Sabine %.4f)", *scene.rt60,
                           setup.fit->absorption, eyringAbsorption(r.size, *scene.rt60),
                           sabineAbsorption(r.size, *scene.rt60));
    else
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n),
                           "mean absorption %.4f (Eyring rt60 %.3f s, Sabine %.3f s)",
                           r.meanAbsorption(), eyringRt60(r), sabineRt60(r));
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n),
                       ", T20 %.3f s at the array", setup.decayTime);
    // A limit of 100000 or more is as good as none and is not printed. The temporary string lives
    // until the snprintf call has ended, so its c_str() is valid there.
    std::snprintf(
        buf + n, sizeof buf - static_cast<std::size_t>(n), "; responses %.3g s%s",
        setup.responseSeconds,
        setup.maxOrder < 100000 ? (", order " + std::to_string(setup.maxOrder)).c_str() : "");
    return buf;
}

}  // namespace

int simulateCommand(const SimulateOptions& o) {
    Stopwatch clock;
    // What the command line alone shows to be wrong comes first (status 2).
    AudioFormat outFormat, irFormat;
    try {
        outFormat = outputAudioFormat(o.output, "", std::nullopt, SampleFormat::Float);
        if (!o.ir.empty())
            irFormat = outputAudioFormat(o.ir, "", std::nullopt, SampleFormat::Float);
    } catch (const UserError& e) {
        throw CommandLineError(e.what());
    }
    // Has to be set before the first output is opened below.
    setNoClobber(o.noClobber);
    const SimulationScene scene = readScene(o.scene);
    std::vector<NamedFile> inputs;
    // Relies on the scene file being the first entry of scene.inputs.
    for (std::size_t k = 0; k < scene.inputs.size(); ++k)
        inputs.push_back({k == 0 ? "the scene" : "a file of the scene", scene.inputs[k]});
    checkDistinctFiles(inputs, {{"-o", o.output}, {"--truth", o.truth}, {"--ir", o.ir}});
    // Without a source the response file would have 0 channels, and responses.front() below would
    // have no element to refer to.
    if (!o.ir.empty() && scene.sources.empty())
        throw UserError("--ir: " + scene.name + " has no source");

    if (!o.truth.empty()) truthTrack(scene, 0.0);  // refuses what a track cannot hold, early
    const RoomSetup setup = setUpRoom(scene);
    const SourceSignals signals = loadSignals(scene);
    const int fs = scene.sampleRate;
    // 96000 samples at 16000 Hz make 6 s. The length is known only once the signals are loaded, so
    // the real track is built after them.
    const double seconds = static_cast<double>(signals.samples) / fs;
    std::optional<TruthTrack> truth;
    if (!o.truth.empty()) truth = truthTrack(scene, seconds);

    // Outputs before the work, so that one that cannot be written fails first.
    const int mics = scene.array.count();
    AudioWriter out(o.output, outFormat, mics, fs, static_cast<std::int64_t>(signals.samples));
    std::unique_ptr<OutputFile> truthFile;
    if (truth) truthFile = std::make_unique<OutputFile>(o.truth);
    std::unique_ptr<AudioWriter> irFile;
    // One channel for each pair of microphone and source: 8 microphones and 2 sources give 16. The
    // length is not passed, as the responses are computed later.
    if (!o.ir.empty())
        irFile = std::make_unique<AudioWriter>(o.ir, irFormat,
                                               mics * static_cast<int>(scene.sources.size()), fs);

    Progress progress("beamform simulate", 1000, o.progress && stderrIsTerminal());
    // The simulation reports a fraction of the work, which becomes steps out of 1000: 0.25 is step
    // 250.
    const Simulation sim = simulate(scene, setup, signals, [&](double f) {
        progress.update(static_cast<std::size_t>(1000.0 * f));
    });
    progress.finish();

    writeChannels(out, sim.mics, signals.samples);
    std::size_t irLength = 0;
    if (irFile) {
        const auto responses = firstResponses(scene, setup);
        // The first response sets the length written for all of them.
        irLength = responses.front().size();
        writeChannels(*irFile, responses, irLength);
    }
    // Commits start only after the simulation and the responses are finished, so a failure in
    // either leaves every output uncommitted.
    out.commit();
    if (truthFile) {
        writeAll(*truthFile, truthText(*truth));
        truthFile->commit();
    }
    if (irFile) irFile->commit();

    if (!o.quiet) {
        std::printf("%s: %s\n", scene.name.c_str(), roomText(scene, setup).c_str());
        const MicPosition& c = scene.arrayCentre;
        std::printf("array %s, centre at (%g, %g, %g) m", scene.array.describe().c_str(), c.x, c.y,
                    c.z);
        if (scene.rotationDeg != 0.0) std::printf(", turned %g deg", scene.rotationDeg);
        std::printf("\n");
        if (!scene.sources.empty())
            std::printf(
                "%zu source%s, %.1f dBFS active at the microphones; %zu image sources "
                "for the first\n",
                scene.sources.size(), scene.sources.size() == 1 ? "" : "s", sim.sourcePowerDb,
                sim.images);
        for (std::size_t k = 0; k < scene.noises.size(); ++k) {
            const SceneNoise& n = scene.noises[k];
            const char* field = n.field == NoiseField::Spherical     ? "diffuse"
                                : n.field == NoiseField::Cylindrical ? "cylindrical"
                                                                     : "independent";
            // noisePowerDb runs parallel to scene.noises. The SNR is added only for noise that was
            // specified by one.
            std::printf("%s noise %.1f dBFS", field, sim.noisePowerDb[k]);
            if (n.snrDb) std::printf(" (SNR %.1f dB)", *n.snrDb);
            std::printf("\n");
        }
        std::printf("%s: %d channels, %.2f s at %d Hz", o.output.c_str(), mics, seconds, fs);
        if (out.clippedSamples()) std::printf(", %zu samples clipped", out.clippedSamples());
        if (truth)
            std::printf("; %s: %zu direction%s", o.truth.c_str(), truth->times.size(),
                        truth->times.size() == 1 ? "" : "s");
        if (irFile) std::printf("; %s: %zu samples", o.ir.c_str(), irLength);
        // The time the command took, not the length of the audio, which is printed above as
        // seconds.
        std::printf(" (%.2f s)\n", clock.seconds());
    }
    return 0;
}

}  // namespace beamform
