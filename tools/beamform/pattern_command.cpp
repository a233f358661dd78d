// beamform pattern: the beam pattern of given array settings, measured
// through the beamformer.
#include <cmath>
#include <cstdio>
#include <memory>

#include "array_geometry.h"
#include "checks.h"
#include "commands.h"
#include "errors.h"
#include "file_identity.h"
#include "output_file.h"
#include "pattern.h"
#include "progress.h"

namespace beamform {

std::vector<double> parseFrequencyList(const std::string& text, int sampleRate) {
    std::vector<double> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma - from);
        double hz = 0.0;
        if (!parseDecimal(item, hz))
            throw CommandLineError("--freqs " + printableExcerpt(text) + ": " +
                                   (item.empty() ? std::string("an empty entry")
                                                 : "'" + printableExcerpt(item) + "'") +
                                   " is not a decimal number of Hz (as in 1000,2000,4000)");
        if (!(hz > 0.0 && hz <= sampleRate / 2.0)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", sampleRate / 2.0);
            throw CommandLineError("--freqs: " + item + " Hz is outside 0 to " + buf +
                                   " Hz (half the sample rate)");
        }
        out.push_back(hz);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (static_cast<int>(out.size()) > kMaxPatternFreqs)
        throw CommandLineError("--freqs: " + std::to_string(out.size()) +
                               " frequencies, more than " + std::to_string(kMaxPatternFreqs));
    return out;
}

namespace {

bool near(double a, double b) {
    return std::abs(a - b) < 1e-6;
}

// What the subtitle and the closing line say about the array.
std::string arrayText(const ArraySettings& s) {
    if (s.positions.empty())
        return std::to_string(s.numMics) + " microphone" + (s.numMics == 1 ? "" : "s") + ", " +
               lengthText(s.spacing) + " spacing";
    ArrayGeometry g;
    g.positions = s.positions;
    g.name = s.geometry;
    g.shape = shapeOf(g.positions);
    return g.describe();
}

std::string subtitleOf(const ArraySettings& s, const Aim& aim) {
    char buf[160];
    std::snprintf(buf, sizeof buf, ", %d Hz, N = %d, %s", s.sampleRate, s.frameLength,
                  s.profile == AmplitudeProfile::Sinc ? "sinc profile" : "delay-and-sum");
    std::string t = arrayText(s) + buf;
    if (s.field == FieldModel::Near && aim.kind != Aim::Kind::Point)
        t += ", near field at " + lengthText(s.sourceDistance);
    if (s.field == FieldModel::Near && aim.kind == Aim::Kind::Point) t += ", near field";
    return t + ", steered to " + aim.text();
}

}  // namespace

int patternCommand(const PatternOptions& in) {
    Stopwatch clock;
    PatternOptions o = in;
    refuseModuleWithGeometry(o.module, o.array.positions);
    // The pattern is a measurement: a frame too short for the steering delays
    // is measured as it is, and the note says why the main lobe is down.
    if (o.frameAuto) {
        o.array.frameLength = frameLengthForAims(o.array, true, {o.aim});
    } else {
        try {
            frameLengthForAims(o.array, false, {o.aim});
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
    const ArraySettings& s = o.array;
    const bool withMap = mapsElevation(s);
    const std::vector<double> mapFreqs =
        o.freqsHz.empty() ? defaultMapFrequencies(s.sampleRate) : o.freqsHz;

    const std::vector<Aim> directions = patternDirections(s, o.aim, o.angleStep);
    const std::size_t mapCount = withMap ? mapDirectionCount(o.mapStep) : 0;
    Progress progress("beamform pattern", directions.size() + mapCount,
                      o.progress && stderrIsTerminal());
    const BeamPattern p = measurePattern(backend, s, o.aim, directions, 257,
                                         [&](std::size_t done) { progress.update(done); });
    ElevationMap map;
    if (withMap)
        map = measureElevationMap(backend, s, o.aim, o.mapStep, mapFreqs, [&](std::size_t done) {
            progress.update(directions.size() + done);
        });
    progress.finish();

    const std::string sub = subtitleOf(s, o.aim);
    PatternPlotNotes notes;
    notes.title = "Beam pattern measured through the beamformer";
    notes.subtitle = sub;
    notes.directions = {{p.steerDeg, "steered"}};
    notes.points = {{map.steerAzimuthDeg, map.steerElevationDeg, "steered"}};
    notes.lineFreqsHz = o.freqsHz;
    plotPattern(plot, plotType, p, notes, withMap ? &map : nullptr);

    if (csv) {
        OutputFile& out = *csv;
        std::FILE* f = fdopen(out.fd(), "w");
        if (!f) throw UserError("cannot write " + out.name());
        out.releaseDescriptor();
        // The main cut at every frequency row, then the map at its
        // frequencies, without the rows the cut has given already.
        std::fprintf(f, "%s,elevation_deg,frequency_hz,response_db\n",
                     p.broadside ? "angle_deg" : "azimuth_deg");
        for (std::size_t a = 0; a < p.anglesDeg.size(); ++a)
            for (std::size_t r = 0; r < p.freqsHz.size(); ++r)
                std::fprintf(f, "%.2f,%.2f,%.2f,%.3f\n", p.anglesDeg[a], p.steerElevationDeg,
                             p.freqsHz[r], p.db[a][r]);
        if (withMap) {
            auto inCut = [&](double az, double el, double hz) {
                if (!near(el, p.steerElevationDeg)) return false;
                bool angle = false, freq = false;
                for (const double x : p.anglesDeg) angle = angle || near(x, az);
                for (const double x : p.freqsHz) freq = freq || near(x, hz);
                return angle && freq;
            };
            for (std::size_t e = 0; e < map.elevationsDeg.size(); ++e)
                for (std::size_t a = 0; a < map.azimuthsDeg.size(); ++a)
                    for (std::size_t k = 0; k < map.freqsHz.size(); ++k) {
                        const double az = map.azimuthsDeg[a], el = map.elevationsDeg[e];
                        if (inCut(az, el, map.freqsHz[k])) continue;
                        std::fprintf(f, "%.2f,%.2f,%.2f,%.3f\n", az, el, map.freqsHz[k],
                                     map.db[k][e][a]);
                    }
        }
        const bool bad = std::fflush(f) != 0 || std::ferror(f);
        if (std::fclose(f) != 0 || bad) throw UserError("cannot write " + out.name());
    }
    plot.commit();
    if (csv) csv->commit();
    if (!o.quiet)
        std::printf("%s: %s; -3 dB beam width%s at 1 kHz %s, at 4 kHz %s (%.2f s)\n",
                    o.output.c_str(), sub.c_str(), p.broadside ? "" : " in azimuth",
                    beamWidthText(p, 1000).c_str(), beamWidthText(p, 4000).c_str(),
                    clock.seconds());
    return 0;
}

}  // namespace beamform
