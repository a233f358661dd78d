// The demo and the pattern command, checked on what they measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "cli_support.h"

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
