// The demo and the pattern command, checked on what they measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "cli_support.h"
#include "synth.h"

using namespace clitest;

namespace {

bool isPng(const std::string& path) {
    return readText(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// The three dB figures (mic 0, output, gain) on the line that starts with
// `label`, and what follows them.
bool figures(const std::string& out, const std::string& label, double v[3],
             std::string* rest = nullptr) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(label);
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + label.size()));
        std::string unit;
        for (int k = 0; k < 3; ++k)
            if (!(fields >> v[k] >> unit) || unit != "dB") return false;
        if (rest) std::getline(fields, *rest);
        return true;
    }
    return false;
}

TEST(Demo, NoiseGainMatchesTheArrayGainAndFilesAppear) {
    Scratch dir;
    const RunResult r = runTool({"demo", "--out", dir.path("d"), "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "talker : noise   <mic0> dB  <out> dB  <gain> dB   theory 10 log10(M) = <t> dB"
    double noise[3], total[3];
    std::string rest;
    ASSERT_TRUE(figures(r.out, "talker : noise", noise, &rest)) << r.out;
    int mics = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), " theory 10 log10(%d)", &mics), 1) << rest;
    EXPECT_NEAR(noise[2], 10 * std::log10(mics), 0.3) << r.out;
    ASSERT_TRUE(figures(r.out, "talker : (interferer + noise)", total)) << r.out;
    EXPECT_GT(total[2], 3.0) << "the beamformer improves the SNR of the mixture";
    EXPECT_NE(r.out.find("real-time factor"), std::string::npos);
    for (const char* f : {"scene.wav", "mic0.wav", "talker_at_mic0.wav", "beamformed.wav"})
        EXPECT_TRUE(exists(dir.path(std::string("d/") + f))) << f;
    EXPECT_TRUE(isPng(dir.path("d/beam_pattern.png")));
    EXPECT_TRUE(isPng(dir.path("d/snr_activity.png")));
    EXPECT_EQ(readAudio(dir.path("d/scene.wav")).channels.size(), static_cast<std::size_t>(mics));
}

// The moving talker: the localizer-steered beam passes it nearly as the
// true-steered one does, far better than the beam left at its start; the
// beam is where the talker is; the audio is what `beamform run --doa auto`
// makes of the scene.
TEST(Demo, MovingTalkerIsFollowedByTheLocalizer) {
    Scratch dir;
    const RunResult r =
        runTool({"demo", "--scene", "moving", "--out", dir.path("d"), "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    // output SNR, gain over microphone 0, talker level through the beamformer
    double fixed[3], located[3], truth[3];
    ASSERT_TRUE(figures(r.out, "(the start)", fixed)) << r.out;
    ASSERT_TRUE(figures(r.out, "steered by the localizer (--doa auto)", located)) << r.out;
    ASSERT_TRUE(figures(r.out, "steered to the true direction", truth)) << r.out;
    // Steered to the truth, the moving talker's copies add coherently: no
    // loss, and the full array gain on independent noise.
    EXPECT_NEAR(truth[2], 0.0, 0.1) << r.out;
    EXPECT_NEAR(truth[1], 10 * std::log10(16.0), 0.3) << r.out;
    EXPECT_NEAR(located[0], truth[0], 1.0) << r.out;
    EXPECT_GT(located[0], fixed[0] + 1.5) << r.out;
    EXPECT_LT(fixed[2], -1.5) << "the talker leaves the fixed beam\n" << r.out;

    std::size_t close = 0, active = 0;
    double median = 0, worst = 0;
    const std::size_t at = r.out.find("talker on ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at,
                          "talker on %zu of %zu active frames (median %lf deg, at most %lf deg)",
                          &close, &active, &median, &worst),
              4)
        << r.out;
    EXPECT_GT(active, 60u) << "most of the scene is speech";
    EXPECT_GE(close * 4, active * 3) << "within 5 degrees on three active frames in four";
    EXPECT_LT(median, 3.5);

    const Audio scene = readAudio(dir.path("d/moving_scene.wav"));
    EXPECT_EQ(scene.channels.size(), 16u);
    for (const char* f : {"moving_fixed.wav", "moving_true.wav"})
        EXPECT_EQ(readAudio(dir.path(std::string("d/") + f)).frames(), scene.frames()) << f;
    EXPECT_TRUE(isPng(dir.path("d/moving_tracking.png")));
    EXPECT_FALSE(exists(dir.path("d/scene.wav"))) << "the moving scene writes its own files only";

    const RunResult run = runTool({"run", dir.path("d/moving_scene.wav"), "--spacing", "0.04",
                                   "--profile", "constant", "--doa", "auto", "--align", "--format",
                                   "float", "-o", dir.path("auto.wav"), "--no-progress", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio demo = readAudio(dir.path("d/moving_localizer.wav"));
    const Audio cli = readAudio(dir.path("auto.wav"));
    ASSERT_EQ(cli.frames(), demo.frames());
    // The demo's outputs stop where its input does: the last 1.5 frames
    // (the latency) are zeros there, where `run` feeds zeros to bring them out.
    double dev = 0, ref = 0;
    for (std::size_t k = 0; k + 1536 < demo.frames(); ++k) {
        const double d = cli.channels[0][k] - demo.channels[0][k];
        dev += d * d;
        ref += demo.channels[0][k] * demo.channels[0][k];
    }
    EXPECT_LT(10 * std::log10(dev / ref), -100.0) << "float rounding of the scene file only";
}

// A moving source's delay, sample by sample: on a band-limited tone,
// x(t - d(t)) has a closed form; a constant delay gives fractionalDelay's
// signal.
TEST(Demo, VaryingDelayFollowsTheDelayOfEverySample) {
    const std::size_t len = 4000;
    const double w = 2 * M_PI * 0.11;  // cycles per sample, well inside the flat band
    std::vector<double> x(len), constant(len, 7.3), gliding(len);
    for (std::size_t t = 0; t < len; ++t) {
        x[t] = std::sin(w * static_cast<double>(t));
        gliding[t] = 20.0 + 12.0 * static_cast<double>(t) / len;  // a 12-sample glide
    }
    const auto fixed = beamform::varyingDelay(x, constant);
    const auto reference = beamform::fractionalDelay(x, 7.3);
    const auto moving = beamform::varyingDelay(x, gliding);
    double worstFixed = 0, worstMoving = 0;
    for (std::size_t t = 200; t < len - 200; ++t) {
        worstFixed = std::max(worstFixed, std::abs(fixed[t] - reference[t]));
        const double expected = std::sin(w * (static_cast<double>(t) - gliding[t]));
        worstMoving = std::max(worstMoving, std::abs(moving[t] - expected));
    }
    EXPECT_LT(worstFixed, 1e-5);
    EXPECT_LT(worstMoving, 1e-3);
}

TEST(Pattern, PeaksAtTheSteeredDirectionWithUnitGain) {
    Scratch dir;
    const RunResult r = runTool({"pattern", "--mics", "6", "--spacing", "0.03", "--doa", "30",
                                 "--profile", "constant", "--frame", "256", "--rate", "16000", "-o",
                                 dir.path("p.png"), "--csv", dir.path("p.csv"), "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isPng(dir.path("p.png")));
    std::vector<std::string> header;
    const auto rows = readCsv(dir.path("p.csv"), &header);
    EXPECT_EQ(header, (std::vector<std::string>{"angle_deg", "elevation_deg", "frequency_hz",
                                                "response_db"}));
    ASSERT_EQ(rows.size(), 181u * 257u);
    // Per frequency: the strongest direction and the response at 30 degrees.
    std::map<double, std::pair<double, double>> best;  // hz -> (angle, dB)
    std::map<double, double> at30;
    for (const auto& row : rows) {
        EXPECT_EQ(row[1], "0.00");  // a line given by its spacing has no elevation
        const double angle = std::stod(row[0]), hz = std::stod(row[2]), db = std::stod(row[3]);
        auto it = best.find(hz);
        if (it == best.end() || db > it->second.second) best[hz] = {angle, db};
        if (angle == 30.0) at30[hz] = db;
    }
    int checked = 0;
    for (const auto& [hz, db] : at30) {
        if (hz > 0.4 * 16000 || hz < 100)
            continue;  // the test pulses themselves roll off towards fs/2
        EXPECT_NEAR(db, 0.0, 0.05) << hz << " Hz";
        if (hz >= 1500) {
            EXPECT_NEAR(best[hz].first, 30.0, 1.0) << hz << " Hz";
        }
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

}  // namespace
