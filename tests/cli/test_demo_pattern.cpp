// The demo and the pattern command, checked on what they measure.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "cli_support.h"

using namespace clitest;

namespace {

bool isPng(const std::string& path) { return readText(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(Demo, NoiseGainMatchesTheArrayGainAndFilesAppear) {
    Scratch dir;
    const RunResult r = runTool({"demo", "--out", dir.path("d"), "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "talker : noise   <mic0> dB  <out> dB  <gain> dB   theory 10 log10(M) = <t> dB"
    std::smatch m;
    const std::regex noiseLine(R"(talker : noise\s+(-?[0-9.]+) dB\s+(-?[0-9.]+) dB\s+(-?[0-9.]+) dB\s+theory 10 log10\((\d+)\))");
    ASSERT_TRUE(std::regex_search(r.out, m, noiseLine)) << r.out;
    const double gain = std::stod(m[3]);
    const int mics = std::stoi(m[4]);
    EXPECT_NEAR(gain, 10 * std::log10(mics), 0.3) << r.out;
    const std::regex total(R"(talker : \(interferer \+ noise\)\s+(-?[0-9.]+) dB\s+(-?[0-9.]+) dB\s+(-?[0-9.]+) dB)");
    ASSERT_TRUE(std::regex_search(r.out, m, total)) << r.out;
    EXPECT_GT(std::stod(m[3]), 3.0) << "the beamformer improves the SNR of the mixture";
    EXPECT_NE(r.out.find("real-time factor"), std::string::npos);
    for (const char* f : {"scene.wav", "mic0.wav", "talker_at_mic0.wav", "beamformed.wav"})
        EXPECT_TRUE(exists(dir.path(std::string("d/") + f))) << f;
    EXPECT_TRUE(isPng(dir.path("d/beam_pattern.png")));
    EXPECT_TRUE(isPng(dir.path("d/snr_activity.png")));
    EXPECT_EQ(readAudio(dir.path("d/scene.wav")).channels.size(), static_cast<std::size_t>(mics));
}

TEST(Pattern, PeaksAtTheSteeredDirectionWithUnitGain) {
    Scratch dir;
    const RunResult r = runTool({"pattern", "--mics", "6", "--spacing", "0.03", "--doa", "30", "--profile",
                                  "constant", "--frame", "256", "--rate", "16000", "-o", dir.path("p.png"),
                                  "--csv", dir.path("p.csv"), "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(isPng(dir.path("p.png")));
    const auto rows = readCsv(dir.path("p.csv"));
    ASSERT_EQ(rows.size(), 181u * 257u);
    // Per frequency: the strongest direction and the response at 30 degrees.
    std::map<double, std::pair<double, double>> best;  // hz -> (angle, dB)
    std::map<double, double> at30;
    for (const auto& row : rows) {
        const double angle = std::stod(row[0]), hz = std::stod(row[1]), db = std::stod(row[2]);
        auto it = best.find(hz);
        if (it == best.end() || db > it->second.second) best[hz] = {angle, db};
        if (angle == 30.0) at30[hz] = db;
    }
    int checked = 0;
    for (const auto& [hz, db] : at30) {
        if (hz > 0.4 * 16000 || hz < 100) continue;  // the test pulses themselves roll off towards fs/2
        EXPECT_NEAR(db, 0.0, 0.05) << hz << " Hz";
        if (hz >= 1500) {
            EXPECT_NEAR(best[hz].first, 30.0, 1.0) << hz << " Hz";
        }
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

}  // namespace
