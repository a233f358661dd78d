// beamform pattern: the beam pattern of given array settings, measured
// through the beamformer.
#include <cstdio>
#include <memory>

#include "checks.h"
#include "commands.h"
#include "errors.h"
#include "file_identity.h"
#include "output_file.h"
#include "pattern.h"
#include "progress.h"

namespace beamform {

int patternCommand(const PatternOptions& in) {
    Stopwatch clock;
    PatternOptions o = in;
    // The pattern is a measurement: a frame too short for the steering delays
    // is measured as it is, and the note says why the main lobe is down.
    if (o.frameAuto) {
        o.array.frameLength = chooseFrameLength(o.array, true, std::vector<double>{o.doaDeg});
    } else {
        try {
            chooseFrameLength(o.array, false, std::vector<double>{o.doaDeg});
        } catch (const UserError& e) {
            if (!o.quiet)
                std::fprintf(stderr, "beamform: note: %s; the pattern shows the loss\n", e.what());
        }
    }
    checkDistinctFiles({{"--module", o.module}}, {{"-o", o.output}, {"--csv", o.csv}});
    const PlotType plotType = plotTypeFor(o.output, o.type);
    // Outputs first, so an unwritable path fails before the measurement; they
    // stay open, since a FIFO or device is opened only once.
    OutputFile plot(o.output);
    std::unique_ptr<OutputFile> csv;
    if (!o.csv.empty()) csv = std::make_unique<OutputFile>(o.csv);
    const Backend backend(o.module);
    std::vector<double> angles;
    for (double a = -90.0; a <= 90.0 + 1e-9; a += o.angleStep) angles.push_back(a);
    Progress progress("beamform pattern", angles.size(), o.progress && stderrIsTerminal());
    const BeamPattern p = measurePattern(backend, o.array, o.doaDeg, angles, 257,
                                         [&](std::size_t done) { progress.update(done); });
    progress.finish();

    const ArraySettings& s = o.array;
    char sub[240];
    std::snprintf(
        sub, sizeof sub, "%d microphone%s, %s spacing, %d Hz, N = %d, %s%s, steered to %+.1f deg",
        s.numMics, s.numMics == 1 ? "" : "s", lengthText(s.spacing).c_str(), s.sampleRate,
        s.frameLength, s.profile == AmplitudeProfile::Sinc ? "sinc profile" : "delay-and-sum",
        s.field == FieldModel::Near ? (", near field at " + lengthText(s.sourceDistance)).c_str()
                                    : "",
        o.doaDeg);
    PatternPlotNotes notes;
    notes.title = "Beam pattern measured through the beamformer";
    notes.subtitle = sub;
    notes.directions = {{o.doaDeg, "steered"}};
    plotPattern(plot, plotType, p, notes);

    if (csv) {
        OutputFile& out = *csv;
        std::FILE* f = fdopen(out.fd(), "w");
        if (!f) throw UserError("cannot write " + out.name());
        out.releaseDescriptor();
        std::fprintf(f, "angle_deg,frequency_hz,response_db\n");
        for (std::size_t a = 0; a < p.anglesDeg.size(); ++a)
            for (std::size_t r = 0; r < p.freqsHz.size(); ++r)
                std::fprintf(f, "%.2f,%.2f,%.3f\n", p.anglesDeg[a], p.freqsHz[r], p.db[a][r]);
        const bool bad = std::fflush(f) != 0 || std::ferror(f);
        if (std::fclose(f) != 0 || bad) throw UserError("cannot write " + out.name());
    }
    plot.commit();
    if (csv) csv->commit();
    if (!o.quiet)
        std::printf("%s: %s; -3 dB beam width at 1 kHz %s, at 4 kHz %s (%.2f s)\n",
                    o.output.c_str(), sub, beamWidthText(p, 1000).c_str(),
                    beamWidthText(p, 4000).c_str(), clock.seconds());
    return 0;
}

}  // namespace beamform
