// Bad input: one line on stderr, a non-zero exit, and no output files, not
// even a partial or temporary one.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_support.h"

using namespace clitest;

namespace {

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // after "run"; IN, OUT, DIR are replaced
    const char* expect;             // part of the message
};

// A four-microphone recording, a good DOA track and a few broken inputs.
void prepare(const Scratch& dir) {
    Audio a;
    a.sampleRate = 16000;
    a.channels.assign(4, std::vector<double>(4000, 0.01));
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Audio wide;
    wide.sampleRate = 16000;
    wide.channels.assign(501, std::vector<double>(64, 0.0));
    writeAudio(dir.path("wide.wav"), wide, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A WAV header that announces no channels.
    const unsigned char header[] = {'R', 'I', 'F',  'F',  36,  0,   0,   0,    'W', 'A', 'V',
                                    'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,   1,   0,
                                    0,   0,   0x80, 0x3e, 0,   0,   0,   0x7d, 0,   0,   2,
                                    0,   16,  0,    'd',  'a', 't', 'a', 0,    0,   0,   0};
    writeText(dir.path("nochannels.wav"),
              std::string(reinterpret_cast<const char*>(header), sizeof header));
    writeText(dir.path("garbage.wav"), "this is not audio at all, just text that is long enough\n");
    writeText(dir.path("good.txt"), "0 10\n1 20\n");
    writeText(dir.path("t_text.txt"), "0 10\n0.5 abc\n");
    writeText(dir.path("t_order.txt"), "0 10\n0.5 20\n0.5 30\n");
    writeText(dir.path("t_columns.txt"), "0 10 20\n1 30\n");
    writeText(dir.path("t_range.txt"), "0 95\n");
    writeText(dir.path("t_five.txt"), "0 1 2 3 4 5\n");
    writeText(dir.path("t_empty.txt"), "# nothing here\n\n");
    writeText(dir.path("t_nan.txt"), "nan 10\n");
    writeText(dir.path("t_time.txt"), "-1 10\n");
    writeText(dir.path("t_lonely.txt"), "0\n");
}

const BadCase kCases[] = {
    {"missing_input", {"nosuch.wav", "-o", "OUT"}, "cannot read"},
    {"not_audio", {"DIR/garbage.wav", "-o", "OUT"}, "cannot read"},
    {"input_is_directory", {"DIR", "-o", "OUT"}, "directory"},
    {"no_channels", {"DIR/nochannels.wav", "-o", "OUT"}, "hannel"},
    {"too_many_channels", {"DIR/wide.wav", "-o", "OUT"}, "501 channels"},
    {"no_output_option", {"IN"}, "output"},
    {"spacing_negative", {"IN", "-o", "OUT", "--spacing", "-0.1"}, "--spacing"},
    {"spacing_too_large", {"IN", "-o", "OUT", "--spacing", "101"}, "--spacing"},
    {"frame_too_short", {"IN", "-o", "OUT", "--frame", "8"}, "frame length"},
    {"frame_not_power_of_two", {"IN", "-o", "OUT", "--frame", "1000"}, "power of two"},
    {"frame_too_long", {"IN", "-o", "OUT", "--frame", "16384"}, "frame length"},
    {"frame_not_a_number", {"IN", "-o", "OUT", "--frame", "big"}, "frame length"},
    {"delta_doa_zero", {"IN", "-o", "OUT", "--delta-doa", "0"}, "--delta-doa"},
    {"doa_beyond_90", {"IN", "-o", "OUT", "--doa", "91"}, "--doa"},
    {"doa_below_minus_90", {"IN", "-o", "OUT", "--doa", "-90.5"}, "--doa"},
    {"source_5", {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "5"}, "--source"},
    {"source_0", {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "0"}, "--source"},
    {"source_past_track",
     {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "2"},
     "1 source"},
    {"source_without_track", {"IN", "-o", "OUT", "--source", "2"}, "--doa-track"},
    {"distance_far_field", {"IN", "-o", "OUT", "--distance", "0.5"}, "--field near"},
    {"distance_too_far", {"IN", "-o", "OUT", "--field", "near", "--distance", "5"}, "--distance"},
    {"field_unknown", {"IN", "-o", "OUT", "--field", "middle"}, "--field"},
    {"profile_unknown", {"IN", "-o", "OUT", "--profile", "gauss"}, "--profile"},
    {"format_unknown", {"IN", "-o", "OUT", "--format", "pcm8"}, "--format"},
    {"structure_unknown",
     {"IN", "-o", "OUT", "--input-structure", "diagonal"},
     "--input-structure"},
    {"doa_and_track",
     {"IN", "-o", "OUT", "--doa", "10", "--doa-track", "DIR/good.txt"},
     "excludes"},
    {"track_missing",
     {"IN", "-o", "OUT", "--doa-track", "DIR/nosuch.txt"},
     "cannot read DOA track"},
    {"track_not_a_number", {"IN", "-o", "OUT", "--doa-track", "DIR/t_text.txt"}, "t_text.txt:2:"},
    {"track_time_not_increasing",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_order.txt"},
     "t_order.txt:3:"},
    {"track_columns_differ",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_columns.txt"},
     "t_columns.txt:2:"},
    {"track_direction_out_of_range",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_range.txt"},
     "t_range.txt:1:"},
    {"track_five_sources", {"IN", "-o", "OUT", "--doa-track", "DIR/t_five.txt"}, "t_five.txt:1:"},
    {"track_empty", {"IN", "-o", "OUT", "--doa-track", "DIR/t_empty.txt"}, "no entries"},
    {"track_nan_time", {"IN", "-o", "OUT", "--doa-track", "DIR/t_nan.txt"}, "t_nan.txt:1:"},
    {"track_negative_time", {"IN", "-o", "OUT", "--doa-track", "DIR/t_time.txt"}, "t_time.txt:1:"},
    {"track_time_only", {"IN", "-o", "OUT", "--doa-track", "DIR/t_lonely.txt"}, "t_lonely.txt:1:"},
    {"output_in_missing_folder", {"IN", "-o", "DIR/nosuch/out.wav"}, "cannot write"},
    {"output_is_directory", {"IN", "-o", "DIR"}, "directory"},
    {"report_in_missing_folder",
     {"IN", "-o", "OUT", "--report", "DIR/nosuch/r.csv"},
     "cannot write"},
    {"report_is_output", {"IN", "-o", "OUT", "--report", "OUT"}, "same file"},
    {"module_missing", {"IN", "-o", "OUT", "--module", "DIR/nosuch.so"}, "module"},
    {"module_not_a_library", {"IN", "-o", "OUT", "--module", "DIR/good.txt"}, "module"},
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneLineNonZeroExitNoOutput) {
    const BadCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    const std::vector<std::string> before = dir.files();
    std::vector<std::string> args = {"run"};
    for (std::string a : c.args) {
        if (a == "IN") a = dir.path("in.wav");
        if (a == "OUT") a = dir.path("out.wav");
        if (a.rfind("DIR", 0) == 0) {
            std::string rest(a.begin() + 3, a.end());
            a = dir.dir();
            a.append(rest);
        }
        args.push_back(a);
    }
    const RunResult r = runTool(args);
    EXPECT_NE(r.status, 0);
    EXPECT_GT(r.status, 0) << "ended by a signal";
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("beamform: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> after = dir.files(), was = before;
    std::sort(after.begin(), after.end());
    std::sort(was.begin(), was.end());
    EXPECT_EQ(after, was) << "files appeared";
}

INSTANTIATE_TEST_SUITE_P(Run, BadInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, AFailedRunLeavesAnExistingOutputAlone) {
    Scratch dir;
    prepare(dir);
    writeText(dir.path("out.wav"), "previous result");
    const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                 "--doa-track", dir.path("t_order.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readText(dir.path("out.wav")), "previous result");
}

TEST(BadInput, OtherCommandsReportInOneLineToo) {
    Scratch dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{},
          {"frobnicate"},
          {"pattern", "--mics", "0"},
          {"pattern", "--rate", "10"},
          {"pattern", "-o", dir.path("nosuch/p.png")},
          // A folder name too long to create.
          {"demo", "--out", dir.path(std::string(300, 'x') + "/deeper")}}) {
        const RunResult r = runTool(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("beamform: ", 0), 0u) << r.err;
    }
    EXPECT_TRUE(dir.files().empty());
}

}  // namespace
