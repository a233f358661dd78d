// beamform run: a multichannel recording through the beamformer, frame by frame.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "array_geometry.h"
#include "checks.h"
#include "commands.h"
#include "doa_track.h"
#include "errors.h"
#include "file_identity.h"
#include "frame_input.h"
#include "output_file.h"
#include "progress.h"
#include "summary.h"
#include "tracking.h"

namespace beamform {

namespace {

double degreesOf(double radians) {
    return radians * 180.0 / PI;
}

// Per-frame lines of the report, written through a temporary file.
class Report {
public:
    // With a geometry the direction is an azimuth and an elevation.
    Report(const std::string& path, bool geometry) : out_(path) {
        file_ = fdopen(out_.fd(), "w");
        if (!file_) throw UserError("cannot write " + path);
        out_.releaseDescriptor();
        std::fprintf(file_, geometry ? "frame,time_s,mic0_dbfs,active,snr_db,azimuth_deg,"
                                       "elevation_deg\n"
                                     : "frame,time_s,mic0_dbfs,active,snr_db,doa_deg\n");
    }
    ~Report() {
        if (file_) std::fclose(file_);
    }
    void row(std::size_t frame, double time, double mic0Dbfs, bool active, double snr,
             const std::optional<double>& doa) {
        begin(frame, time, mic0Dbfs, active, snr);
        if (doa) std::fprintf(file_, "%.1f", *doa);
        std::fputc('\n', file_);
    }
    void row(std::size_t frame, double time, double mic0Dbfs, bool active, double snr,
             const Direction& direction) {
        begin(frame, time, mic0Dbfs, active, snr);
        std::fprintf(file_, "%.1f,%.1f\n", degreesOf(direction.azimuth),
                     degreesOf(direction.elevation));
    }
    void commit() {
        const bool bad =
            std::fflush(file_) != 0 || std::ferror(file_) || !OutputFile::syncData(fileno(file_));
        const bool closeBad = std::fclose(file_) != 0;
        file_ = nullptr;
        if (bad || closeBad) throw UserError("cannot write " + out_.target());
        out_.commit();
    }

private:
    void begin(std::size_t frame, double time, double mic0Dbfs, bool active, double snr) {
        std::fprintf(file_, "%zu,%.6f,", frame, time);
        if (std::isfinite(mic0Dbfs))
            std::fprintf(file_, "%.2f,", mic0Dbfs);
        else
            std::fputs("-inf,", file_);  // digital silence
        std::fprintf(file_, "%d,%.6f,", active ? 1 : 0, snr);
    }

    OutputFile out_;
    std::FILE* file_ = nullptr;
};

// Entry `entry` of the track for the followed source.
Aim aimOfEntry(const DoaTrack& track, std::size_t entry, int source) {
    const auto k = static_cast<std::size_t>(source - 1);
    if (track.columns == TrackColumns::LinearDoa) return Aim::linear(track.rows[entry][k]);
    return Aim::direction(track.rows[entry][k], track.elevations[entry][k]);
}

// The direction of an aim from microphone 0, for the report.
Direction headingOf(const Aim& aim, const ArraySettings& a) {
    if (aim.kind == Aim::Kind::Direction)
        return {radiansFromTypedDegrees(aim.azimuthDeg), radiansFromTypedDegrees(aim.elevationDeg)};
    if (aim.kind == Aim::Kind::LinearDoa)
        return directionOfLinearDoa(radiansFromTypedDegrees(aim.doaDeg));
    const MicPosition p0 = a.positions.empty() ? MicPosition{} : a.positions.front();
    const MicPosition d = minus(aim.point, p0);
    const double horizontal = std::hypot(d.x, d.y);
    double azimuth = std::atan2(d.y, d.x);
    if (azimuth < 0.0) azimuth += 2.0 * PI;
    return {azimuth, std::atan2(d.z, horizontal)};
}

// The aims a run steers to: the fixed one, or every entry of the followed
// source in the track. Under --doa auto any direction may come: a grid of
// them, 5 degrees apart from broadside on the line of a spacing, 10 degrees
// apart in azimuth and elevation on a geometry.
std::vector<Aim> aimsInUse(const RunOptions& o, const std::optional<DoaTrack>& track) {
    if (o.autoDoa) {
        std::vector<Aim> all;
        if (o.array.positions.empty())
            for (int d = -90; d <= 90; d += 5) all.push_back(Aim::linear(d));
        else
            for (int el = -90; el <= 90; el += 10)
                for (int az = 0; az < 360; az += 10) all.push_back(Aim::direction(az, el));
        return all;
    }
    if (!track) return {o.aim.value_or(Aim::linear(0.0))};
    std::vector<Aim> all;
    all.reserve(track->rows.size());
    for (std::size_t e = 0; e < track->rows.size(); ++e)
        all.push_back(aimOfEntry(*track, e, o.source));
    return all;
}

}  // namespace

int runCommand(const RunOptions& o) {
    Stopwatch clock;
    checkDistinctFiles(
        {{"the input", o.input}, {"--doa-track", o.doaTrack}, {"--module", o.module}},
        {{"-o", o.output}, {"--report", o.report}, {"--summary", o.summary}});
    refuseModuleWithGeometry(o.module, o.array.positions);
    AudioReader in(o.input);
    ArraySettings array = arrayOfRecording(o.array, o.input, in.channels(), in.sampleRate());
    const int m = array.numMics;
    const bool general = !array.positions.empty();

    std::optional<DoaTrack> track;
    if (!o.doaTrack.empty()) {
        track = readDoaTrack(o.doaTrack, trackColumnsFor(array));
        if (o.source > track->sources)
            throw UserError("--source " + std::to_string(o.source) + ": " + o.doaTrack + " has " +
                            std::to_string(track->sources) + " source" +
                            (track->sources == 1 ? "" : "s"));
    }

    // The steering delays must fit the frame before anything is written:
    // past its edge a microphone's response wraps around and it drops out of
    // the coherent sum.
    const std::vector<Aim> aims = aimsInUse(o, track);
    array.frameLength = frameLengthForAims(array, o.frameAuto, aims);
    const int n = array.frameLength;

    RunSummary summary;
    summary.input = o.input;
    summary.output = o.output;
    summary.report = o.report;
    summary.module = o.module;
    summary.frameAuto = o.frameAuto;
    summary.doaTrack = o.doaTrack;
    summary.source = o.source;
    if (!track && !o.autoDoa) summary.aim = aims.front();
    summary.autoDoa = o.autoDoa;
    summary.sources = o.sources;
    for (std::size_t k = 0; k < aims.size(); ++k) {
        const double v =
            aims[k].kind == Aim::Kind::LinearDoa ? aims[k].doaDeg : aims[k].azimuthDeg;
        summary.trackMinDeg = k == 0 ? v : std::min(summary.trackMinDeg, v);
        summary.trackMaxDeg = k == 0 ? v : std::max(summary.trackMaxDeg, v);
    }
    summary.align = o.align;
    summary.levelShiftDb = o.levelShiftDb;
    summary.nonfinitePolicy = o.nonfinite == NonFinitePolicy::Zero ? "zero" : "stop";
    summary.largestDelaySamples = largestDelayForAims(array, aims);
    summary.frameHoldsSamples = delayHeldBy(n);
    summary.aliasingHz = aliasingForAims(array, aims);
    if (!general) {
        std::vector<double> degrees;
        for (const Aim& a : aims)
            if (a.kind == Aim::Kind::LinearDoa) degrees.push_back(a.doaDeg);
        summary.aliasingDirectionDeg = degrees.empty() ? 90.0 : widestDirection(degrees);
    }

    if (!o.quiet && o.frameAuto)
        std::fprintf(stderr,
                     "beamform: note: --frame auto: frames of %d (steering delays up to %.1f "
                     "samples; frames of %d hold %g)\n",
                     n, summary.largestDelaySamples, n, delayHeldBy(n));
    if (!o.quiet && summary.aliasingHz && general)
        std::fprintf(stderr,
                     "beamform: note: the array may alias spatially above %.0f Hz (grating "
                     "lobes; its closest microphones are %s apart, half the sample rate is %g "
                     "Hz)\n",
                     *summary.aliasingHz, lengthText(closestPairDistance(array.positions)).c_str(),
                     array.sampleRate / 2.0);
    else if (!o.quiet && summary.aliasingHz)
        std::fprintf(stderr,
                     "beamform: note: steered to %+.1f deg%s, the array aliases spatially above "
                     "%.0f Hz (grating lobes; %d microphones %s apart, half the sample rate is "
                     "%g Hz)\n",
                     summary.aliasingDirectionDeg, track ? " (the track's widest direction)" : "",
                     *summary.aliasingHz, m, lengthText(array.spacing).c_str(),
                     array.sampleRate / 2.0);

    // Outputs first: an unwritable path fails before any work.
    const AudioFormat outFormat =
        outputAudioFormat(o.output, o.type, o.format, in.nativeFormat());
    summary.format = sampleFormatName(outFormat.sample);
    AudioWriter wav(o.output, outFormat, 1, array.sampleRate, in.frames());
    std::unique_ptr<Report> report;
    if (!o.report.empty()) report = std::make_unique<Report>(o.report, general);
    std::unique_ptr<TextFile> summaryFile;
    if (!o.summary.empty()) summaryFile = std::make_unique<TextFile>(o.summary);

    const Backend backend(o.module);
    const std::unique_ptr<Session> sessionPtr = Session::open(backend, array);
    Session& session = *sessionPtr;
    // --doa auto: the localizer's tracks as a track made frame by frame, each
    // frame steered by the frames before it.
    std::optional<LocalizerSteering> autoSteering;
    if (o.autoDoa) autoSteering.emplace(session, o.sources, o.source);
    // A line of a spacing follows a track through the beamformer's own
    // direction table, as a host drives it; a geometry is steered whenever
    // the track's entry changes.
    const bool tableTrack = track && !general;
    std::size_t entry = 0;
    Aim inForce = aims.front();
    if (tableTrack)
        session.followDoaInput(o.source);
    else if (!autoSteering)
        session.steer(inForce);

    // libsndfile reports an unknown length as a huge count; then the input
    // simply runs until it ends.
    const std::int64_t announced = in.frames();
    const bool lengthKnown = announced >= 0 && announced < (std::int64_t{1} << 50);
    // With --align the beamformer's fixed latency (one frame plus the filters'
    // centring at N/2) is dropped from the front and made up with zeros fed
    // at the end, so the output lines up with the reference microphone.
    const std::int64_t latency = o.align ? n + n / 2 : 0;
    Progress progress("beamform: " + o.output,
                      lengthKnown ? static_cast<std::size_t>((announced + latency + n - 1) / n) : 0,
                      o.progress && stderrIsTerminal());

    NonFiniteGuard guard(o.nonfinite, o.input, m, array.sampleRate);
    std::vector<double> out(static_cast<std::size_t>(n));
    const double toBeamformer = kSampleScale * std::pow(10.0, o.levelShiftDb / 20.0),
                 fromBeamformer = 1.0 / toBeamformer;
    FrameInput input(in, guard, n, toBeamformer);
    std::int64_t skip = latency, written = 0, blocks = 0;
    std::size_t activeFrames = 0, disagreements = 0;
    double lastSnr = session.snrDb();
    // Whether the SNR estimate has been formed, by the rule of the engine's
    // update (engine/estimates.cpp): inactive frames feed the noise power,
    // and only an active frame after the noise power has become non-zero
    // sets the estimate. Until then the value shown is the starting 0.
    bool noiseFed = false, estimated = false;
    for (;; ++blocks) {
        input.load(session);
        const std::int64_t inFrames = input.framesRead();
        // Done once every input sample has come out (after the latency).
        if (input.ended() && blocks * n >= inFrames + latency) break;
        const double frameTime = static_cast<double>(blocks) * n / array.sampleRate;
        if (autoSteering) {
            autoSteering->beforeFrame();
            inForce = autoSteering->aim();
        } else if (tableTrack) {
            session.setDoaRow(track->at(frameTime).data());
        } else if (track) {
            const std::size_t now = track->entryAt(frameTime);
            if (now != entry) {
                entry = now;
                inForce = aims[entry];
                session.steer(inForce);
            }
        }
        const double* y = session.process();
        if (autoSteering) autoSteering->afterFrame();
        const bool active = session.active();
        const double snr = session.snrDb();
        if (snr != lastSnr && !active) ++disagreements;
        lastSnr = snr;
        if (active) ++activeFrames;
        double power = 0.0;
        for (int k = 0; k < n; ++k) power += y[k] * y[k];
        if (std::isfinite(power)) {
            if (active && noiseFed) estimated = true;
            if (!active && power > 0.0) noiseFed = true;
        }
        if (report) {
            const double e = session.frameEnergy() / (toBeamformer * toBeamformer) / (2.0 * n);
            const double dbfs = e > 0 ? 10.0 * std::log10(e) : -INFINITY;
            if (general)
                report->row(static_cast<std::size_t>(blocks), frameTime, dbfs, active, snr,
                            headingOf(inForce, array));
            else
                report->row(static_cast<std::size_t>(blocks), frameTime, dbfs, active, snr,
                            session.displayedDoa());
        }
        // Output samples owed so far: as many as have been read, at most.
        const std::int64_t from = std::min<std::int64_t>(skip, n);
        skip -= from;
        const std::int64_t count =
            std::max<std::int64_t>(0, std::min<std::int64_t>(n - from, inFrames - written));
        for (std::int64_t k = 0; k < count; ++k)
            out[static_cast<std::size_t>(k)] = y[from + k] * fromBeamformer;
        if (count > 0) wav.write(out.data(), static_cast<std::size_t>(count));
        written += count;
        progress.update(static_cast<std::size_t>(blocks + 1));
    }
    progress.finish();

    summary.array = array;
    summary.seconds = static_cast<double>(input.framesRead()) / array.sampleRate;
    summary.frames = blocks;
    summary.activeFrames = static_cast<std::int64_t>(activeFrames);
    if (estimated) summary.snrDb = lastSnr;
    summary.clippedSamples = wav.clippedSamples();
    summary.snrMovedInactive = disagreements;
    summary.nonfiniteReplaced = guard.replaced();
    summary.nonfiniteChannels = guard.channels();
    summary.nonfiniteFirstS = guard.firstSeconds();
    summary.nonfiniteLastS = guard.lastSeconds();
    summary.processingSeconds = clock.seconds();

    if (report) report->commit();
    wav.commit();
    if (summaryFile) summaryFile->commit(summaryJson(summary));
    if (!o.quiet) {
        if (const std::string s = in.shortfall(); !s.empty())
            std::fprintf(stderr, "beamform: note: %s\n", s.c_str());
        if (wav.becameRf64())
            std::fprintf(stderr,
                         "beamform: note: %s passed 4 GiB, the limit of WAV; written as RF64\n",
                         outputName(o.output).c_str());
    }

    if (!o.quiet) {
        std::fputs(summaryText(summary).c_str(), stdout);
        if (guard.replaced() > 0)
            std::fprintf(stderr, "beamform: warning: %s\n", guard.replacedText().c_str());
        if (wav.clippedSamples() > 0)
            std::fprintf(stderr,
                         "beamform: warning: %zu output samples clipped at full scale (use "
                         "--format float)\n",
                         wav.clippedSamples());
        if (blocks >= 50 && activeFrames * 20 > static_cast<std::size_t>(blocks) * 19)
            std::fprintf(
                stderr,
                "beamform: note: nearly every frame was judged active; a background above about "
                "-40 dBFS holds the activity floor down (try --level-shift -12)\n");
        if (disagreements > 0)
            std::fprintf(stderr,
                         "beamform: warning: in %zu frames the SNR estimate moved on a frame "
                         "judged inactive\n",
                         disagreements);
    }
    return 0;
}

}  // namespace beamform
