// Bad input: one line on stderr, a non-zero exit (2 for the command line, 1
// for the rest), and no output files, not even a partial or temporary one.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_support.h"

using namespace clitest;

namespace {

// One row of the table of failing `run` calls: the arguments to try, and the exit status and
// message fragment they must give. The rows hold placeholders instead of real paths because each
// test makes its own scratch folder, whose name is not known when the table is built.
struct BadCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    // IN and OUT count only as whole arguments, while DIR is replaced at the start of one, so
    // "DIR/good.txt" works. The marker NO-SPACING is dropped and keeps the test from adding a
    // spacing of its own.
    std::vector<std::string> args;  // after "run"; IN, OUT, DIR are replaced
    // Searched for as a substring with case respected, which is why the no-channels row asks for
    // "hannel": it matches with either a capital or a small c.
    const char* expect;             // part of the message
    int status;                     // 2: the command line; 1: the input, files
};

// A four-microphone recording, a good DOA track and a few broken inputs.
void prepare(const Scratch& dir) {
    // A quarter of a second (4000 frames at 16 kHz). Rows that use IN must fail through their
    // other arguments, so this file has to stay readable.
    Audio a;
    a.sampleRate = 16000;
    a.channels.assign(4, std::vector<double>(4000, 0.01));
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The size matters here: the too_many_channels row expects the message to quote 501.
    Audio wide;
    wide.sampleRate = 16000;
    wide.channels.assign(501, std::vector<double>(64, 0.0));
    writeAudio(dir.path("wide.wav"), wide, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A WAV header that announces no channels.
    const unsigned char header[] = {'R', 'I', 'F',  'F',  36,  0,   0,   0,    'W', 'A', 'V',
                                    'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,   1,   0,
                                    0,   0,   0x80, 0x3e, 0,   0,   0,   0x7d, 0,   0,   2,
                                    0,   16,  0,    'd',  'a', 't', 'a', 0,    0,   0,   0};
    // The length is passed because the header holds zero bytes, the first at offset 5; without it
    // the string would end there. The channel count is the two zero bytes at offset 22.
    writeText(dir.path("nochannels.wav"),
              std::string(reinterpret_cast<const char*>(header), sizeof header));
    writeText(dir.path("garbage.wav"), "this is not audio at all, just text that is long enough\n");
    // A time and one direction per line, so this track has a single source. That is what makes
    // `--source 2` fail on the file (status 1) while `--source 5` fails on the command line
    // (status 2).
    writeText(dir.path("good.txt"), "0 10\n1 20\n");
    writeText(dir.path("t_text.txt"), "0 10\n0.5 abc\n");
    writeText(dir.path("t_order.txt"), "0 10\n0.5 20\n0.5 30\n");
    // The first line sets two directions; the second has one and is the line the message must
    // name.
    writeText(dir.path("t_columns.txt"), "0 10 20\n1 30\n");
    writeText(dir.path("t_range.txt"), "0 95\n");
    writeText(dir.path("t_five.txt"), "0 1 2 3 4 5\n");
    // Only a comment and a blank line: both are skipped, which leaves a track without entries
    // rather than a faulty line.
    writeText(dir.path("t_empty.txt"), "# nothing here\n\n");
    writeText(dir.path("t_nan.txt"), "nan 10\n");
    writeText(dir.path("t_time.txt"), "-1 10\n");
    writeText(dir.path("t_lonely.txt"), "0\n");
    writeText(dir.path("t_hex.txt"), "0 0x10\n");
    // A recording given as the track: its header bytes are not text.
    writeText(dir.path("t_binary.txt"),
              std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\xff\n", 20));
    // For the two delay rows, which need a wider array and a higher rate than in.wav. At 10 m
    // spacing and 90 degrees the last of the 8 microphones is 70 m behind the first, roughly 9800
    // samples at 48 kHz with sound at about 343 m/s, so even a frame of 8192 is too short.
    Audio wide8;
    wide8.sampleRate = 48000;
    wide8.channels.assign(8, std::vector<double>(2000, 0.01));
    writeAudio(dir.path("in8.wav"), wide8, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Each row should have one thing wrong, so that the message can only be about that. A file named
// under DIR must be written by prepare(), except the "nosuch" ones, which must stay absent. Track
// rows expect "file:line:", so changing a track's text there can move the line number expected
// here.
const BadCase kCases[] = {
    {"missing_input", {"nosuch.wav", "-o", "OUT"}, "cannot read", 1},
    {"not_audio", {"DIR/garbage.wav", "-o", "OUT"}, "cannot read", 1},
    {"input_is_directory", {"DIR", "-o", "OUT"}, "directory", 1},
    {"no_channels", {"DIR/nochannels.wav", "-o", "OUT"}, "hannel", 1},
    {"too_many_channels", {"DIR/wide.wav", "-o", "OUT"}, "501 channels", 1},
    {"no_output_option", {"IN"}, "output", 2},
    {"spacing_negative", {"IN", "-o", "OUT", "--spacing", "-0.1"}, "--spacing", 2},
    {"spacing_too_large", {"IN", "-o", "OUT", "--spacing", "101"}, "--spacing", 2},
    {"frame_too_short", {"IN", "-o", "OUT", "--frame", "8"}, "frame length", 2},
    {"frame_not_power_of_two", {"IN", "-o", "OUT", "--frame", "1000"}, "power of two", 2},
    {"frame_too_long", {"IN", "-o", "OUT", "--frame", "16384"}, "frame length", 2},
    {"frame_not_a_number", {"IN", "-o", "OUT", "--frame", "big"}, "frame length", 2},
    {"delta_doa_zero", {"IN", "-o", "OUT", "--delta-doa", "0"}, "--delta-doa", 2},
    {"doa_beyond_90", {"IN", "-o", "OUT", "--doa", "91"}, "--doa", 2},
    {"doa_below_minus_90", {"IN", "-o", "OUT", "--doa", "-90.5"}, "--doa", 2},
    {"source_5",
     {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "5"},
     "--source",
     2},
    {"source_0",
     {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "0"},
     "--source",
     2},
    {"source_past_track",
     {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "2"},
     "1 source",
     1},
    {"source_without_track", {"IN", "-o", "OUT", "--source", "2"}, "--doa-track", 2},
    {"distance_far_field", {"IN", "-o", "OUT", "--distance", "0.5"}, "--field near", 2},
    {"distance_too_far",
     {"IN", "-o", "OUT", "--field", "near", "--distance", "5"},
     "--distance",
     2},
    {"field_unknown", {"IN", "-o", "OUT", "--field", "middle"}, "--field", 2},
    {"profile_unknown", {"IN", "-o", "OUT", "--profile", "gauss"}, "--profile", 2},
    {"format_unknown", {"IN", "-o", "OUT", "--format", "pcm8"}, "--format", 2},
    {"structure_unknown",
     {"IN", "-o", "OUT", "--input-structure", "diagonal"},
     "--input-structure",
     2},
    {"doa_and_track",
     {"IN", "-o", "OUT", "--doa", "10", "--doa-track", "DIR/good.txt"},
     "excludes",
     2},
    {"track_missing",
     {"IN", "-o", "OUT", "--doa-track", "DIR/nosuch.txt"},
     "cannot read DOA track",
     1},
    {"track_not_a_number",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_text.txt"},
     "t_text.txt:2:",
     1},
    {"track_time_not_increasing",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_order.txt"},
     "t_order.txt:3:",
     1},
    {"track_columns_differ",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_columns.txt"},
     "t_columns.txt:2:",
     1},
    {"track_direction_out_of_range",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_range.txt"},
     "t_range.txt:1:",
     1},
    {"track_five_sources",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_five.txt"},
     "t_five.txt:1:",
     1},
    {"track_empty", {"IN", "-o", "OUT", "--doa-track", "DIR/t_empty.txt"}, "no entries", 1},
    {"track_nan_time", {"IN", "-o", "OUT", "--doa-track", "DIR/t_nan.txt"}, "t_nan.txt:1:", 1},
    {"track_negative_time",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_time.txt"},
     "t_time.txt:1:",
     1},
    {"track_time_only",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_lonely.txt"},
     "t_lonely.txt:1:",
     1},
    {"output_in_missing_folder", {"IN", "-o", "DIR/nosuch/out.wav"}, "cannot write", 1},
    {"output_is_directory", {"IN", "-o", "DIR"}, "directory", 1},
    {"report_in_missing_folder",
     {"IN", "-o", "OUT", "--report", "DIR/nosuch/r.csv"},
     "cannot write",
     1},
    {"report_is_output", {"IN", "-o", "OUT", "--report", "OUT"}, "same file", 1},
    {"summary_is_output", {"IN", "-o", "OUT", "--summary", "OUT"}, "same file", 1},
    {"summary_in_missing_folder",
     {"IN", "-o", "OUT", "--summary", "DIR/nosuch/s.json"},
     "cannot write",
     1},
    {"module_missing", {"IN", "-o", "OUT", "--module", "DIR/nosuch.so"}, "module", 1},
    {"module_not_a_library", {"IN", "-o", "OUT", "--module", "DIR/good.txt"}, "module", 1},
    // The command line as the tool names it, with the status scripts rely on.
    {"spacing_missing", {"IN", "-o", "OUT", "NO-SPACING"}, "the array is required: --spacing", 2},
    {"unknown_option", {"IN", "-o", "OUT", "--angle", "30"}, "unknown option --angle", 2},
    {"unexpected_argument", {"IN", "-o", "OUT", "extra"}, "unexpected argument 'extra'", 2},
    {"doa_hexadecimal", {"IN", "-o", "OUT", "--doa", "0x10"}, "--doa 0x10 is not a decimal", 2},
    {"doa_inf", {"IN", "-o", "OUT", "--doa", "inf"}, "--doa inf is not a decimal", 2},
    {"doa_control_byte", {"IN", "-o", "OUT", "--doa", "3\x01"}, "3\\x01 is not a decimal", 2},
    {"spacing_hexadecimal", {"IN", "-o", "OUT", "--spacing", "0x1p-5"}, "not a decimal", 2},
    {"level_shift_blank", {"IN", "-o", "OUT", "--level-shift", " 3"}, "not a decimal", 2},
    {"source_hexadecimal",
     {"IN", "-o", "OUT", "--doa-track", "DIR/good.txt", "--source", "0x1"},
     "not a whole decimal",
     2},
    {"source_one_without_track", {"IN", "-o", "OUT", "--source", "1"}, "--doa-track", 2},
    {"nonfinite_unknown", {"IN", "-o", "OUT", "--nonfinite", "skip"}, "--nonfinite", 2},
    {"frame_auto_misspelt", {"IN", "-o", "OUT", "--frame", "automatic"}, "frame length", 2},
    {"track_hexadecimal", {"IN", "-o", "OUT", "--doa-track", "DIR/t_hex.txt"}, "t_hex.txt:1:", 1},
    {"track_binary",
     {"IN", "-o", "OUT", "--doa-track", "DIR/t_binary.txt"},
     "t_binary.txt:1: not a text line (byte 0x00 at column 6): 'RIFF$\\x00\\x00\\x00WAVEfmt "
     "\\x10\\x00\\xff'",
     1},
    // 8 microphones 3 cm apart at 48 kHz steered to 30 deg delay the last one
    // by 14.7 samples, which frames of 16 and 32 cannot hold.
    {"frame_too_short_for_the_delays",
     {"DIR/in8.wav", "-o", "OUT", "--spacing", "0.03", "--doa", "30", "--frame", "16"},
     "use --frame 64 or longer, or --frame auto",
     1},
    {"no_frame_holds_the_delays",
     {"DIR/in8.wav", "-o", "OUT", "--spacing", "10", "--doa", "90", "--frame", "auto"},
     "more than the longest frame (8192) holds",
     1},
};

// Carries only the parameter. The plain TESTs below share its name but not this fixture; gtest
// lists the table's tests apart from them, under Run/BadInput.
class BadInput : public ::testing::TestWithParam<BadCase> {};

// Runs one row in a fresh folder: fills in the placeholders, starts the tool, then checks status,
// message and folder contents. The checks are EXPECTs, so a wrong status still shows what else
// differed.
TEST_P(BadInput, OneLineNonZeroExitNoOutput) {
    const BadCase& c = GetParam();
    Scratch dir;
    prepare(dir);
    // Taken after prepare() and before the run, so the input files are not mistaken for output.
    const std::vector<std::string> before = dir.files();
    std::vector<std::string> args = {"run"};
    // Every case names the array's spacing unless it is about the spacing.
    const bool namesSpacing = std::find(c.args.begin(), c.args.end(), "--spacing") != c.args.end();
    // Copied by value because the argument is rewritten below, while the table row is const.
    for (std::string a : c.args) {
        if (a == "NO-SPACING") continue;
        if (a == "IN") a = dir.path("in.wav");
        if (a == "OUT") a = dir.path("out.wav");
        // Cuts off the three letters and puts the folder in front of the rest: "DIR/t_text.txt"
        // keeps "/t_text.txt", and a bare "DIR" becomes the folder itself, as the directory rows
        // need.
        if (a.rfind("DIR", 0) == 0) {
            std::string rest(a.begin() + 3, a.end());
            a = dir.dir();
            a.append(rest);
        }
        args.push_back(a);
    }
    const bool noSpacing = std::find(c.args.begin(), c.args.end(), "NO-SPACING") != c.args.end();
    // Without a spacing the tool stops with its own status 2 message, which could hide the error
    // that the row is about.
    if (!namesSpacing && !noSpacing) args.insert(args.end(), {"--spacing", "0.01"});
    const RunResult r = runTool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(r.err.rfind("beamform: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    // Whatever the input held, the message reaches the terminal as text.
    for (const char ch : r.err)
        EXPECT_TRUE((ch >= 0x20 && ch < 0x7f) || ch == '\n')
            << "byte " << int(ch) << " in " << r.err;
    EXPECT_EQ(r.out, "");
    // Sorted copies, so the order in which the folder is listed does not matter. This compares the
    // listings, not what the files contain; the next test covers the content of an existing
    // output.
    std::vector<std::string> after = dir.files(), was = before;
    std::sort(after.begin(), after.end());
    std::sort(was.begin(), was.end());
    EXPECT_EQ(after, was) << "files appeared";
}

// The generator turns a row's name into the test's suffix, as in
// Run/BadInput.OneLineNonZeroExitNoOutput/missing_input, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Run, BadInput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The command line is valid and the fault lies inside the track, so the tool fails only once it
// reads its input files, with status 1. By then the output path is known, and the old file there
// must still be intact.
TEST(BadInput, AFailedRunLeavesAnExistingOutputAlone) {
    Scratch dir;
    prepare(dir);
    // Not audio on purpose: any rewrite of the file, even a valid empty WAV, would change this
    // text.
    writeText(dir.path("out.wav"), "previous result");
    const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing",
                                 "0.01", "--doa-track", dir.path("t_order.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readText(dir.path("out.wav")), "previous result");
}

// Covers a missing or unknown command and the `pattern` and `demo` commands. prepare() is not
// called, so the folder starts empty and must end empty.
TEST(BadInput, OtherCommandsReportInOneLineToo) {
    Scratch dir;
    // Unlike BadCase, the arguments are passed as written: the command comes first, paths are
    // built with dir.path(), and no placeholder or default spacing is filled in.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* expect;
    };
    // The 300-letter folder names exceed the 255-byte limit that common file systems set for one
    // name. A merely missing folder would not do for `demo`, since it would be created.
    const Case cases[] = {
        {{}, 2, "a command is required; commands: run, locate, demo, pattern, simulate"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'; commands: run, locate, demo, pattern, simulate"},
        {{"--angle", "30"}, 2, "unknown option --angle"},
        {{"pattern", "--mics", "0", "--spacing", "0.01"}, 2, "--mics"},
        {{"pattern", "--mics", "0x10", "--spacing", "0.01"}, 2, "not a whole decimal"},
        {{"pattern", "--rate", "10", "--spacing", "0.01"}, 2, "--rate"},
        {{"pattern", "-o", dir.path("p.png")}, 2, "the array is required: --spacing"},
        {{"pattern", "--spacing", "0.01", "--distance", "1"}, 2, "--field near"},
        {{"pattern", "--spacing", "0.01", "-o", dir.path("nosuch/p.png")}, 1, "cannot write"},
        // A folder name too long to create (missing parents are created).
        {{"demo", "--out", dir.path(std::string(300, 'x') + "/deeper")}, 1, "cannot create"},
        {{"demo", "-o", dir.path(std::string(300, 'y') + "/deeper")}, 1, "cannot create"},
        {{"demo", "--angle", "3"}, 2, "unknown option --angle (beamform demo --help"},
    };
    for (const Case& c : cases) {
        const RunResult r = runTool(c.args);
        // All rows fail on the same source lines, so the expected text is added to a failure to
        // tell which row it was.
        SCOPED_TRACE(c.expect);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("beamform: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    }
    // Checked once after the loop: a file left by any row is caught, but the failure does not say
    // which row left it.
    EXPECT_TRUE(dir.files().empty());
}

}  // namespace
