#include "pattern.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "engine/constants.h"
#include "output_file.h"
#include "plot.h"
#include "spectrum.h"
#include "synth.h"

namespace beamform {

BeamPattern measurePattern(const Backend& backend, const ArraySettings& settings,
                           double steerDeg, const std::vector<double>& angles, int freqRows,
                           const std::function<void(std::size_t)>& tick) {
    const int n = settings.frameLength;
    const int m = settings.numMics;
    const double fs = settings.sampleRate;
    const std::unique_ptr<Session> sessionPtr = Session::open(backend, settings);
    Session& session = *sessionPtr;
    session.steerFixed(steerDeg);

    // Largest travel time across the array, in samples, and the pulse's
    // interpolator reach: the pulse sits late enough that every delayed copy
    // is causal, and the input is long enough for the response to leave the
    // N-tap filters completely.
    const double span = std::abs((m - 1) * settings.spacing / SPEED_OF_SOUND * fs);
    constexpr int reach = 64;
    const double t0 = std::ceil(span) + reach + 1;
    const std::size_t needed =
        static_cast<std::size_t>(t0 + span + reach) + 2 * static_cast<std::size_t>(n) + 1;
    const std::size_t frames =
        (needed + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
    const std::size_t len = frames * static_cast<std::size_t>(n);
    const std::size_t fftLen = std::max<std::size_t>(nextPowerOfTwo(len), 1024);

    BeamPattern p;
    p.anglesDeg = angles;
    p.steerDeg = steerDeg;
    for (int r = 0; r < freqRows; ++r) p.freqsHz.push_back(fs / 2 * r / std::max(1, freqRows - 1));

    std::vector<std::complex<double>> response(fftLen);
    std::vector<std::vector<double>> mics(static_cast<std::size_t>(m));
    for (std::size_t ai = 0; ai < angles.size(); ++ai) {
        for (int i = 0; i < m; ++i)
            mics[static_cast<std::size_t>(i)] =
                fractionalImpulse(len, t0 + planeWaveDelay(i, settings.spacing, angles[ai]) * fs);
        session.reset();
        std::fill(response.begin(), response.end(), 0.0);
        for (std::size_t f = 0; f < frames; ++f) {
            for (int i = 0; i < m; ++i) {
                const double* src =
                    mics[static_cast<std::size_t>(i)].data() + f * static_cast<std::size_t>(n);
                std::copy(src, src + n, session.mic(i));
            }
            const double* y = session.process();
            for (int k = 0; k < n; ++k)
                response[f * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)] = y[k];
        }
        fftInPlace(response);
        std::vector<double> row(static_cast<std::size_t>(freqRows));
        for (int r = 0; r < freqRows; ++r) {
            // Linear interpolation of the magnitude between FFT bins.
            const double pos =
                p.freqsHz[static_cast<std::size_t>(r)] / fs * static_cast<double>(fftLen);
            const std::size_t k = std::min(static_cast<std::size_t>(pos), fftLen / 2 - 1);
            const double frac = pos - static_cast<double>(k);
            const double mag =
                (1 - frac) * std::abs(response[k]) + frac * std::abs(response[k + 1]);
            row[static_cast<std::size_t>(r)] = 20.0 * std::log10(std::max(mag, 1e-12));
        }
        p.db.push_back(std::move(row));
        if (tick) tick(ai + 1);
    }
    return p;
}

namespace {

std::size_t nearestRow(const BeamPattern& p, double hz) {
    std::size_t best = 0;
    for (std::size_t r = 0; r < p.freqsHz.size(); ++r)
        if (std::abs(p.freqsHz[r] - hz) < std::abs(p.freqsHz[best] - hz)) best = r;
    return best;
}

}  // namespace

std::vector<double> patternAt(const BeamPattern& p, double hz) {
    const std::size_t r = nearestRow(p, hz);
    std::vector<double> out;
    for (const auto& row : p.db) out.push_back(row[r]);
    return out;
}

double beamWidth3dB(const BeamPattern& p, double hz) {
    const std::vector<double> g = patternAt(p, hz);
    if (g.empty()) return 0;
    std::size_t c = 0;
    for (std::size_t i = 0; i < p.anglesDeg.size(); ++i)
        if (std::abs(p.anglesDeg[i] - p.steerDeg) < std::abs(p.anglesDeg[c] - p.steerDeg)) c = i;
    const double ref = g[c] - 3.0;
    std::size_t lo = c, hi = c;
    while (lo > 0 && g[lo - 1] >= ref) --lo;
    while (hi + 1 < g.size() && g[hi + 1] >= ref) ++hi;
    if (lo == 0 || hi + 1 == g.size()) return 0;  // the lobe runs off the measured range
    // Interpolate the crossings.
    auto cross = [&](std::size_t in, std::size_t out) {
        const double f = (g[in] - ref) / (g[in] - g[out]);
        return p.anglesDeg[in] + f * (p.anglesDeg[out] - p.anglesDeg[in]);
    };
    return cross(hi, hi + 1) - cross(lo, lo - 1);
}

std::string beamWidthText(const BeamPattern& p, double hz) {
    const double w = beamWidth3dB(p, hz);
    if (w <= 0) return "wider than the range";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f deg", w);
    return buf;
}

void plotPattern(const std::string& path, const BeamPattern& p, const PatternPlotNotes& notes) {
    const PlotType type = plotTypeFor(path, "");
    OutputFile out(path);
    plotPattern(out, type, p, notes);
    out.commit();
}

void plotPattern(OutputFile& out, PlotType type, const BeamPattern& p,
                 const PatternPlotNotes& notes) {
    Figure fig(1000, 860);
    fig.heading(notes.title, notes.subtitle);

    HeatPanel heat;
    heat.title = "Response over direction and frequency";
    heat.xLabel = "direction of the incoming plane wave [deg]";
    heat.yLabel = "frequency [Hz]";
    heat.unit = "dB";
    heat.xMin = p.anglesDeg.front();
    heat.xMax = p.anglesDeg.back();
    heat.yMin = 0;
    heat.yMax = p.freqsHz.back();
    heat.cols = static_cast<int>(p.anglesDeg.size());
    heat.rows = static_cast<int>(p.freqsHz.size());
    heat.vMin = -40;
    heat.vMax = 0;
    for (std::size_t r = 0; r < p.freqsHz.size(); ++r)
        for (std::size_t c = 0; c < p.anglesDeg.size(); ++c) heat.values.push_back(p.db[c][r]);
    const Rgb white{1, 1, 1};
    for (const auto& [deg, label] : notes.directions) heat.markers.push_back({deg, label, white});
    fig.heat(heat, {10, 56, 980, 430});

    LinePanel lines;
    lines.title = "Response at selected frequencies";
    lines.xLabel = "direction of the incoming plane wave [deg]";
    lines.yLabel = "response [dB]";
    lines.xMin = heat.xMin;
    lines.xMax = heat.xMax;
    lines.yMin = -40;
    lines.yMax = 3;
    const Rgb colours[] = {{0.12, 0.47, 0.71},
                           {1.0, 0.50, 0.05},
                           {0.17, 0.63, 0.17},
                           {0.84, 0.15, 0.16},
                           {0.58, 0.40, 0.74}};
    int ci = 0;
    for (double hz : {500.0, 1000.0, 2000.0, 4000.0, 6000.0}) {
        if (hz > p.freqsHz.back() * 0.95) break;
        Series s;
        s.x = p.anglesDeg;
        s.y = patternAt(p, hz);
        s.colour = colours[ci++];
        char label[32];
        std::snprintf(label, sizeof label, "%.0f Hz", hz);
        s.label = label;
        lines.series.push_back(std::move(s));
    }
    const Rgb grey{0.35, 0.35, 0.35};
    for (const auto& [deg, label] : notes.directions) lines.markers.push_back({deg, label, grey});
    fig.line(lines, {10, 500, 980 - 62, 350});
    fig.write(out, type);
}

}  // namespace beamform
