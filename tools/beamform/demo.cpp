// beamform demo: a synthetic scene on a linear array (or any geometry),
// beamformed, with measured SNR figures, audio files and plots.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>

#include "activity.h"
#include "array_geometry.h"
#include "commands.h"
#include "errors.h"
#include "file_identity.h"
#include "output_file.h"
#include "pattern.h"
#include "plot.h"
#include "progress.h"
#include "summary.h"
#include "synth.h"
#include "tracking.h"

namespace beamform {

namespace {

struct Scene {
    static constexpr int sampleRate = 16000;
    static constexpr double seconds = 8.0;
    static constexpr int frameLength = 1024;
    static constexpr double targetDeg = 20.0;  // from broadside, on the line of a spacing
    static constexpr double interfererDeg = -50.0;
    // On a geometry: the same directions as the line's (azimuth 90 + doa, the
    // line on the x axis), in the x-y plane, where a planar array in it
    // resolves best.
    static constexpr double targetAzimuth = 90.0 + targetDeg;          // 110
    static constexpr double interfererAzimuth = 90.0 + interfererDeg;  // 40
    static constexpr double targetDbfs = -26.0;  // active speech level at each microphone
    static constexpr double interfererDbfs = -32.0;
    static constexpr double noiseDbfs = -45.0;  // independent white noise per microphone
};

double dbToRms(double db) {
    return std::pow(10.0, db / 20.0);
}

struct Pass {
    std::vector<double> out;        // beamformer output at file scale, latency included
    std::vector<char> active;       // per frame
    std::size_t disagreements = 0;  // frames where the SNR moved on a frame judged inactive
    std::vector<double> snr;        // the SNR estimate after each frame
};

// How a pass steers its fresh session: `open` once before the first frame,
// `before` and `after` around each frame f (either may be empty).
struct FrameHooks {
    std::function<void(Session&)> open;
    std::function<void(std::size_t)> before, after;
};

Pass runPass(const Backend& backend, const ArraySettings& array, const FrameHooks& hooks,
             const std::vector<std::vector<double>>& mics, const std::function<void()>& tick) {
    const int n = array.frameLength;
    const std::size_t len = mics[0].size();
    const std::size_t frames =
        (len + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
    const std::unique_ptr<Session> sessionPtr = Session::open(backend, array);
    Session& session = *sessionPtr;
    hooks.open(session);
    Pass p;
    p.out.assign(frames * static_cast<std::size_t>(n), 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        if (hooks.before) hooks.before(f);
        for (int i = 0; i < array.numMics; ++i) {
            double* dst = session.mic(i);
            const auto& src = mics[static_cast<std::size_t>(i)];
            for (int k = 0; k < n; ++k) {
                const std::size_t t = f * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
                dst[k] = t < len ? src[t] * kSampleScale : 0.0;
            }
        }
        const double* y = session.process();
        if (hooks.after) hooks.after(f);
        p.active.push_back(session.active() ? 1 : 0);
        for (int k = 0; k < n; ++k)
            p.out[f * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)] =
                y[k] / kSampleScale;
        const double snr = session.snrDb();
        if (snr != (p.snr.empty() ? 0.0 : p.snr.back()) && !p.active.back()) ++p.disagreements;
        p.snr.push_back(snr);
        if (tick) tick();
    }
    return p;
}

Pass runPass(const Backend& backend, const ArraySettings& array, const Aim& steer,
             const std::vector<std::vector<double>>& mics, const std::function<void()>& tick) {
    return runPass(backend, array, FrameHooks{[&](Session& s) { s.steer(steer); }, {}, {}}, mics,
                   tick);
}

double ms(const std::vector<double>& x, std::size_t from, std::size_t to) {
    return meanSquare(x.data() + from, to - from);
}

std::vector<double> sum(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> s(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) s[i] = a[i] + b[i];
    return s;
}

// The folder and any missing parents, as mkdir -p makes them.
void makeDirectory(const std::string& dir) {
    for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            throw UserError("cannot create " + part + ": " + std::strerror(errno));
        if (at == std::string::npos) break;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UserError("cannot use " + dir + " as the output folder");
}

// The demo's lines on stdout, none under -q.
class Say {
public:
    explicit Say(bool on) : on_(on) {}
    __attribute__((format(printf, 2, 3))) void operator()(const char* fmt, ...) const {
        if (!on_) return;
        va_list args;
        va_start(args, fmt);
        std::vprintf(fmt, args);
        va_end(args);
    }

private:
    bool on_;
};

// What the demo writes into its folder.
constexpr const char* kDemoFiles[] = {"scene.wav",      "mic0.wav",         "talker_at_mic0.wav",
                                      "beamformed.wav", "beam_pattern.png", "snr_activity.png"};

std::string signedDeg(double d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%+.0f deg", d);
    return buf;
}

// Where a source of the scene is, as the lines say it: "+20 deg" on the line
// of a spacing, "azimuth 110 deg" on a geometry, and in the near field its
// distance from microphone 0.
std::string placeText(const Aim& aim, const ArraySettings& array) {
    std::string t;
    if (aim.kind == Aim::Kind::LinearDoa) {
        t = signedDeg(aim.doaDeg);
    } else {
        char buf[48];
        std::snprintf(buf, sizeof buf, "azimuth %.0f deg", aim.azimuthDeg);
        t = buf;
    }
    if (array.field == FieldModel::Near) t += ", " + lengthText(array.sourceDistance);
    return t;
}

// The signal x arriving from `from` on the array steered to `steer`: plane
// waves of the line of a spacing as planeWave has them, else through
// arrivalFrom (plane waves, or point sources in the near field), every
// channel `lead` samples late.
std::vector<std::vector<double>> arriving(const std::vector<double>& x, const ArraySettings& array,
                                          const Aim& steer, const Aim& from, double lead) {
    if (array.positions.empty() && array.field == FieldModel::Far &&
        from.kind == Aim::Kind::LinearDoa)
        return planeWave(x, array.numMics, array.spacing, from.doaDeg, array.sampleRate, lead);
    const Arrival a = arrivalFrom(array, steer, from);
    std::vector<std::vector<double>> mics;
    for (std::size_t i = 0; i < a.delaySeconds.size(); ++i) {
        mics.push_back(fractionalDelay(x, lead + a.delaySeconds[i] * array.sampleRate));
        if (a.gain[i] != 1.0)
            for (double& v : mics.back()) v *= a.gain[i];
    }
    return mics;
}

// A panel over the scene's time, its active frames to be shaded.
LinePanel timePanel(const std::string& title, const std::string& yLabel, double yMin, double yMax) {
    LinePanel p;
    p.title = title;
    p.xLabel = "time [s]";
    p.yLabel = yLabel;
    p.xMin = 0;
    p.xMax = Scene::seconds;
    p.yMin = yMin;
    p.yMax = yMax;
    p.shadeLabel = "active";
    return p;
}

// Talker and interferer are shifted by a common 80 samples (on a geometry
// or in the near field, more where the array is wider) so that every
// microphone's copy is causal for either sign of the direction.
double sceneLead(const ArraySettings& array) {
    const bool lineOfSpacing = array.positions.empty() && array.field == FieldModel::Far;
    return lineOfSpacing
               ? 80.0
               : std::max(80.0, std::ceil(arrivalSpanSeconds(array) * array.sampleRate) + 16.0);
}

std::string arrayText(const ArraySettings& array, const ArrayGeometry& geometry) {
    return array.positions.empty() ? std::to_string(array.numMics) + " microphones " +
                                         lengthText(array.spacing) + " apart"
                                   : geometry.describe();
}

std::string nearFieldText(const ArraySettings& array) {
    return array.field == FieldModel::Near ? ", near field at " + lengthText(array.sourceDistance)
                                           : "";
}

const char* profileText(const ArraySettings& array) {
    return array.profile == AmplitudeProfile::Sinc ? "sinc profile" : "delay-and-sum";
}

// The moving talker's scene: from -40 to +40 degrees at constant angular
// speed over the scene (on a geometry azimuth 50 to 130, as the line's
// directions map), with the first scene's talker and noise.
struct MovingScene {
    static constexpr double startDeg = -40.0, endDeg = 40.0;
    // The talker's direction from broadside at time t (seconds) of the
    // microphone signals.
    static double at(double t) { return startDeg + (endDeg - startDeg) * t / Scene::seconds; }
};

// What the moving scene writes into its folder.
constexpr const char* kMovingFiles[] = {"moving_scene.wav", "moving_fixed.wav",
                                        "moving_localizer.wav", "moving_true.wav",
                                        "moving_tracking.png"};

// A direction from broadside as the array is steered to it: on a geometry,
// azimuth 90 + doa in the x-y plane.
Aim sceneAim(double doaDeg, bool onGeometry) {
    return onGeometry ? Aim::direction(90.0 + doaDeg, 0.0) : Aim::linear(doaDeg);
}

// x from a source moving along `path` (its direction at a time in seconds):
// each microphone's copy delayed sample by sample by the arrival from where
// the source is then, `lead` samples late, with the near field's gains.
std::vector<std::vector<double>> arrivingMoving(const std::vector<double>& x,
                                                const ArraySettings& array,
                                                const std::function<Aim(double)>& path,
                                                double lead) {
    // The arrival is evaluated every kStep samples and interpolated linearly
    // in between: the direction moves by a hundredth of a degree there.
    constexpr std::size_t kStep = 32;
    const std::size_t len = x.size(), m = static_cast<std::size_t>(array.numMics);
    const double fs = array.sampleRate;
    std::vector<std::vector<double>> delay(m, std::vector<double>(len)),
        gain(m, std::vector<double>(len));
    Arrival from = arrivalFrom(array, path(0.0), path(0.0));
    for (std::size_t s0 = 0; s0 < len; s0 += kStep) {
        const Aim next = path(static_cast<double>(s0 + kStep) / fs);
        const Arrival to = arrivalFrom(array, next, next);
        for (std::size_t t = s0; t < std::min(len, s0 + kStep); ++t) {
            const double w = static_cast<double>(t - s0) / kStep;
            for (std::size_t i = 0; i < m; ++i) {
                delay[i][t] = lead + fs * (from.delaySeconds[i] +
                                           w * (to.delaySeconds[i] - from.delaySeconds[i]));
                gain[i][t] = from.gain[i] + w * (to.gain[i] - from.gain[i]);
            }
        }
        from = to;
    }
    std::vector<std::vector<double>> mics;
    for (std::size_t i = 0; i < m; ++i) {
        mics.push_back(varyingDelay(x, delay[i]));
        for (std::size_t t = 0; t < len; ++t) mics.back()[t] *= gain[i][t];
    }
    return mics;
}

// The directions a pass was steered to, frame by frame, to steer the
// component passes the same way: the beamformer is linear for a given
// sequence of directions.
struct SteeringPlan {
    std::vector<std::array<double, 4>> rows;
    std::vector<Aim> aims;
};

FrameHooks replaying(const SteeringPlan& plan, std::optional<FrameSteering>& steering) {
    return {[&](Session& s) { steering.emplace(s, 1, plan.aims.front()); },
            [&](std::size_t f) { steering->next(plan.rows[f], plan.aims[f]); },
            {}};
}

// Per frame of the moving scene's passes: talker and noise powers at the
// output (latency removed) and of the talker at microphone 0.
struct FramePowers {
    std::vector<double> talker, noise, talkerMic0;
};

FramePowers framePowers(const Pass& t, const Pass& noise, const std::vector<double>& talkerMic0,
                        int n, std::size_t lat) {
    FramePowers p;
    const auto N = static_cast<std::size_t>(n);
    for (std::size_t s0 = 0; s0 + N + lat <= t.out.size() && s0 + N <= talkerMic0.size(); s0 += N) {
        p.talker.push_back(ms(t.out, s0 + lat, s0 + lat + N));
        p.noise.push_back(ms(noise.out, s0 + lat, s0 + lat + N));
        p.talkerMic0.push_back(ms(talkerMic0, s0, s0 + N));
    }
    return p;
}

int movingTalkerDemo(const DemoOptions& o, const ArraySettings& array,
                     const ArrayGeometry& geometry, const Stopwatch& total) {
    const Say say{!o.quiet};
    const std::string dir = o.outDir + "/";
    const bool onGeometry = !array.positions.empty();
    const int m = array.numMics, n = array.frameLength;
    const double fs = array.sampleRate;
    const auto truthAt = [&](double t) { return sceneAim(MovingScene::at(t), onGeometry); };
    const Aim start = truthAt(0.0);
    // The backend takes the array and the localizer before anything is
    // written.
    const Backend backend(o.module);
    {
        const std::unique_ptr<Session> probe = Session::open(backend, array);
        LocalizerSteering check(*probe, 1, 1);
    }
    makeDirectory(o.outDir);

    TalkerVoice talker;
    const auto talkerSrc =
        speechLike(Scene::sampleRate, Scene::seconds, 1, talker, dbToRms(Scene::targetDbfs));
    const auto target = arrivingMoving(talkerSrc, array, truthAt, sceneLead(array));
    Random random(3);
    std::vector<std::vector<double>> noise, mix;
    for (int i = 0; i < m; ++i) {
        const auto& t = target[static_cast<std::size_t>(i)];
        noise.push_back(whiteNoise(t.size(), dbToRms(Scene::noiseDbfs), random));
        // The mixture as moving_scene.wav holds it (float samples), so that
        // `beamform run --doa auto` on that file steers frame for frame as here.
        mix.push_back(sum(t, noise.back()));
        for (double& v : mix.back()) v = static_cast<float>(v);
    }
    const std::size_t len = mix[0].size();
    const std::size_t frames =
        (len + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
    // The truth for frame f: the direction at the middle of its input.
    SteeringPlan truth, followed;
    for (std::size_t f = 0; f < frames; ++f) {
        const Aim a = truthAt((static_cast<double>(f) + 0.5) * n / fs);
        truth.aims.push_back(a);
        truth.rows.push_back({a.kind == Aim::Kind::LinearDoa ? a.doaDeg : 0.0, 0.0, 0.0, 0.0});
    }

    // Nine passes: the mixture, the talker and the noise, each steered three
    // ways. The localizer steers the mixture as `beamform run --doa auto`
    // does; the components replay the directions it chose.
    Progress progress("beamform demo", 9 * frames, o.progress && stderrIsTerminal());
    std::size_t done = 0;
    auto tick = [&] { progress.update(++done); };
    Stopwatch processing;
    std::optional<LocalizerSteering> localizer;
    Session* localized = nullptr;
    std::vector<double> beamDeg;  // the localizer-steered beam's direction per frame
    double firstTrackSeconds = NAN;
    const FrameHooks localizing{
        [&](Session& s) {
            localized = &s;
            localizer.emplace(s, 1, 1);
        },
        [&](std::size_t) {
            localizer->beforeFrame();
            followed.rows.push_back(localizer->row());
            followed.aims.push_back(localizer->aim());
        },
        [&](std::size_t f) {
            const Aim& a = localizer->aim();
            // On a line the direction table moves the beam once the row is
            // deltaDoa away; the beam is where the beamformer says.
            beamDeg.push_back(onGeometry ? a.azimuthDeg - 90.0
                                         : localized->displayedDoa().value_or(a.doaDeg));
            localizer->afterFrame();
            if (std::isnan(firstTrackSeconds) && localizer->sources().trackId(0) != 0)
                firstTrackSeconds = (static_cast<double>(f) + 1.0) * n / fs;
        }};
    const Pass pLoc = runPass(backend, array, localizing, mix, tick);
    std::optional<FrameSteering> steering;
    const Pass pLocT = runPass(backend, array, replaying(followed, steering), target, tick);
    const Pass pLocN = runPass(backend, array, replaying(followed, steering), noise, tick);
    const Pass pFix = runPass(backend, array, start, mix, tick);
    const Pass pFixT = runPass(backend, array, start, target, tick);
    const Pass pFixN = runPass(backend, array, start, noise, tick);
    const Pass pTrue = runPass(backend, array, replaying(truth, steering), mix, tick);
    const Pass pTrueT = runPass(backend, array, replaying(truth, steering), target, tick);
    const Pass pTrueN = runPass(backend, array, replaying(truth, steering), noise, tick);
    const double processSeconds = processing.seconds();
    progress.finish();

    // Powers as the first scene measures them: input samples [2N, len -
    // latency) against output samples shifted by the latency.
    const std::size_t lat = static_cast<std::size_t>(n + n / 2);
    const std::size_t a = 2 * static_cast<std::size_t>(n), b = len - lat;
    const double snrMic0 = powerDb(ms(target[0], a, b) / ms(noise[0], a, b));
    const auto snrOut = [&](const Pass& t, const Pass& nz) {
        return powerDb(ms(t.out, a + lat, b + lat) / ms(nz.out, a + lat, b + lat));
    };
    double dev = 0.0, ref = 0.0;
    for (std::size_t k = 0; k < pLoc.out.size(); ++k) {
        const double d = pLoc.out[k] - (pLocT.out[k] + pLocN.out[k]);
        dev += d * d;
        ref += pLoc.out[k] * pLoc.out[k];
    }
    // The beam against the truth over the active frames from the first
    // track on.
    std::vector<double> errors;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) * n / fs;
        if (pLoc.active[f] && t >= firstTrackSeconds)
            errors.push_back(std::abs(beamDeg[f] - MovingScene::at(t + 0.5 * n / fs)));
    }
    std::sort(errors.begin(), errors.end());
    const double medianError = errors.empty() ? NAN : errors[errors.size() / 2];
    const double worstError = errors.empty() ? NAN : errors.back();
    constexpr double kCloseDeg = 5.0;
    const auto close = static_cast<std::size_t>(
        std::upper_bound(errors.begin(), errors.end(), kCloseDeg) - errors.begin());

    const auto shown = [&](double doa) { return onGeometry ? 90.0 + doa : doa; };
    const std::string startText = placeText(start, array),
                      endText = placeText(truthAt(Scene::seconds), array);
    say("beamform demo, moving talker: %s, %d Hz, frames of %d, %s%s\n",
        arrayText(array, geometry).c_str(), Scene::sampleRate, n, profileText(array),
        nearFieldText(array).c_str());
    say("  scene (%.1f s): speech-like talker (%.0f dBFS) moving from %s to %s at %.0f deg/s,\n"
        "                 independent white noise on every microphone (%.0f dBFS)\n",
        Scene::seconds, Scene::targetDbfs, startText.c_str(), endText.c_str(),
        (MovingScene::endDeg - MovingScene::startDeg) / Scene::seconds, Scene::noiseDbfs);
    say("\n  talker : noise (power ratio over the whole signal)   output     gain   talker "
        "level\n");
    say("  microphone 0                                      %7.2f dB\n", snrMic0);
    const double talkerMic0 = ms(target[0], a, b);
    const auto line = [&](const char* what, const Pass& t, const Pass& nz) {
        const double snr = snrOut(t, nz);
        say("  %-48s  %7.2f dB %7.2f dB %7.2f dB\n", what, snr, snr - snrMic0,
            powerDb(ms(t.out, a + lat, b + lat) / talkerMic0));
    };
    const std::string fixedLabel = "beam fixed at " + startText + " (the start)";
    line(fixedLabel.c_str(), pFixT, pFixN);
    line("beam steered by the localizer (--doa auto)", pLocT, pLocN);
    line("beam steered to the true direction", pTrueT, pTrueN);
    say("  localizer: first track after %.2f s; from then on the beam is within %.0f deg of the\n"
        "    talker on %zu of %zu active frames (median %.1f deg, at most %.1f deg)\n",
        firstTrackSeconds, kCloseDeg, close, errors.size(), medianError, worstError);
    say("  localizer-steered mixture against the sum of its component outputs: %.1f dB\n"
        "    (linearity, and the float rounding of the mixture)\n",
        ref > 0 ? powerDb(dev / ref) : 0.0);
    const double audioSeconds = 9.0 * static_cast<double>(len) / fs;
    say("  processed 9 x %.1f s of %d-channel audio in %.3f s: real-time factor %.4f (%s)\n",
        Scene::seconds, m, processSeconds, processSeconds / audioSeconds,
        speedText(audioSeconds, processSeconds).c_str());

    writeWav(dir + "moving_scene.wav", mix, Scene::sampleRate, SampleFormat::Float);
    const auto aligned = [&](const Pass& p) {
        std::vector<double> y(p.out.begin() + static_cast<std::ptrdiff_t>(lat), p.out.end());
        y.resize(len, 0.0);
        return std::vector<std::vector<double>>{y};
    };
    writeWav(dir + "moving_fixed.wav", aligned(pFix), Scene::sampleRate, SampleFormat::Float);
    writeWav(dir + "moving_localizer.wav", aligned(pLoc), Scene::sampleRate, SampleFormat::Float);
    writeWav(dir + "moving_true.wav", aligned(pTrue), Scene::sampleRate, SampleFormat::Float);

    // The beam's direction and what it passes, frame by frame.
    Figure fig(1000, 960);
    fig.heading("A moving talker, and the beam following it",
                arrayText(array, geometry) + ", " + profileText(array) + ", frames of " +
                    std::to_string(n) + " samples; shaded: frames judged active");
    LinePanel where = timePanel("Direction", onGeometry ? "azimuth [deg]" : "from broadside [deg]",
                                shown(-60.0), shown(60.0));
    LinePanel snrPanel =
        timePanel("Output SNR, talker : noise, per active frame", "SNR [dB]", -10, 50);
    LinePanel level =
        timePanel("Talker level through the beamformer, per active frame", "gain [dB]", -30, 5);
    const Rgb grey{0.55, 0.55, 0.55}, blue{0.12, 0.47, 0.71}, black{0, 0, 0},
        orange{1.0, 0.55, 0.1};
    Series truthLine{{}, {}, black, "talker (true direction)", 1.4, true};
    Series beamLine{{}, {}, blue, "beam steered by the localizer", 2.0, false};
    Series fixedLine{{}, {}, orange, "beam fixed at the start", 1.6, false};
    const FramePowers fixedP = framePowers(pFixT, pFixN, target[0], n, lat),
                      locP = framePowers(pLocT, pLocN, target[0], n, lat),
                      trueP = framePowers(pTrueT, pTrueN, target[0], n, lat);
    Series mic0Snr{{}, {}, grey, "microphone 0", 1.1, false};
    Series snrFix{{}, {}, orange, "fixed at the start", 1.3, false};
    Series snrLoc{{}, {}, blue, "steered by the localizer", 1.6, false};
    Series snrTrue{{}, {}, black, "steered to the true direction", 1.2, true};
    Series gainFix = snrFix, gainLoc = snrLoc, gainTrue = snrTrue;
    const auto n0 = [&](std::size_t f) {
        const std::size_t s0 = f * static_cast<std::size_t>(n);
        return ms(noise[0], s0, s0 + static_cast<std::size_t>(n));
    };
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) * n / fs, mid = t + 0.5 * n / fs;
        if (pLoc.active[f]) where.shaded.emplace_back(t, t + n / fs);
        truthLine.x.push_back(mid);
        truthLine.y.push_back(shown(MovingScene::at(mid)));
        beamLine.x.push_back(mid);
        beamLine.y.push_back(shown(beamDeg[f]));
        if (f >= locP.talker.size()) continue;
        const bool on = pLoc.active[f] != 0;
        // A ratio of two frame powers in dB; no point where the frame holds
        // none of the one below (a pause can be judged active).
        const auto ratioDb = [on](double a, double b) {
            return on && b > 0.0 ? powerDb(a / b) : NAN;
        };
        const auto add = [&](Series& snr, Series& gain, const FramePowers& p) {
            snr.x.push_back(mid);
            snr.y.push_back(ratioDb(p.talker[f], p.noise[f]));
            gain.x.push_back(mid);
            gain.y.push_back(ratioDb(p.talker[f], p.talkerMic0[f]));
        };
        mic0Snr.x.push_back(mid);
        mic0Snr.y.push_back(ratioDb(locP.talkerMic0[f], n0(f)));
        add(snrFix, gainFix, fixedP);
        add(snrLoc, gainLoc, locP);
        add(snrTrue, gainTrue, trueP);
    }
    fixedLine.x = {0.0, Scene::seconds};
    fixedLine.y = {shown(MovingScene::startDeg), shown(MovingScene::startDeg)};
    snrPanel.shaded = level.shaded = where.shaded;
    where.series = {fixedLine, beamLine, truthLine};
    snrPanel.series = {mic0Snr, snrFix, snrLoc, snrTrue};
    level.series = {gainFix, gainLoc, gainTrue};
    fig.line(where, {10, 56, 980, 290});
    fig.line(snrPanel, {10, 356, 980, 290});
    fig.line(level, {10, 656, 980, 290});
    fig.save(dir + "moving_tracking.png");

    say("\n  wrote %smoving_scene.wav (%d channels), moving_fixed.wav, moving_localizer.wav,\n"
        "        moving_true.wav (latency removed), moving_tracking.png   [%.1f s in all]\n",
        dir.c_str(), m, total.seconds());
    return 0;
}

}  // namespace

int demoCommand(const DemoOptions& o) {
    Stopwatch total;
    const Say say{!o.quiet};
    const std::string dir = o.outDir + "/";
    std::vector<NamedFile> outputs;
    if (o.movingTalker)
        for (const char* f : kMovingFiles) outputs.push_back({"--out", dir + f});
    else
        for (const char* f : kDemoFiles) outputs.push_back({"--out", dir + f});
    checkDistinctFiles({{"--module", o.module}}, outputs);
    refuseModuleWithGeometry(o.module, o.positions);
    for (const NamedFile& f : outputs) refuseToClobber(f.path);
    ArraySettings array;
    array.numMics = o.numMics;
    array.sampleRate = Scene::sampleRate;
    array.spacing = o.spacing;
    array.frameLength = Scene::frameLength;
    array.profile = o.profile;
    array.field = o.field;
    array.sourceDistance = o.sourceDistance;
    ArrayGeometry geometry;
    if (!o.positions.empty()) {
        array.positions = o.positions;
        array.geometry = o.geometry;
        array.numMics = static_cast<int>(o.positions.size());
        geometry.positions = o.positions;
        geometry.name = o.geometry;
        geometry.shape = shapeOf(o.positions);
    }
    const bool onGeometry = !array.positions.empty();
    if (o.movingTalker) return movingTalkerDemo(o, array, geometry, total);
    const Aim steer =
        onGeometry ? Aim::direction(Scene::targetAzimuth, 0.0) : Aim::linear(Scene::targetDeg);
    const Aim interferer = onGeometry ? Aim::direction(Scene::interfererAzimuth, 0.0)
                                      : Aim::linear(Scene::interfererDeg);
    const bool withMap = mapsElevation(array);
    // The backend takes the array (a module file takes no geometry) before
    // anything is written.
    const Backend backend(o.module);
    Session::open(backend, array)->steer(steer);
    makeDirectory(o.outDir);
    const int m = array.numMics, n = array.frameLength;
    const double fs = array.sampleRate;

    // The scene.
    TalkerVoice talker;
    TalkerVoice other;
    other.pitchLow = 180;
    other.pitchHigh = 250;
    other.formantShift = 1.15;
    other.pauseFraction = 0.45;
    const auto targetSrc =
        speechLike(Scene::sampleRate, Scene::seconds, 1, talker, dbToRms(Scene::targetDbfs));
    const auto interfSrc =
        speechLike(Scene::sampleRate, Scene::seconds, 2, other, dbToRms(Scene::interfererDbfs));
    const double lead = sceneLead(array);
    const auto target = arriving(targetSrc, array, steer, steer, lead);
    const auto interf = arriving(interfSrc, array, steer, interferer, lead);
    Random random(3);
    std::vector<std::vector<double>> noise, mix;
    for (int i = 0; i < m; ++i) {
        const auto& t = target[static_cast<std::size_t>(i)];
        noise.push_back(whiteNoise(t.size(), dbToRms(Scene::noiseDbfs), random));
        mix.push_back(sum(sum(t, interf[static_cast<std::size_t>(i)]), noise.back()));
    }
    const std::size_t len = mix[0].size();

    // Four passes through fresh instances: the mixture, and each component on
    // its own; the beamformer is linear for a fixed direction, so the components'
    // outputs give exact signal and noise powers at the output.
    const std::size_t framesPerPass =
        (len + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n);
    const std::vector<Aim> angles = patternDirections(array, steer, 1.0);
    constexpr double kMapStep = 3.0;
    const std::size_t mapCount = withMap ? mapDirectionCount(kMapStep) : 0;
    Progress progress("beamform demo", 4 * framesPerPass + angles.size() + mapCount,
                      o.progress && stderrIsTerminal());
    std::size_t done = 0;
    auto tick = [&] { progress.update(++done); };
    Stopwatch processing;
    const Pass pMix = runPass(backend, array, steer, mix, tick);
    const Pass pT = runPass(backend, array, steer, target, tick);
    const Pass pI = runPass(backend, array, steer, interf, tick);
    const Pass pN = runPass(backend, array, steer, noise, tick);
    const double processSeconds = processing.seconds();
    const BeamPattern pattern = measurePattern(backend, array, steer, angles, 257,
                                               [&](std::size_t) { progress.update(++done); });
    ElevationMap map;
    if (withMap)
        map = measureElevationMap(backend, array, steer, kMapStep,
                                  defaultMapFrequencies(Scene::sampleRate),
                                  [&](std::size_t) { progress.update(++done); });
    progress.finish();

    // Powers over the stretch where the output is fully formed: input samples
    // [2N, len - latency) against output samples shifted by the latency.
    const std::size_t lat = static_cast<std::size_t>(n + n / 2);
    const std::size_t a = 2 * static_cast<std::size_t>(n), b = len - lat;
    const double t0 = ms(target[0], a, b), i0 = ms(interf[0], a, b), n0 = ms(noise[0], a, b);
    const double in0 = ms(sum(interf[0], noise[0]), a, b);
    const double tO = ms(pT.out, a + lat, b + lat), iO = ms(pI.out, a + lat, b + lat),
                 nO = ms(pN.out, a + lat, b + lat);
    const double inO = ms(sum(pI.out, pN.out), a + lat, b + lat);
    const double snrMic0 = powerDb(t0 / in0), snrOut = powerDb(tO / inO);
    const double noiseGain = powerDb(tO / nO) - powerDb(t0 / n0);
    const double interfGain = powerDb(tO / iO) - powerDb(t0 / i0);
    // Delay and sum passes the talker at 0 dB and sums the noise with the
    // filters' gains: 1 in the far field, the spreading rho_i / rho_0 the
    // filters undo in the near field (the inverse of the talker's
    // amplitudes), so the noise gain is M^2 / sum of the squared gains.
    double gainSquares = 0.0;
    for (const double g : arrivalFrom(array, steer, steer).gain) gainSquares += 1.0 / (g * g);
    const double theory =
        array.field == FieldModel::Near ? powerDb(m * m / gainSquares) : powerDb(m);
    // Linearity: the mixture's output against the sum of the parts' outputs.
    double dev = 0.0, ref = 0.0;
    for (std::size_t k = 0; k < pMix.out.size(); ++k) {
        const double d = pMix.out[k] - (pT.out[k] + pI.out[k] + pN.out[k]);
        dev += d * d;
        ref += pMix.out[k] * pMix.out[k];
    }
    std::size_t activeFrames = 0;
    for (char c : pMix.active) activeFrames += static_cast<std::size_t>(c);
    const double audioSeconds = 4.0 * static_cast<double>(len) / fs;

    const char* profileName = profileText(array);
    // What the beamformer's own estimate compares: active frames (talker,
    // interferer and noise) against inactive ones (noise alone).
    double activeSig = 0.0, noiseAll = 0.0, activeDbSum = 0.0;
    std::size_t activeCount = 0;
    for (std::size_t f = 0; f < pMix.active.size(); ++f) {
        const std::size_t s0 = f * static_cast<std::size_t>(n) + lat,
                          s1 = s0 + static_cast<std::size_t>(n);
        if (s1 > pMix.out.size()) break;
        noiseAll += ms(pN.out, s0, s1);
        if (pMix.active[f]) {
            double p = 0.0;
            for (std::size_t k = s0; k < s1; ++k)
                p += (pT.out[k] + pI.out[k]) * (pT.out[k] + pI.out[k]);
            activeSig += p / n;
            ++activeCount;
            activeDbSum += powerDb((p / n) / ms(pN.out, s0, s1));
        }
    }
    const double estimateRef = activeCount
                                   ? powerDb((activeSig / static_cast<double>(activeCount)) /
                                             (noiseAll / static_cast<double>(pMix.active.size())))
                                   : NAN;

    const std::string arrayName = arrayText(array, geometry);
    const std::string nearText = nearFieldText(array);
    say("beamform demo: %s, %d Hz, frames of %d, %s steered to %s%s\n", arrayName.c_str(),
        Scene::sampleRate, n, profileName,
        (onGeometry ? placeText(steer, ArraySettings{}) : signedDeg(Scene::targetDeg)).c_str(),
        nearText.c_str());
    say("  scene (%.1f s): speech-like talker at %s (%.0f dBFS), speech-like interferer at %s "
        "(%.0f dBFS),\n"
        "                 independent white noise on every microphone (%.0f dBFS)\n",
        Scene::seconds, placeText(steer, array).c_str(), Scene::targetDbfs,
        placeText(interferer, array).c_str(), Scene::interfererDbfs, Scene::noiseDbfs);
    say("\n  SNR (power ratio over the whole signal)      mic 0     output     gain\n");
    say("  talker : (interferer + noise)             %7.2f dB %7.2f dB %7.2f dB\n", snrMic0, snrOut,
        snrOut - snrMic0);
    say("  talker : noise                            %7.2f dB %7.2f dB %7.2f dB", powerDb(t0 / n0),
        powerDb(tO / nO), noiseGain);
    if (array.profile == AmplitudeProfile::Constant && array.field == FieldModel::Near)
        say("   theory 10 log10(M^2 / sum g^2) = %.2f dB", theory);
    else if (array.profile == AmplitudeProfile::Constant)
        say("   theory 10 log10(%d) = %.2f dB", m, theory);
    say("\n  talker : interferer                       %7.2f dB %7.2f dB %7.2f dB\n",
        powerDb(t0 / i0), powerDb(tO / iO), interfGain);
    say("  talker level through the beamformer: %+.2f dB (a coherent sum keeps it at 0 dB)\n",
        powerDb(tO / t0));
    say("  mixture output against the sum of the component outputs: %.1f dB (linearity)\n",
        ref > 0 ? powerDb(dev / ref) : 0.0);
    say("  frames judged active: %zu of %zu; beamformer's SNR estimate at the end: %.1f dB\n"
        "    (it weighs active frames against inactive ones; measured at the output over the "
        "active frames,\n"
        "     (talker + interferer) : noise averages %.1f dB per frame, %.1f dB as a ratio of mean "
        "powers)\n",
        activeFrames, pMix.active.size(), pMix.snr.back(),
        activeCount ? activeDbSum / static_cast<double>(activeCount) : NAN, estimateRef);
    if (pMix.disagreements > 0)
        say("  warning: in %zu frames the SNR estimate moved on a frame judged inactive\n",
            pMix.disagreements);
    say("  beam width (-3 dB%s) at 1 kHz: %s, at 4 kHz: %s\n", onGeometry ? ", in azimuth" : "",
        beamWidthText(pattern, 1000).c_str(), beamWidthText(pattern, 4000).c_str());
    say("  processed 4 x %.1f s of %d-channel audio in %.3f s: real-time factor %.4f (%s)\n",
        Scene::seconds, m, processSeconds, processSeconds / audioSeconds,
        speedText(audioSeconds, processSeconds).c_str());

    // Files.
    writeWav(dir + "scene.wav", mix, Scene::sampleRate, SampleFormat::Float);
    writeWav(dir + "mic0.wav", {mix[0]}, Scene::sampleRate, SampleFormat::Float);
    writeWav(dir + "talker_at_mic0.wav", {target[0]}, Scene::sampleRate, SampleFormat::Float);
    std::vector<double> aligned(pMix.out.begin() + static_cast<std::ptrdiff_t>(lat),
                                pMix.out.end());
    aligned.resize(len, 0.0);
    writeWav(dir + "beamformed.wav", {aligned}, Scene::sampleRate, SampleFormat::Float);

    PatternPlotNotes notes;
    notes.title = "Beam pattern measured through the beamformer";
    char sub[300];
    if (onGeometry)
        std::snprintf(sub, sizeof sub, "%s, %d Hz, N = %d, %s steered to %s%s",
                      geometry.describe().c_str(), Scene::sampleRate, n, profileName,
                      placeText(steer, ArraySettings{}).c_str(), nearText.c_str());
    else
        std::snprintf(sub, sizeof sub,
                      "%d microphones, %s spacing, %d Hz, N = %d, %s steered to %s%s", m,
                      lengthText(array.spacing).c_str(), Scene::sampleRate, n, profileName,
                      signedDeg(Scene::targetDeg).c_str(), nearText.c_str());
    notes.subtitle = sub;
    if (onGeometry) {
        notes.directions = {{Scene::targetAzimuth, "talker"},
                            {Scene::interfererAzimuth, "interferer"}};
        notes.points = {{Scene::targetAzimuth, 0.0, "talker"},
                        {Scene::interfererAzimuth, 0.0, "interferer"}};
    } else {
        notes.directions = {{Scene::targetDeg, "talker"}, {Scene::interfererDeg, "interferer"}};
    }
    plotPattern(dir + "beam_pattern.png", pattern, notes, withMap ? &map : nullptr);

    // Per-frame picture: levels, activity, SNR.
    Figure fig(1000, 720);
    fig.heading("Activity and SNR over time", "microphone 0 and the beamformer output, frames of " +
                                                  std::to_string(n) +
                                                  " samples; shaded: frames judged active");
    LinePanel levels = timePanel("Frame level", "level [dBFS]", -70, -10);
    LinePanel snrPanel = timePanel("Output SNR", "SNR [dB]", -20, 50);
    Series mic0Level{{}, {}, {0.55, 0.55, 0.55}, "microphone 0", 1.3, false};
    Series outLevel{{}, {}, {0.12, 0.47, 0.71}, "output", 1.6, false};
    Series estimate{{}, {}, {0.84, 0.15, 0.16}, "beamformer's SNR estimate", 2.2, false};
    Series measured{
        {}, {}, {0.12, 0.47, 0.71}, "talker : (interferer + noise), per active frame", 1.1, false};
    Series speechNoise{
        {}, {}, {1.0, 0.55, 0.1}, "(talker + interferer) : noise, per active frame", 1.1, false};
    const std::size_t frames = pMix.active.size();
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) * n / fs;
        const std::size_t s0 = f * static_cast<std::size_t>(n),
                          s1 = s0 + static_cast<std::size_t>(n);
        if (pMix.active[f]) levels.shaded.emplace_back(t, t + n / fs);
        mic0Level.x.push_back(t + 0.5 * n / fs);
        mic0Level.y.push_back(s1 <= len ? powerDb(ms(mix[0], s0, s1)) : NAN);
        const bool inside = s1 + lat <= pMix.out.size();
        outLevel.x.push_back(t + 0.5 * n / fs);
        outLevel.y.push_back(inside ? powerDb(ms(pMix.out, s0 + lat, s1 + lat)) : NAN);
        estimate.x.push_back(t + n / fs);
        estimate.y.push_back(pMix.snr[f]);
        if (inside) {
            // Measured at the output from the components; drawn on active
            // frames only, where the estimate moves.
            const double pt = ms(pT.out, s0 + lat, s1 + lat), pn = ms(pN.out, s0 + lat, s1 + lat);
            double pr = 0, ps = 0;
            for (std::size_t k = s0 + lat; k < s1 + lat; ++k) {
                pr += (pI.out[k] + pN.out[k]) * (pI.out[k] + pN.out[k]);
                ps += (pT.out[k] + pI.out[k]) * (pT.out[k] + pI.out[k]);
            }
            pr /= n;
            ps /= n;
            const bool on = pMix.active[f] != 0;
            measured.x.push_back(t + 0.5 * n / fs);
            measured.y.push_back(on && pt > 0 && pr > 0 ? powerDb(pt / pr) : NAN);
            speechNoise.x.push_back(t + 0.5 * n / fs);
            speechNoise.y.push_back(on && ps > 0 && pn > 0 ? powerDb(ps / pn) : NAN);
        }
    }
    snrPanel.shaded = levels.shaded;
    levels.series = {mic0Level, outLevel};
    snrPanel.series = {measured, speechNoise, estimate};
    fig.line(levels, {10, 56, 980, 320});
    fig.line(snrPanel, {10, 386, 980, 320});
    fig.save(dir + "snr_activity.png");

    say("\n  wrote %sscene.wav (%d channels), mic0.wav, talker_at_mic0.wav, beamformed.wav "
        "(latency removed),\n"
        "        beam_pattern.png, snr_activity.png   [%.1f s in all]\n",
        dir.c_str(), m, total.seconds());
    return 0;
}

}  // namespace beamform
