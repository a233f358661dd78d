// The per-frame report: the DOA the module steered by, and the activity
// decision, which the tool reproduces from the samples it sends and which the
// module's SNR control must agree with.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_support.h"
#include "synth.h"

using namespace clitest;

namespace {

struct Row {
    double time, mic0Dbfs, snr;
    bool active;
    std::string doa;
};

std::vector<Row> readReport(const std::string& path) {
    std::vector<std::string> header;
    const auto rows = readCsv(path, &header);
    EXPECT_EQ(header, (std::vector<std::string>{"frame", "time_s", "mic0_dbfs", "active", "snr_db",
                                                "doa_deg"}));
    std::vector<Row> out;
    for (const auto& r : rows) {
        EXPECT_EQ(r.size(), 6u);
        if (r.size() != 6) continue;
        EXPECT_EQ(std::stoul(r[0]), out.size());
        out.push_back({std::stod(r[1]), std::stod(r[2]), std::stod(r[4]), r[3] == "1", r[5]});
    }
    return out;
}

TEST(Report, FollowsTheChosenSourceOfTheDoaTrack) {
    Scratch dir;
    Audio a;
    a.sampleRate = 16000;
    a.channels.assign(3, std::vector<double>(16000));  // 1 s, 3 microphones
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeText(dir.path("track.txt"), "0 10 -30\n0.5 40.2 -60\n");
    for (const auto& [source, before, after] :
         {std::tuple{"1", "10.0", "40.2"}, std::tuple{"2", "-30.0", "-60.0"}}) {
        SCOPED_TRACE(std::string("source ") + source);
        const RunResult r =
            runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing", "0.01",
                     "--frame", "256", "--doa-track", dir.path("track.txt"), "--source", source,
                     "--report", dir.path("r.csv"), "--no-progress"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = readReport(dir.path("r.csv"));
        ASSERT_EQ(rows.size(), 63u);  // ceil(16000 / 256)
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_DOUBLE_EQ(rows[k].time, k * 256 / 16000.0);
            // Frame 31 starts at 0.496 s, frame 32 at 0.512 s.
            EXPECT_EQ(rows[k].doa, k < 32 ? before : after) << "frame " << k;
        }
    }
}

TEST(Report, FixedDoaShowsInEveryFrame) {
    Scratch dir;
    Audio a;
    a.sampleRate = 8000;
    a.channels.assign(2, std::vector<double>(2000));
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const RunResult r =
        runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing", "0.01",
                 "--frame", "128", "--doa", "-12.5", "--report", dir.path("r.csv"),
                 "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = readReport(dir.path("r.csv"));
    ASSERT_EQ(rows.size(), 16u);
    for (const Row& row : rows) EXPECT_EQ(row.doa, "-12.5");
}

// Speech-like recordings at ordinary levels over a quiet background, and
// digital silence: frames that hold speech are judged active, silent ones
// not, and the module's SNR moves exactly on the frames judged active. Each
// recording starts with a second of background, as recordings do: the
// detector's floor starts at -42 dBFS and comes down only in quiet frames.
struct LevelCase {
    double speechDbfs;
    double noiseDbfs;  // -inf: digital silence in the pauses
    double levelShift = 0.0;
};

class Activity : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Activity, OrdinaryLevelsAreActiveAndSilenceIsNot) {
    const LevelCase c = GetParam();
    constexpr int fs = 16000, n = 1024;
    beamform::TalkerVoice voice;
    std::vector<double> speech(fs, 0.0);
    const auto talk = beamform::speechLike(fs, 6.0, 5, voice, std::pow(10.0, c.speechDbfs / 20));
    speech.insert(speech.end(), talk.begin(), talk.end());
    beamform::Random random(9);
    Audio a;
    a.sampleRate = fs;
    a.channels.assign(2, speech);
    if (std::isfinite(c.noiseDbfs))
        for (auto& ch : a.channels)
            for (double& v : ch) v += std::pow(10.0, c.noiseDbfs / 20) * random.normal();
    Scratch dir;
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing",
                                 "0.01", "--report", dir.path("r.csv"), "--level-shift",
                                 std::to_string(c.levelShift), "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = readReport(dir.path("r.csv"));
    ASSERT_EQ(rows.size(), (speech.size() + n - 1) / n);

    const double activePower = std::pow(10.0, c.speechDbfs / 10);
    int speechFrames = 0, speechActive = 0, silentFrames = 0, silentActive = 0;
    int moved = 0, movedInactive = 0, activeStill = 0;
    bool seenInactive = false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // The decision looks at the last 2N samples: this frame and the one before.
        const std::size_t from = k == 0 ? 0 : (k - 1) * n,
                          to = std::min(speech.size(), (k + 1) * n);
        const double p = beamform::meanSquare(speech.data() + from, to - from);
        if (p > activePower * 0.1) {  // within 10 dB of the active level
            ++speechFrames;
            speechActive += rows[k].active;
        } else if (p == 0.0) {
            ++silentFrames;
            silentActive += rows[k].active;
        }
        if (k > 0) {
            const bool snrMoved = rows[k].snr != rows[k - 1].snr;
            moved += snrMoved;
            if (snrMoved && !rows[k].active) ++movedInactive;
            // Once a quiet frame has fed the noise estimate, every active
            // frame moves the SNR.
            if (seenInactive && rows[k].active && !snrMoved) ++activeStill;
        }
        if (!rows[k].active && std::isfinite(c.noiseDbfs)) seenInactive = true;
    }
    ASSERT_GT(speechFrames, 20);
    ASSERT_GT(silentFrames, 5);
    EXPECT_GE(speechActive, 0.9 * speechFrames)
        << speechActive << " of " << speechFrames << " speech frames active";
    EXPECT_EQ(silentActive, 0) << "of " << silentFrames << " silent frames";
    EXPECT_EQ(movedInactive, 0);
    if (std::isfinite(c.noiseDbfs)) {
        EXPECT_GT(moved, 10);
        EXPECT_EQ(activeStill, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Activity,
    // The last case is a background too loud for the starting floor, made
    // workable by presenting the samples 12 dB lower.
    ::testing::Values(LevelCase{-40, -75}, LevelCase{-25, -65}, LevelCase{-10, -60},
                      LevelCase{-30, -INFINITY}, LevelCase{-20, -35, -12}),
    [](const auto& info) {
        return "speech" + std::to_string(static_cast<int>(-info.param.speechDbfs)) + "dB" +
               (std::isfinite(info.param.noiseDbfs)
                    ? "_noise" + std::to_string(static_cast<int>(-info.param.noiseDbfs)) + "dB"
                    : "_digital_silence") +
               (info.param.levelShift != 0.0
                    ? "_shift" + std::to_string(static_cast<int>(-info.param.levelShift)) + "dB"
                    : "");
    });

}  // namespace
