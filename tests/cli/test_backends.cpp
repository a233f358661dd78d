// The engine built into beamform against the same job run through the
// module file with --module: every output sample, every report line and the
// pattern's every value must be the same to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli_support.h"

using namespace clitest;

namespace {

// Four microphones: a tone that reaches them one after another over a
// noise floor that switches on and off, so that the activity decision and
// the SNR estimate both move.
Audio scene() {
    // The generator runs on through all channels, so each one gets its own noise, and the fixed
    // seed makes the scene the same at every call. Unsigned arithmetic wraps, which the recurrence
    // relies on.
    Audio a;
    a.sampleRate = 16000;
    const std::size_t len = 20000;
    a.channels.assign(4, std::vector<double>(len));
    unsigned s = 12345;
    for (std::size_t t = 0; t < len; ++t) {
        // Integer division cuts the scene into stretches of 4000 samples, a quarter second at 16
        // kHz. The odd ones carry the tone: 4000 to 7999 and 12000 to 15999. The other three are
        // noise alone, so the scene starts and ends with the tone off.
        const bool talking = (t / 4000) % 2 == 1;
        for (std::size_t i = 0; i < 4; ++i) {
            s = s * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, so
            // the noise stays within 0.005 either way, against a tone of 0.3.
            const double noise = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 0.01;
            const double tone =
                talking ? 0.3 * std::sin(0.11 * (static_cast<double>(t) - 0.4 * i)) : 0.0;
            a.channels[i][t] = noise + tone;
        }
    }
    return a;
}

struct BackendCase {
    const char* name;
    std::vector<std::string> options;
};

TEST(Backends, EngineAndModuleFileGiveTheSameRun) {
    Scratch dir;
    writeAudio(dir.path("in.wav"), scene(), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    writeText(dir.path("track.txt"), "0 10 -30\n0.3 -45.5 60\n0.9 0 20\n");
    // "TRACK" is a placeholder for the track file's path, which is known only once the scratch
    // folder exists; the argument loop swaps it in.
    const BackendCase cases[] = {
        {"fixed direction, sinc", {"--doa", "20"}},
        {"typed direction that rounds", {"--doa", "-33.3", "--frame", "64"}},
        {"track, second source", {"--doa-track", "TRACK", "--source", "2", "--frame", "256"}},
        {"near field, constant", {"--field", "near", "--distance", "0.5", "--profile", "constant",
                                  "--doa", "-40", "--spacing", "0.05"}},
        {"serial pins, aligned", {"--input-structure", "serial", "--align", "--doa", "5"}},
        {"delta DOA and level", {"--delta-doa", "12.5", "--level-shift", "-12", "--doa", "70"}},
    };
    for (const BackendCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> outputs;
        std::vector<std::string> reports;
        // The tag names the two runs' files apart, so both are there to compare after the loop.
        // The next case overwrites them.
        for (const bool viaModule : {false, true}) {
            const std::string tag = viaModule ? "module" : "engine";
            std::vector<std::string> args = {"run", dir.path("in.wav"), "-o",
                                             dir.path(tag + ".wav"), "--report",
                                             dir.path(tag + ".csv"), "--no-progress", "-q"};
            for (const std::string& o : c.options)
                args.push_back(o == "TRACK" ? dir.path("track.txt") : o);
            // The spacing these cases were written for, where they name none.
            if (std::find(c.options.begin(), c.options.end(), "--spacing") == c.options.end())
                args.insert(args.end(), {"--spacing", "0.01"});
            if (viaModule) {
                args.push_back("--module");
                args.push_back(ZK_BEAMFORMER_MODULE);
            }
            const RunResult r = runTool(args);
            // A failed run must end the test here: engine.wav and module.wav may still be there
            // from the previous case, and comparing those would say nothing about this one.
            ASSERT_EQ(r.status, 0) << tag << ": " << r.err;
        }
        const Audio engine = readAudio(dir.path("engine.wav"));
        const Audio module = readAudio(dir.path("module.wav"));
        ASSERT_EQ(engine.channels.size(), 1u);
        ASSERT_EQ(module.channels.size(), 1u);
        // The sample loop indexes both files with one counter, so a difference in length has to
        // stop the test before it.
        ASSERT_EQ(engine.frames(), module.frames());
        std::size_t differing = 0;
        double energy = 0.0;
        for (std::size_t t = 0; t < engine.frames(); ++t) {
            // The exact comparison also catches NaN: it is unequal even to itself, so a NaN in
            // both files counts as a difference.
            if (engine.channels[0][t] != module.channels[0][t]) ++differing;
            energy += engine.channels[0][t] * engine.channels[0][t];
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(energy, 0.0);  // the comparison is of a real signal
        const std::string report = readText(dir.path("engine.csv"));
        EXPECT_EQ(report, readText(dir.path("module.csv")));
        // Two empty reports would be equal as well, so the text has to have real length. With the
        // scene's 20000 samples, frames of 1024 already give about 20 rows.
        EXPECT_GT(lineCount(report), 10);
    }
}

// What is compared is the CSV text, so the two agree as far as its printed digits go. The images
// are written but not compared.
TEST(Backends, EngineAndModuleFileMeasureTheSamePattern) {
    Scratch dir;
    for (const bool viaModule : {false, true}) {
        const std::string tag = viaModule ? "module" : "engine";
        std::vector<std::string> args = {"pattern",     "-o",         dir.path(tag + ".png"),
                                         "--csv",       dir.path(tag + ".csv"), "--mics", "6",
                                         "--doa",       "25",        "--step", "5",
                                         "--spacing",   "0.01",
                                         "--no-progress"};
        if (viaModule) {
            args.push_back("--module");
            args.push_back(ZK_BEAMFORMER_MODULE);
        }
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << tag << ": " << r.err;
    }
    const std::string csv = readText(dir.path("engine.csv"));
    // Keeps the equality below from holding for two empty or cut-off files.
    EXPECT_GT(lineCount(csv), 100);
    EXPECT_EQ(csv, readText(dir.path("module.csv")));
}

TEST(Backends, TheEngineNeedsNoModuleFile) {
    // The tool copied away from the build folder, with no module beside it.
    Scratch dir;
    Audio a;
    a.sampleRate = 16000;
    a.channels.assign(2, std::vector<double>(3000, 0.25));
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string copy = dir.path("beamform");
    // The quotes keep a path with spaces one word for the shell. cp carries the execute permission
    // over, without which the copy could not be started.
    ASSERT_EQ(std::system(("cp '" + std::string(ZK_BEAMFORM_EXE) + "' '" + copy + "'").c_str()), 0);
    const std::string command = "'" + copy + "' run '" + dir.path("in.wav") + "' -o '" +
                                dir.path("out.wav") + "' --spacing 0.01 -q --no-progress";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // 3000 samples are not a whole number of 1024-sample frames, so this also holds the output to
    // the input's length, with no padding left at the end.
    EXPECT_EQ(readAudio(dir.path("out.wav")).frames(), 3000u);
}

}  // namespace
