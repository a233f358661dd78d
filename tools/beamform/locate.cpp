// beamform locate: where the talkers are, frame by frame, written as a DOA
// track that `beamform run --doa-track` follows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "array_geometry.h"
#include "checks.h"
#include "commands.h"
#include "engine/constants.h"
#include "file_identity.h"
#include "frame_input.h"
#include "output_file.h"
#include "plot.h"
#include "progress.h"
#include "tracking.h"

namespace beamform {

namespace {

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string format(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The map over time and direction: per frame (or group of frames, for long
// recordings) the strongest power in each direction band. Directions are
// from broadside for the line of a spacing, else azimuths (a plane's or a
// volume's elevations folded onto them).
class SrpPicture {
public:
    // Fixes the picture's rows and gives each grid direction its row once, so that frame() needs
    // no angles. On the line of a spacing, azimuth 120 becomes 30 from broadside and, at a step of
    // 1 degree, row 120 of 181.
    SrpPicture(const Localizer& localizer, TrackColumns columns, std::int64_t framesExpected)
        : columns_(columns) {
        const DirectionGrid& grid = localizer.grid();
        const bool linear = columns == TrackColumns::LinearDoa;
        const bool half = linear || columns == TrackColumns::Azimuth;
        yMin_ = linear ? -90.0 : 0.0;
        yMax_ = half ? yMin_ + 180.0 : 360.0;
        // The grid's step is turned from radians into degrees; a grid finer than one degree still
        // gets rows of one degree.
        step_ = std::max(1.0, grid.step() * 180.0 / PI);
        rows_ = static_cast<int>(std::ceil((yMax_ - yMin_) / step_)) + 1;
        for (std::int32_t i = 0; i < grid.size(); ++i) {
            const double az = grid.direction(i).azimuth * 180.0 / PI;
            const double v = linear ? az - 90.0 : az;
            // Rounding at the upper edge, or an azimuth beyond the half circle, must not index
            // past the last row.
            rowOf_.push_back(std::clamp(static_cast<int>(std::lround((v - yMin_) / step_)), 0,
                                        rows_ - 1));
        }
        // Keeps the picture to at most 1500 columns when the length is known: 4000 frames give
        // groups of 3 and 1334 columns. An unknown length comes in as 0 and gives one column per
        // frame.
        group_ = framesExpected > 1500 ? (framesExpected + 1499) / 1500 : 1;
    }

    // Takes in one processed frame. The localizer's map and the sources must already be those of
    // this frame, so the call comes after process() and update().
    void frame(const Localizer& localizer, const TrackSources& sources, double time) {
        // The first frame of a group opens a column and lends it its time. Each track gets a NAN
        // at the same moment, which keeps it as long as times_ and stays where the source has no
        // track in the whole group.
        if (inGroup_ == 0) {
            column_.assign(static_cast<std::size_t>(rows_), 0.0);
            times_.push_back(time);
            for (int k = 0; k < sources.sources(); ++k)
                tracks_[static_cast<std::size_t>(k)].push_back(NAN);
        }
        // Each frame from its weakest direction (0) to its strongest (1):
        // reverberation and noise lift the whole map, the sources stand out
        // of it.
        const float* map = localizer.map();
        double strongest = -INFINITY, weakest = INFINITY;
        for (std::size_t i = 0; i < rowOf_.size(); ++i) {
            strongest = std::max(strongest, static_cast<double>(map[i]));
            weakest = std::min(weakest, static_cast<double>(map[i]));
        }
        const double span = strongest - weakest;
        // A flat map has a span of 0 and adds nothing, which also avoids dividing by zero.
        for (std::size_t i = 0; i < rowOf_.size() && span > 0.0; ++i) {
            double& cell = column_[static_cast<std::size_t>(rowOf_[i])];
            // Several directions may share a row and several frames a column; the strongest of
            // them is kept.
            cell = std::max(cell, (map[i] - weakest) / span);
        }
        // Within a group the last frame that has a track for the source decides the value drawn.
        for (int k = 0; k < sources.sources(); ++k)
            if (sources.trackId(k) != 0)
                tracks_[static_cast<std::size_t>(k)].back() = sources.value(k);
        if (++inGroup_ == group_) flush();
    }

    void write(OutputFile& out, PlotType type, const std::string& subtitle) {
        // Closes a group the recording ended in. Without this, times_ would be one longer than
        // cells_ and the copy below would read past its end.
        flush();
        const int cols = static_cast<int>(times_.size());
        Figure fig(1000, 620);
        fig.heading("Steered response power over time and direction", subtitle);
        HeatPanel heat;
        heat.title = "SRP-PHAT map, each frame from its weakest direction to its strongest; lines: the tracks";
        heat.xLabel = "time [s]";
        heat.yLabel = columns_ == TrackColumns::LinearDoa ? "direction from broadside [deg]"
                                                          : "azimuth [deg]";
        heat.unit = "relative";
        heat.xMin = cols > 0 ? times_.front() : 0.0;
        // One column alone would give an axis of no width, so it gets one second.
        heat.xMax = cols > 1 ? times_.back() : heat.xMin + 1.0;
        heat.yMin = yMin_;
        heat.yMax = yMax_;
        heat.yTickStep = columns_ == TrackColumns::AzimuthElevation ? 45.0 : 30.0;
        // With no frames at all the panel still has one column, left at zero.
        heat.cols = std::max(cols, 1);
        heat.rows = rows_;
        heat.vMin = 0.0;
        heat.vMax = 0.0;
        heat.values.assign(static_cast<std::size_t>(heat.cols) * static_cast<std::size_t>(rows_),
                           0.0);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows_; ++r) {
                const double v = cells_[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)];
                // cells_ is stored column by column, the panel's values row by row.
                heat.values[static_cast<std::size_t>(r) * static_cast<std::size_t>(heat.cols) +
                            static_cast<std::size_t>(c)] = v;
                heat.vMax = std::max(heat.vMax, v);
            }
        // Gives the colour scale a range when nothing in the map is above zero.
        if (!(heat.vMax > 0.0)) heat.vMax = 1.0;
        const Rgb colours[] = {{1.0, 1.0, 1.0}, {0.2, 0.9, 1.0}, {1.0, 0.5, 0.9}, {0.6, 1.0, 0.3}};
        for (std::size_t k = 0; k < tracks_.size(); ++k) {
            if (tracks_[k].empty()) continue;
            Series s;
            s.x = times_;
            // A copy, as the wrap below blanks points in it: after 359 comes 2, a jump of 357, so
            // the 359 is replaced by NAN.
            s.y = tracks_[k];
            // No line across the wrap from 360 to 0.
            for (std::size_t i = 1; i < s.y.size(); ++i)
                if (std::abs(s.y[i] - s.y[i - 1]) > 180.0) s.y[i - 1] = NAN;
            s.colour = colours[k];
            s.width = 2.0;
            s.label = "source " + std::to_string(k + 1);
            heat.series.push_back(std::move(s));
        }
        fig.heat(heat, {10, 56, 960, 540});
        fig.write(out, type);
    }

private:
    // Does nothing between groups, so write() may call it whether or not the last group was full.
    void flush() {
        if (inGroup_ == 0) return;
        cells_.push_back(column_);
        inGroup_ = 0;
    }

    TrackColumns columns_;
    double yMin_ = 0.0, yMax_ = 0.0, step_ = 1.0;
    int rows_ = 0;
    // Indexed like the localizer's map: entry i is the row of grid direction i.
    std::vector<int> rowOf_;
    std::int64_t group_ = 1, inGroup_ = 0;
    std::vector<double> column_, times_;
    std::vector<std::vector<double>> cells_;
    std::array<std::vector<double>, 4> tracks_;
};

// Has to match reportRow field by field. With two sources a line's report has 3 + 2*3 + 2*3 = 15
// columns, a geometry's 3 + 2*4 + 2*3 = 17.
std::string reportHeader(const TrackSources& s) {
    std::string h = "frame,time_s,active";
    const bool linear = s.columns() == TrackColumns::LinearDoa;
    for (int k = 1; k <= s.sources(); ++k) {
        const std::string n = "source" + std::to_string(k);
        h += "," + n + "_track," + n + (linear ? "_doa_deg" : "_azimuth_deg");
        if (!linear) h += "," + n + "_elevation_deg";
        h += "," + n + "_power";
    }
    for (int k = 1; k <= s.sources(); ++k) {
        const std::string n = "peak" + std::to_string(k);
        h += "," + n + "_azimuth_deg," + n + "_elevation_deg," + n + "_power";
    }
    return h + "\n";
}

std::string reportRow(std::int64_t frame, double time, const Localizer& loc,
                      const TrackSources& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld,%.6f,%d", static_cast<long long>(frame), time,
                  loc.frameActive() ? 1 : 0);
    std::string row = buf;
    const bool linear = s.columns() == TrackColumns::LinearDoa;
    for (int k = 0; k < s.sources(); ++k) {
        if (s.trackId(k) == 0) {
            // Track id 0 means no track now; the commas leave the source's three or four fields
            // empty, so later columns stay in place.
            row += linear ? ",,," : ",,,,";
            continue;
        }
        std::snprintf(buf, sizeof buf, ",%d,%.2f", s.trackId(k), s.value(k));
        row += buf;
        if (!linear) row += format(",%.2f", s.elevation(k));
        row += format(",%.4f", s.power(k));
    }
    for (int k = 0; k < s.sources(); ++k) {
        if (k >= loc.peakCount()) {
            row += ",,,";
            continue;
        }
        const LocalizerPeak& p = loc.peaks()[k];
        // Peaks are given as azimuths even for a line, whose tracks count from broadside: a peak
        // at azimuth 120 goes with a track near 30.
        std::snprintf(buf, sizeof buf, ",%.2f,%.2f,%.4f", p.direction.azimuth * 180.0 / PI,
                      p.direction.elevation * 180.0 / PI, p.power);
        row += buf;
    }
    return row + "\n";
}

}  // namespace

// Runs the localizer over the whole recording, gathering track, report and picture in memory. The
// outputs are committed after the loop, so a failure on the way leaves before the first commit.
int locateCommand(const LocateOptions& o) {
    Stopwatch clock;
    checkDistinctFiles({{"the input", o.input}},
                       {{"-o", o.output}, {"--report", o.report}, {"--plot", o.plot}});
    AudioReader in(o.input);
    ArraySettings array = arrayOfRecording(o.array, o.input, in.channels(), in.sampleRate());
    if (array.numMics < 2)
        throw UserError(o.input + " has one channel; locating takes two or more microphones");
    const int n = array.frameLength;

    // Settled before an output object is made, so a plot name without a usable type fails early.
    // Png is a filler where no plot is asked for.
    const PlotType plotType = o.plot.empty() ? PlotType::Png : plotTypeFor(o.plot, "");
    TextFile trackFile(o.output);
    std::unique_ptr<TextFile> reportFile;
    if (!o.report.empty()) reportFile = std::make_unique<TextFile>(o.report);
    std::unique_ptr<OutputFile> plotFile;
    if (!o.plot.empty()) plotFile = std::make_unique<OutputFile>(o.plot);

    const Backend engine("");
    const std::unique_ptr<Session> session = Session::open(engine, array);
    LocalizerSettings settings;
    settings.maxSources = o.sources;
    session->enableLocalizer(settings);
    const Localizer& localizer = *session->localizer();

    const TrackColumns columns = trackColumnsFor(array);
    TrackSources sources(columns, o.sources);
    const std::int64_t announced = in.frames();
    // The announced length may be negative or absurdly large; then 0 stands for unknown. The upper
    // bound also keeps the rounding up to whole frames from overflowing.
    const bool lengthKnown = announced >= 0 && announced < (std::int64_t{1} << 50);
    SrpPicture picture(localizer, columns, lengthKnown ? (announced + n - 1) / n : 0);
    Progress progress("beamform locate: " + o.output,
                      lengthKnown ? static_cast<std::size_t>((announced + n - 1) / n) : 0,
                      o.progress && stderrIsTerminal());

    NonFiniteGuard guard(o.nonfinite, o.input, array.numMics, array.sampleRate);
    // The shift in dB becomes a factor on the samples: -20 dB gives 0.1.
    FrameInput input(in, guard, n, kSampleScale * std::pow(10.0, o.levelShiftDb / 20.0));
    std::string track = sources.header(), report = reportHeader(sources), lastValues;
    std::int64_t frames = 0, activeFrames = 0;
    int bornTracks = 0;
    for (;; ++frames) {
        input.load(*session);
        // Stops at the first frame that starts at or past the end and so holds zeros alone. With
        // frames of 1024 and 2500 samples, the frame at 2048 is still processed and the one at
        // 3072 is not.
        if (input.ended() && frames * n >= input.framesRead()) break;
        const double time = static_cast<double>(frames) * n / array.sampleRate;
        // The row in force for this frame: the tracks up to the frame
        // before, as `run --doa auto` steers it.
        const std::string line = sources.line(time);
        // The row without its time, so that a new row is written when a direction changes, not for
        // each frame. lastValues starts empty, so the first frame always writes one.
        const std::string values = line.substr(line.find(' '));
        if (values != lastValues) track += line, lastValues = values;
        session->process();
        sources.update(localizer);
        if (localizer.frameActive()) ++activeFrames;
        // Takes the highest id met as the number of tracks born, which holds as long as ids are
        // handed out upwards from 1.
        for (std::int32_t t = 0; t < localizer.trackCount(); ++t)
            bornTracks = std::max(bornTracks, localizer.tracks()[t].id);
        if (reportFile) report += reportRow(frames, time, localizer, sources);
        if (plotFile) picture.frame(localizer, sources, time);
        progress.update(static_cast<std::size_t>(frames + 1));
    }
    progress.finish();

    const std::string arrayText =
        array.positions.empty()
            ? std::to_string(array.numMics) + " microphones " + lengthText(array.spacing) + " apart"
            : std::to_string(array.numMics) + " microphones of " + array.geometry;
    if (plotFile) {
        char sub[240];
        std::snprintf(sub, sizeof sub, "%s, %d Hz, N = %d, %d source%s", arrayText.c_str(),
                      array.sampleRate, n, o.sources, o.sources == 1 ? "" : "s");
        // Drawn ahead of the first commit: if drawing throws, none of the outputs has been
        // committed.
        picture.write(*plotFile, plotType, sub);
    }
    trackFile.commit(track);
    if (reportFile) reportFile->commit(report);
    if (plotFile) plotFile->commit();
    if (!o.quiet) {
        const double seconds = static_cast<double>(input.framesRead()) / array.sampleRate;
        // The share of active frames is guarded against an empty input, where frames is 0.
        std::printf("%s: %s, %d Hz, frames of %d; %.2f s, %lld frames, %.0f%% active; %d track%s "
                    "born; %.3f s\n",
                    o.output.c_str(), arrayText.c_str(), array.sampleRate, n, seconds,
                    static_cast<long long>(frames),
                    frames ? 100.0 * static_cast<double>(activeFrames) / static_cast<double>(frames)
                           : 0.0,
                    bornTracks, bornTracks == 1 ? "" : "s", clock.seconds());
        for (int k = 0; k < o.sources; ++k)
            std::printf("  source %d: last at %s\n", k + 1, sources.aim(k).text().c_str());
    }
    return 0;
}

}  // namespace beamform
