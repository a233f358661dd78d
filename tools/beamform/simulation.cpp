/*
 * Turns a parsed scene into microphone signals by image-source responses and FFT convolution.
 * setUpRoom settles the absorption and the response length, and loadSignals brings the emitted
 * signals to one common length; simulate needs both results. It adds the sources into shared
 * channel buffers, measures their power there, and then scales the noise fields against it, so the
 * sources must come before the noise. firstResponses and truthTrack work from the same scene, the
 * first with the same setup, the second with the same hop as the moving renderer. Input that
 * cannot be rendered ends in a UserError that names the scene.
 */
#include "simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio_io.h"
#include "engine/constants.h"
#include "errors.h"
#include "fft_convolution.h"
#include "noise_field.h"
#include "synth.h"

namespace beamform {

namespace {

// A moving source's reflections up to this order follow it block by block;
// the later ones (the reverberant tail, where a few centimetres change
// nothing one can hear or measure) are computed at points kAnchorMetres
// apart along its path and blended between the two nearest.
constexpr int kEarlyOrder = 3;
constexpr double kAnchorMetres = 0.5;
// More image sources than this would take minutes.
constexpr double kMostImages = 5e7;

std::string where(const SimulationScene& scene, int line) {
    return scene.name + ":" + std::to_string(line) + ": ";
}

// Three significant digits: 0.01234 reads "0.0123 s".
std::string secondsText(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

// The mean position. The list must not be empty, since the sum is divided by its size.
MicPosition centreOf(const std::vector<MicPosition>& mics) {
    MicPosition c{};
    for (const MicPosition& m : mics) c = {c.x + m.x, c.y + m.y, c.z + m.z};
    const double n = static_cast<double>(mics.size());
    return {c.x / n, c.y / n, c.z / n};
}

// The active power of the microphone signals, averaged over them.
double activePower(const std::vector<std::vector<double>>& mics, int sampleRate) {
    double sum = 0.0;
    for (const auto& m : mics) sum += activeMeanSquare(m.data(), m.size(), sampleRate);
    return sum / static_cast<double>(mics.size());
}

// Unlike activePower, this averages over the whole length; it serves to normalise the noise
// fields.
double meanPower(const std::vector<std::vector<double>>& mics) {
    double sum = 0.0;
    for (const auto& m : mics) sum += meanSquare(m.data(), m.size());
    return sum / static_cast<double>(mics.size());
}

// Zeroes just the stretch the last position filled, not the whole buffer, and keeps the channels'
// sizes so that they can be reused for the next position. The min covers a channel shorter than
// `end`.
void clearTo(std::vector<std::vector<double>>& responses, std::size_t end) {
    for (auto& r : responses)
        std::fill(r.begin(), r.begin() + static_cast<long>(std::min(end, r.size())), 0.0);
}

// The squared-sine window of block b (centre b hop) at sample t.
double blockWindow(long t, long b, long hop) {
    // u runs from 0 to 1 between the centres of the neighbouring blocks, so two overlapping
    // windows are sin^2 and cos^2 and add up to 1. With hop 4 and t = 2, block 1 has u = 0.25 and
    // block 0 has u = 0.75: 0.5 each.
    const double u = static_cast<double>(t - (b - 1) * hop) / static_cast<double>(2 * hop);
    const double s = std::sin(PI * u);
    return u > 0.0 && u < 1.0 ? s * s : 0.0;
}

// Renders one source into `out`: a fixed one through its responses, a
// moving one block by block.
class SourceRenderer {
public:
    // Scene and setup are held by reference, so both must outlive the renderer.
    SourceRenderer(const SimulationScene& scene, const RoomSetup& setup)
        : scene_(scene), model_(setup.room, scene.sampleRate), setup_(setup) {}

    // Adds to `out` instead of overwriting it, so sources can be rendered one after another into
    // the same channels. Returns the number of image sources for the start of the track.
    std::size_t render(const SceneSource& source, const std::vector<double>& x,
                       std::vector<std::vector<double>>& out,
                       const std::function<void(double)>& progress) {
        const ImageSet all{0, setup_.maxOrder, setup_.responseSeconds};
        if (!source.track.moving()) {
            std::size_t last = 0;
            const std::size_t images =
                model_.add(source.track.points.front(), scene_.mics, all, responses_, &last);
            // The output begins kLead samples before the signal, which puts response sample kLead
            // at the signal's time zero. Each convolution in this class makes the same shift, or
            // early and late reflections would not line up.
            convolver_.convolveAdd(x.data(), x.size(), -ImageSourceModel::kLead, responses_, last,
                                   out);
            // Must follow the convolution: the next call to add expects silent buffers, or this
            // source's response would leak into the next one's.
            clearTo(responses_, last);
            if (progress) progress(1.0);
            return images;
        }
        return renderMoving(source.track, x, out, progress);
    }

private:
    // Cuts the signal into windowed blocks and sends each through the response from the source's
    // position at the block's centre. Since the windows add up to 1, a source at rest would come
    // out as if it were rendered whole.
    std::size_t renderMoving(const PositionTrack& track, const std::vector<double>& x,
                             std::vector<std::vector<double>>& out,
                             const std::function<void(double)>& progress) {
        const long n = static_cast<long>(x.size());
        // For n = 100 and hop 16 there are 115 / 16 + 1 = 8 blocks. Block 7 is centred on 112 and
        // starts at 96, so samples 96 to 99 get its rising half along with the falling half of
        // block 6.
        const long hop = hopSamples(scene_.sampleRate);
        // Block b is centred on b hop; the last one's rising half covers the
        // end of the signal.
        const long blocks = (n + hop - 1) / hop + 1;
        const double fs = scene_.sampleRate;
        // Without a room, or with an order of at most kEarlyOrder, the early set below already
        // holds each reflection wanted, and renderLate is skipped.
        const bool late = setup_.room && setup_.maxOrder > kEarlyOrder;
        const ImageSet early{0, std::min(setup_.maxOrder, kEarlyOrder), setup_.responseSeconds};
        std::size_t images = 0;
        std::vector<double> segment(static_cast<std::size_t>(2 * hop));
        for (long b = 0; b < blocks; ++b) {
            // Negative for block 0, whose rising half lies before the signal; samples outside
            // 0..n-1 are taken as zero below.
            const long start = (b - 1) * hop;
            for (long i = 0; i < 2 * hop; ++i) {
                const long t = start + i;
                segment[static_cast<std::size_t>(i)] =
                    t >= 0 && t < n ? blockWindow(t, b, hop) * x[static_cast<std::size_t>(t)] : 0.0;
            }
            std::size_t last = 0;
            const std::size_t used = model_.add(track.at(static_cast<double>(b * hop) / fs),
                                                scene_.mics, early, responses_, &last);
            // Counted for one position, not summed over the blocks, so the figure compares with
            // that of a fixed source.
            if (b == 0) images = used;
            convolver_.convolveAdd(segment.data(), segment.size(), start - ImageSourceModel::kLead,
                                   responses_, last, out);
            clearTo(responses_, last);
            // The blocks fill the first half of the progress range when renderLate is to follow,
            // else the whole of it.
            if (progress && b % 64 == 0)
                progress((late ? 0.5 : 1.0) * static_cast<double>(b) / static_cast<double>(blocks));
        }
        // The early set ends at kEarlyOrder and the tail starts one order later, so no reflection
        // is rendered twice and the two counts can be added.
        if (late) images += renderLate(track, x, blocks, hop, out, progress);
        if (progress) progress(1.0);
        return images;
    }

    // The reflections past kEarlyOrder: anchors evenly spaced along the path,
    // at most kAnchorMetres apart; each block's share goes to the two anchors
    // around the distance travelled by its centre, weighted by nearness.
    std::size_t renderLate(const PositionTrack& track, const std::vector<double>& x, long blocks,
                           long hop, std::vector<std::vector<double>>& out,
                           const std::function<void(double)>& progress) {
        const long n = static_cast<long>(x.size());
        const double fs = scene_.sampleRate;
        const double path = track.travelled(track.times.back());
        // A path of 1.2 m gives ceil(2.4) = 3 legs of 0.4 m, with anchors 0 to 3 at 0, 0.4, 0.8
        // and 1.2 m. At least one leg is kept, so a path of length zero still has its anchors; its
        // spacing is then 0, which the loop below must not divide by.
        const long legs = std::max(1L, static_cast<long>(std::ceil(path / kAnchorMetres)));
        const double spacing = path / static_cast<double>(legs);
        std::vector<long> anchor(static_cast<std::size_t>(blocks));
        std::vector<double> share(static_cast<std::size_t>(blocks));  // of anchor + 1
        for (long b = 0; b < blocks; ++b) {
            const double u =
                spacing > 0.0 ? track.travelled(static_cast<double>(b * hop) / fs) / spacing : 0.0;
            // With a spacing of 0.4 m, 0.5 m travelled is u = 1.25: anchor 1 with share 0.25 for
            // anchor 2. At the very end u equals legs, and the min makes that the last leg with
            // share 1, so anchor + 1 stays within the legs + 1 anchors. The clamp takes up
            // rounding.
            const long a = std::min(static_cast<long>(u), legs - 1);
            anchor[static_cast<std::size_t>(b)] = a;
            share[static_cast<std::size_t>(b)] = std::clamp(u - static_cast<double>(a), 0.0, 1.0);
        }
        const ImageSet tail{kEarlyOrder + 1, setup_.maxOrder, setup_.responseSeconds};
        std::size_t images = 0;
        std::vector<double> input;
        // The blocks that give each anchor a weight: a contiguous run, since
        // the distance travelled only grows.
        std::vector<std::pair<long, long>> runs(static_cast<std::size_t>(legs + 1), {-1, -1});
        // Relies on being called with b in rising order: the first call fixes the start of the run
        // and each later one moves its end. A start of -1 marks an anchor without blocks.
        auto extend = [&](long a, long b) {
            auto& [first, lastBlock] = runs[static_cast<std::size_t>(a)];
            if (first < 0) first = b;
            lastBlock = b;
        };
        for (long b = 0; b < blocks; ++b) {
            extend(anchor[static_cast<std::size_t>(b)], b);
            // A share of 0 leaves the next anchor's run alone, so an anchor that would receive
            // nothing needs no responses.
            if (share[static_cast<std::size_t>(b)] > 0.0)
                extend(anchor[static_cast<std::size_t>(b)] + 1, b);
        }
        // Gathers an anchor's weighted blocks into one input and convolves once, so the long tail
        // responses are computed once per anchor and not once per block.
        for (long a = 0; a <= legs; ++a) {
            const auto [first, lastBlock] = runs[static_cast<std::size_t>(a)];
            // Happens when the source passes more than a leg between two blocks, or when the
            // signal ends before the path does.
            if (first < 0) continue;
            // The windows of the run reach one hop beyond its first and last centres; the range is
            // cut to the signal, so x can be read below without a further check.
            const long start = std::max(0L, (first - 1) * hop);
            const long end = std::min(n, (lastBlock + 1) * hop);
            input.assign(static_cast<std::size_t>(std::max(0L, end - start)), 0.0);
            for (long b = first; b <= lastBlock; ++b) {
                const long ab = anchor[static_cast<std::size_t>(b)];
                const double s = share[static_cast<std::size_t>(b)];
                // Within the run a block lies either on the leg starting at this anchor or on the
                // one ending at it. The block's two weights add up to 1, so over all the anchors
                // the inputs add up to the signal again.
                const double weight = ab == a ? 1.0 - s : s;
                if (weight == 0.0) continue;
                for (long t = std::max(start, (b - 1) * hop); t < std::min(end, (b + 1) * hop); ++t)
                    input[static_cast<std::size_t>(t - start)] +=
                        weight * blockWindow(t, b, hop) * x[static_cast<std::size_t>(t)];
            }
            std::size_t last = 0;
            const std::size_t used = model_.add(track.along(static_cast<double>(a) * spacing),
                                                scene_.mics, tail, responses_, &last);
            // The start of the path alone is counted, to match the early count of block 0.
            if (a == 0) images = used;
            convolver_.convolveAdd(input.data(), input.size(), start - ImageSourceModel::kLead,
                                   responses_, last, out);
            clearTo(responses_, last);
            if (progress)
                progress(0.5 + 0.5 * static_cast<double>(a + 1) / static_cast<double>(legs + 1));
        }
        return images;
    }

    const SimulationScene& scene_;
    ImageSourceModel model_;
    const RoomSetup& setup_;
    FftConvolver convolver_;
    // Scratch channels shared by the render methods. Between positions they are silent, because
    // each convolution is followed by clearTo.
    std::vector<std::vector<double>> responses_;
};

}  // namespace

// At 48000 Hz this is 192 samples; at 2000 Hz the 8 samples it comes to are raised to 16.
int hopSamples(int sampleRate) {
    return std::max(16, static_cast<int>(std::lround(kHopSeconds * sampleRate)));
}

// The order of steps matters: the response length comes first, since the image count, the fit and
// the decay measurement depend on it, and the count is checked before the costly fit. The scene is
// left as it is; a fitted absorption goes into the setup's own copy of the room.
RoomSetup setUpRoom(const SimulationScene& scene) {
    RoomSetup setup;
    setup.room = scene.room;
    setup.maxOrder = scene.maxOrder;
    // The farthest direct path: the largest distance from a microphone to a
    // point of a track lies at one of its points.
    double farthest = 0.0;
    for (const SceneSource& s : scene.sources)
        for (const MicPosition& p : s.track.points)
            for (const MicPosition& m : scene.mics)
                farthest = std::max(farthest, norm(minus(p, m)));
    const double direct = farthest / SPEED_OF_SOUND;
    // In the open there is just the direct path, so the responses need reach no further than the
    // farthest one; `fit` stays empty and decayTime 0.
    if (!scene.room) {
        setup.responseSeconds = direct;
        return setup;
    }
    if (scene.responseSeconds) {
        // A shorter response would end before the sound of the farthest position arrives, leaving
        // it silent there.
        if (*scene.responseSeconds < direct)
            throw UserError(
                where(scene, scene.lengthLine) + "length " + secondsText(*scene.responseSeconds) +
                " is shorter than the farthest direct path (" + secondsText(direct) + ")");
        setup.responseSeconds = *scene.responseSeconds;
    } else {
        // Without a given length the responses last one reverberation time, the scene's own or
        // Sabine's estimate, but no less than the farthest direct path takes.
        setup.responseSeconds =
            std::max(direct, scene.rt60 ? *scene.rt60 : sabineRt60(*scene.room));
    }
    // For 6e7 images the error reads "about 60 million image sources".
    const double images = imageCount(setup.room, setup.responseSeconds, setup.maxOrder);
    if (images > kMostImages) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "about %.0f million image sources within %s; shorten the length or give "
                      "an order",
                      images / 1e6, secondsText(setup.responseSeconds).c_str());
        throw UserError(where(scene, scene.roomLine) + buf);
    }
    const MicPosition receiver = centreOf(scene.mics);
    const MicPosition source =
        scene.sources.empty()
            ? MicPosition{scene.room->size[0] / 2, scene.room->size[1] / 2, scene.room->size[2] / 2}
            : scene.sources.front().track.points.front();
    if (scene.rt60) {
        try {
            // The fit is handed plain numbers and knows nothing of scene lines, so its errors get
            // the rt60 line's position on the way out.
            setup.fit = fitAbsorption(scene.room->size, *scene.rt60, source, receiver,
                                      setup.maxOrder, setup.responseSeconds, scene.sampleRate);
        } catch (const UserError& e) {
            throw UserError(where(scene, scene.rt60Line) + e.what());
        }
        // The fit yields one absorption for the whole room: it replaces whatever the scene gave
        // for the single walls.
        setup.room->absorption.fill(setup.fit->absorption);
        setup.decayTime = setup.fit->decayTime;
    } else {
        // Here the walls keep the scene's absorption, and the decay is measured with the same
        // image set that renders the sources.
        setup.decayTime =
            responseDecayTime(*setup.room, source, receiver,
                              {0, setup.maxOrder, setup.responseSeconds}, scene.sampleRate);
    }
    return setup;
}

// Takes two passes over the sources: the files are read first because, without a duration, the
// longest one sets the length that the talker and noise signals are then made to.
SourceSignals loadSignals(const SimulationScene& scene) {
    const int fs = scene.sampleRate;
    std::vector<std::vector<double>> files(scene.sources.size());
    std::size_t longest = 0;
    for (std::size_t k = 0; k < scene.sources.size(); ++k) {
        const SceneSource& s = scene.sources[k];
        // The entry in `files` stays empty, so both passes can use the same index k.
        if (s.signal != SourceSignal::File) continue;
        try {
            AudioReader in(s.file);
            if (in.channels() != 1)
                throw UserError(in.name() + ": " + std::to_string(in.channels()) +
                                " channels; a source takes a mono file");
            if (in.sampleRate() != fs)
                throw UserError(in.name() + ": " + std::to_string(in.sampleRate()) +
                                " Hz where the scene runs at " + std::to_string(fs) + " Hz");
            // Read in chunks until read returns 0, so the length need not be known beforehand.
            std::vector<double> chunk(65536);
            for (std::size_t got; (got = in.read(chunk.data(), chunk.size())) > 0;)
                files[k].insert(files[k].end(), chunk.begin(),
                                chunk.begin() + static_cast<long>(got));
        } catch (const UserError& e) {
            // Catches the reader's own errors and the two thrown above alike, and puts the
            // source's scene line before each.
            throw UserError(where(scene, s.line) + e.what());
        }
        longest = std::max(longest, files[k].size());
    }
    SourceSignals out;
    // 2.5 s at 16000 Hz make 40000 samples. Without a duration or a file `longest` is 0, which the
    // check below rejects.
    out.samples =
        scene.duration ? static_cast<std::size_t>(std::lround(*scene.duration * fs)) : longest;
    if (out.samples == 0)
        throw UserError(scene.name + ": " +
                        (scene.duration
                             ? "the duration holds no sample at " + std::to_string(fs) + " Hz"
                             : std::string("the file sources hold no samples")));
    const std::size_t n = out.samples;
    // The limit bounds the output held in memory: 2^28 doubles take 2 GiB. With 8 microphones it
    // allows 2^25 samples each, about 699 s at 48000 Hz.
    if (n * scene.mics.size() > (std::size_t{1} << 28))
        throw UserError(scene.name + ": " + std::to_string(scene.mics.size()) + " microphones x " +
                        std::to_string(n) + " samples are more than this simulator holds (2^28)");
    for (std::size_t k = 0; k < scene.sources.size(); ++k) {
        const SceneSource& s = scene.sources[k];
        // An amplitude gain, hence the 20: -20 dB gives 0.1. The noise levels in simulate are
        // powers and divide by 10.
        const double gain = std::pow(10.0, s.levelDb / 20.0);
        std::vector<double> x;
        if (s.signal == SourceSignal::Talker) {
            // Asks for 10 ms more than needed, so rounding the duration cannot leave the signal
            // short; the resize below cuts the surplus.
            x = speechLike(fs, static_cast<double>(n) / fs + 0.01, s.seed, TalkerVoice{}, gain);
        } else if (s.signal == SourceSignal::WhiteNoise) {
            Random random(s.seed);
            x = whiteNoise(n, gain, random);
        } else {
            x = std::move(files[k]);
            for (double& v : x) v *= gain;
        }
        // Pads short files with silence and cuts long ones. simulate relies on it, as it renders
        // each signal into channels of n samples.
        x.resize(n, 0.0);
        removeLowFrequencies(x, fs);
        for (double& v : x) v *= 4.0 * PI;
        out.signals.push_back(std::move(x));
    }
    return out;
}

// Expects signals.signals in the order of scene.sources. `progress` may be empty.
Simulation simulate(const SimulationScene& scene, const RoomSetup& setup,
                    const SourceSignals& signals, const std::function<void(double)>& progress) {
    const std::size_t n = signals.samples, count = scene.mics.size();
    Simulation sim;
    sim.mics.assign(count, std::vector<double>(n, 0.0));
    // Each source and each noise line is one stage. With two sources and one noise, the second
    // source half done reports (1 + 0.5) / 3 = 0.5.
    const double stages = static_cast<double>(scene.sources.size() + scene.noises.size());
    double done = 0.0;
    SourceRenderer renderer(scene, setup);
    for (std::size_t k = 0; k < scene.sources.size(); ++k) {
        const std::size_t images =
            renderer.render(scene.sources[k], signals.signals[k], sim.mics, [&](double f) {
                if (progress) progress((done + f) / stages);
            });
        if (k == 0) sim.images = images;
        done += 1.0;
    }
    // Has to be taken before the first noise is added: an snr refers to the sources alone, so
    // several noise lines each get their level independently of one another.
    const double sources = scene.sources.empty() ? 0.0 : activePower(sim.mics, scene.sampleRate);
    sim.sourcePowerDb = powerDb(sources);
    for (const SceneNoise& noise : scene.noises) {
        // A generator per line, so adding or removing another noise line does not change the
        // random numbers this one draws.
        Random random(noise.seed);
        const auto field = noise.field == NoiseField::Independent
                               ? independentNoise(count, n, random)
                               : diffuseNoise(scene.mics, noise.field == NoiseField::Cylindrical,
                                              scene.sampleRate, n, random);
        double target = std::pow(10.0, noise.levelDb / 10.0);
        if (noise.snrDb) {
            // Written as a negation so that a NaN power is refused too; a scene without sources
            // arrives here with 0.
            if (!(sources > 0.0))
                throw UserError(where(scene, noise.line) +
                                "noise: the sources are silent at the microphones, so an snr "
                                "sets no level; give the level");
            // For a source power of 0.01 and an snr of 20 dB the target is 0.01 / 100 = 0.0001. It
            // overrides the level computed above.
            target = sources / std::pow(10.0, *noise.snrDb / 10.0);
        }
        // The root turns a ratio of powers into an amplitude gain. One gain serves all channels,
        // which keeps the field's level differences and correlation between microphones intact.
        const double gain = std::sqrt(target / meanPower(field));
        for (std::size_t m = 0; m < count; ++m)
            for (std::size_t t = 0; t < n; ++t) sim.mics[m][t] += gain * field[m][t];
        sim.noisePowerDb.push_back(powerDb(target));
        done += 1.0;
        if (progress) progress(done / stages);
    }
    return sim;
}

// The response of source k at microphone m ends up at index k times the number of microphones plus
// m.
std::vector<std::vector<double>> firstResponses(const SimulationScene& scene,
                                                const RoomSetup& setup) {
    const ImageSourceModel model(setup.room, scene.sampleRate);
    const ImageSet all{0, setup.maxOrder, setup.responseSeconds};
    std::vector<std::vector<double>> out;
    std::size_t longest = 0;
    for (const SceneSource& s : scene.sources) {
        // A new buffer for each source, as its channels are moved into the result; nothing has to
        // be cleared as in SourceRenderer.
        std::vector<std::vector<double>> r;
        std::size_t last = 0;
        model.add(s.track.points.front(), scene.mics, all, r, &last);
        longest = std::max(longest, last);
        for (auto& ch : r) out.push_back(std::move(ch));
    }
    for (auto& ch : out) {
        // Brings all responses to the end of the longest one, cutting unused room and padding
        // shorter ones with zeros, so that they can stand as channels of one length.
        ch.resize(longest);
        removeLowFrequencies(ch, scene.sampleRate);
    }
    return out;
}

namespace {

// Maps to 0 <= result < 360: -90 becomes 270. The last test is for a tiny negative angle, where
// adding 360 rounds to 360 itself.
double wrapDegrees(double deg) {
    double a = std::fmod(deg, 360.0);
    if (a < 0.0) a += 360.0;
    return a >= 360.0 ? 0.0 : a;
}

// The azimuth in the array's x-y plane whose angle to the line's axis is
// that of u, on u's side of the axis.
double lineAzimuth(const MicPosition& axis, const MicPosition& u) {
    // Both arguments are unit vectors. An azimuth at angle d from the axis's own azimuth makes an
    // angle with cosine h cos d to the axis, hence the division by h. For the axis along x and u =
    // (0.5, -0.5, 0.707), along = 0.5 gives 60 degrees and the negative side makes it 300.
    const double h = std::hypot(axis.x, axis.y);
    // The line stands upright on the plane, so all azimuths make the same angle with it; that of u
    // itself is given.
    if (h < 1e-9) return wrapDegrees(degreesForDisplay(std::atan2(u.y, u.x)));
    // When the line leans out of the plane, the source's cone may not meet the plane at all; the
    // clamp then gives the nearest azimuth, along the axis or against it.
    const double along = std::clamp(dot(axis, u) / h, -1.0, 1.0);
    const double side = axis.x * u.y - axis.y * u.x >= 0.0 ? 1.0 : -1.0;
    return wrapDegrees(degreesForDisplay(std::atan2(axis.y, axis.x) + side * std::acos(along)));
}

}  // namespace

// Builds a row per time with the sources in scene order, so a source keeps its columns throughout
// the track.
TruthTrack truthTrack(const SimulationScene& scene, double seconds) {
    if (scene.sources.empty())
        throw UserError(scene.name + ": no source to give the directions of");
    if (scene.sources.size() > static_cast<std::size_t>(DOA_SOURCES))
        throw UserError(scene.name + ": " + std::to_string(scene.sources.size()) +
                        " sources; a direction track holds at most " + std::to_string(DOA_SOURCES));
    TruthTrack track;
    const ArrayGeometry& g = scene.array;
    track.columns = g.hasElevation() ? TrackColumns::AzimuthElevation : TrackColumns::Azimuth;
    MicPosition axis{};
    if (g.shape == ArrayGeometry::Shape::Line) {
        // The direction from the first microphone to the one farthest from it, scaled to length 1
        // as lineAzimuth needs. At least two positions must differ, or there is nothing to divide
        // by.
        double far = 0.0;
        for (const MicPosition& p : g.positions) {
            const MicPosition d = minus(p, g.positions.front());
            if (norm(d) > far) far = norm(d), axis = d;
        }
        axis = {axis.x / far, axis.y / far, axis.z / far};
    }
    bool moving = false;
    for (const SceneSource& s : scene.sources) moving |= s.track.moving();
    const int fs = scene.sampleRate;
    const double hop = static_cast<double>(hopSamples(fs)) / fs;
    std::vector<double> times = {0.0};
    // Each time is computed from k, so no rounding error builds up. With a hop of 0.004 s and 0.01
    // s to cover, the rows are at 0, 0.004 and 0.008; a time equal to `seconds` gets none.
    if (moving)
        for (long k = 1; static_cast<double>(k) * hop < seconds; ++k)
            times.push_back(static_cast<double>(k) * hop);
    const MicPosition centre = scene.arrayCentre;
    for (const double t : times) {
        std::vector<double> row;
        for (const SceneSource& s : scene.sources) {
            // The travel time is taken from the distance at arrival, not at emission; for a source
            // far slower than sound the two hardly differ. In the first rows the emission time is
            // negative, so the track is also asked for positions before time 0.
            const double r = norm(minus(s.track.at(t), centre));
            const MicPosition u = scene.arrayDirection(s.track.at(t - r / SPEED_OF_SOUND));
            if (g.shape == ArrayGeometry::Shape::Line) {
                row.push_back(lineAzimuth(axis, u));
            } else {
                row.push_back(wrapDegrees(degreesForDisplay(std::atan2(u.y, u.x))));
                // The clamp keeps a z that rounding pushed just past 1 from turning the elevation
                // into NaN.
                if (track.columns == TrackColumns::AzimuthElevation)
                    row.push_back(degreesForDisplay(std::asin(std::clamp(u.z, -1.0, 1.0))));
            }
        }
        track.times.push_back(t);
        track.rows.push_back(std::move(row));
    }
    return track;
}

// Two sources with elevation get the header "# time_s az1_deg el1_deg az2_deg el2_deg". The number
// of sources is worked out from the first row, so all rows must have the same width.
std::string truthText(const TruthTrack& track) {
    const bool el = track.columns == TrackColumns::AzimuthElevation;
    const std::size_t perSource = el ? 2 : 1;
    const std::size_t sources = track.rows.empty() ? 0 : track.rows.front().size() / perSource;
    std::string text = "# time_s";
    for (std::size_t s = 1; s <= sources; ++s)
        text += " az" + std::to_string(s) + "_deg" + (el ? " el" + std::to_string(s) + "_deg" : "");
    text += '\n';
    char buf[32];
    for (std::size_t k = 0; k < track.times.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%.4f", track.times[k]);
        text += buf;
        for (const double v : track.rows[k]) {
            std::snprintf(buf, sizeof buf, " %.3f", v);
            text += buf;
        }
        text += '\n';
    }
    return text;
}

}  // namespace beamform
