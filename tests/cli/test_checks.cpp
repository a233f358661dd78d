// What beamform checks before and while it runs: numbers on the command line,
// samples that are not finite, steering delays against the frame, spatial
// aliasing, the DOA track's rules, and the summary it gives afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>

#include "checks.h"
#include "cli_support.h"
#include "engine/beamformer.h"
#include "summary.h"
#include "synth.h"

using namespace clitest;

namespace {

// ---------------------------------------------------------------------------
// A strict reader for the JSON summary: anything that is not JSON fails the
// test rather than being read leniently.

struct Json {
    // The kind says which of the fields below was filled; the others keep their defaults. A null
    // therefore also reads as number 0 and as an empty text, so a test that expects null has to
    // compare the kind.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // A missing key fails the test but still returns a valid, empty value, so a chain such as
    // s["results"]["frames"] runs on to its end instead of crashing. The reference points into the
    // parsed tree, which has to outlive it.
    const Json& operator[](const std::string& key) const {
        static const Json missing;
        const auto it = members.find(key);
        EXPECT_NE(it, members.end()) << "no member " << key;
        return it == members.end() ? missing : it->second;
    }
};

// Recursive descent over one text: i_ is the next unread byte, and ok_ drops to false at the first
// error and stays there, which ends the loops on the way back up. Methods report failure through
// ok_, not through a return value, apart from take and word, which just say whether they matched.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s_(text) {}
    // The position is not reset here, so a reader is good for one read. Reaching the end of the
    // text is part of success: "{} x" parses an object and then fails on the leftover x.
    bool read(Json& out) {
        ok_ = true;
        blanks();
        value(out);
        blanks();
        return ok_ && i_ == s_.size();
    }

private:
    void blanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    // A character that does not match is not an error by itself; the caller decides whether it was
    // required, like a colon, or optional, like a minus sign.
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    // i_ must not lie beyond the end, or compare throws; value checks that first. What follows the
    // word is not looked at: in "truex" the x is left over and fails in the caller, which expects
    // a comma, a bracket or the end.
    bool word(const char* w) {
        const std::string t(w);
        if (s_.compare(i_, t.size(), t) != 0) return false;
        i_ += t.size();
        return true;
    }
    // The first character settles the type. Anything unknown falls through to number, which finds
    // no digits and reports the error, so no separate branch for bad characters is needed.
    void value(Json& v) {
        if (!ok_ || i_ >= s_.size()) return void(ok_ = false);
        const char c = s_[i_];
        if (c == '{') return object(v);
        if (c == '[') return array(v);
        if (c == '"') return v.kind = Json::String, string(v.text);
        if (word("true")) return v.kind = Json::Bool, void(v.boolean = true);
        if (word("false")) return v.kind = Json::Bool, void(v.boolean = false);
        if (word("null")) return void(v.kind = Json::Null);
        number(v);
    }
    // After a comma the loop demands another quoted key, so a trailing comma as in {"a":1,} fails.
    // The empty object has to be taken before the loop for the same reason.
    void object(Json& v) {
        v.kind = Json::Object;
        take('{');
        blanks();
        if (take('}')) return;
        do {
            blanks();
            std::string key;
            if (i_ >= s_.size() || s_[i_] != '"') return void(ok_ = false);
            string(key);
            blanks();
            if (!take(':')) return void(ok_ = false);
            blanks();
            // This has to come before the next line, because members[key] creates the entry.
            if (v.members.count(key)) return void(ok_ = false);  // duplicate member
            value(v.members[key]);
            blanks();
        } while (ok_ && take(','));
        if (!take('}')) ok_ = false;
    }
    void array(Json& v) {
        v.kind = Json::Array;
        take('[');
        blanks();
        if (take(']')) return;
        do {
            blanks();
            // The element is added first and parsed in place. Nested arrays grow their own items,
            // not this vector, so the reference from back() stays valid during the call. In [1,]
            // the value after the comma starts at the bracket and fails as a number.
            v.items.emplace_back();
            value(v.items.back());
            blanks();
        } while (ok_ && take(','));
        if (!take(']')) ok_ = false;
    }
    // Four hex digits reach 0xffff at most, so three bytes are enough. For 0xe9 the two-byte
    // branch gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    // Appends to out, so callers pass an empty string. The text has to be closed by a quote:
    // running out of input is an error, also directly after a backslash.
    void string(std::string& out) {
        take('"');
        while (ok_) {
            if (i_ >= s_.size()) return void(ok_ = false);
            // Unsigned, because with a signed char the bytes of UTF-8 sequences would be negative
            // and be refused as control characters below.
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return;
            if (c < 0x20) return void(ok_ = false);  // raw control characters are not JSON
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (i_ >= s_.size()) return void(ok_ = false);
            const char e = s_[i_++];
            // The two strings run in parallel: the position of the escape letter in the first is
            // the position of its meaning in the second. A new escape has to go into both at the
            // same place.
            const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(e); at != std::string::npos) {
                out.push_back(meant[at]);
            } else if (e == 'u' && i_ + 4 <= s_.size()) {
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = s_[i_++];
                    // Tested before the conversion, since stoi throws on a character that is no
                    // digit, and an exception would hide which text was bad.
                    if (!std::isxdigit(static_cast<unsigned char>(h))) return void(ok_ = false);
                    cp = cp * 16 + static_cast<unsigned>(std::stoi(std::string(1, h), nullptr, 16));
                }
                utf8(out, cp);
            } else {
                return void(ok_ = false);
            }
        }
    }
    void number(Json& v) {
        const std::size_t start = i_;
        take('-');
        // Digits are counted before the point alone, so both "-" and ".5" are refused.
        std::size_t digits = 0;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, ++digits;
        if (take('.'))
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (!take('+')) take('-');
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        }
        // Has to come before stod, which throws when it is given nothing to convert, as for "-" or
        // an unknown character passed on by value.
        if (digits == 0) return void(ok_ = false);
        v.kind = Json::Number;
        v.number = std::stod(s_.substr(start, i_ - start));
    }

    // A reference, not a copy: the text has to live as long as the reader, so it must not be built
    // from a temporary that is used later.
    const std::string& s_;
    std::size_t i_ = 0;
    bool ok_ = true;
};

Json readJson(const std::string& path) {
    Json j;
    const std::string text = readText(path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the caller gets whatever was parsed up to the
    // error.
    EXPECT_TRUE(JsonReader(text).read(j)) << "not JSON: " << text;
    return j;
}

// A recording of `mics` channels at `fs` filled by f(channel, sample).
template <class F>
Audio recording(int mics, int fs, std::size_t frames, F f) {
    Audio a;
    a.sampleRate = fs;
    a.channels.assign(static_cast<std::size_t>(mics), std::vector<double>(frames));
    for (std::size_t i = 0; i < a.channels.size(); ++i)
        for (std::size_t t = 0; t < frames; ++t) a.channels[i][t] = f(i, t);
    return a;
}

// The phase depends on the sample index alone, so channels filled with the same arguments are
// identical, like a wave arriving from broadside.
double tone(std::size_t t, int fs, double hz, double amp) {
    return amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(t) / fs);
}

// ---------------------------------------------------------------------------
// Numbers, text, JSON pieces.

TEST(Checks, OnlyPlainDecimalNumbersAreNumbers) {
    const std::pair<const char*, double> good[] = {
        {"30", 30}, {"-0.5", -0.5}, {".25", 0.25}, {"1e-3", 1e-3},
        {"+2", 2},  {"5.", 5},      {"1E2", 100},  {"-90", -90},
    };
    // The comparison is exact: the parsed value must be the same double the compiler makes of the
    // literal.
    for (const auto& [text, want] : good) {
        double v = 0;
        EXPECT_TRUE(beamform::parseDecimal(text, v)) << text;
        EXPECT_EQ(v, want) << text;
    }
    for (const char* text : {"0x10", "inf", "-inf", "nan", " 3", "3 ", "", "-", ".", "1e", "1e+",
                             "--1", "1,5", "0x1p-5", "1e400", "30deg"}) {
        // 7 is a marker: if it is still there after the refusal, the parser did not write a
        // partial result, such as the 3 of "3 " or the 30 of "30deg".
        double v = 7;
        EXPECT_FALSE(beamform::parseDecimal(text, v)) << text;
        EXPECT_EQ(v, 7) << "left alone: " << text;
    }
    // "010" must be ten: a leading zero does not switch to octal, where it would be eight.
    const std::pair<const char*, int> whole[] = {{"10", 10}, {"010", 10}, {"-3", -3}, {"+4", 4}};
    for (const auto& [text, want] : whole) {
        int v = 0;
        EXPECT_TRUE(beamform::parseInteger(text, v)) << text;
        EXPECT_EQ(v, want) << text;
    }
    // 99999999999 has the right form but does not fit a 32-bit int, so range is checked as well as
    // spelling.
    for (const char* text : {"0x10", "1.0", "1e2", "", "+", "99999999999", " 1"}) {
        int v = 0;
        EXPECT_FALSE(beamform::parseInteger(text, v)) << text;
    }
}

TEST(Checks, ExcerptsAreOnePrintableLine) {
    // The length 8 is needed because the text holds a zero byte; without it the string would end
    // after the "a". The newline has to come out as \x0a, or the excerpt would spread over two
    // lines.
    EXPECT_EQ(beamform::printableExcerpt(std::string("a\0b\n\\\x7f\xc3\xa9", 8)),
              "a\\x00b\\x0a\\\\\\x7f\\xc3\\xa9");
    // The limit counts the text kept, not the dots: 50 characters cut at 40 give 43.
    EXPECT_EQ(beamform::printableExcerpt(std::string(50, 'x'), 40), std::string(40, 'x') + "...");
}

TEST(Summary, SpeedSaysFasterOrSlower) {
    // The ratio is turned so that the number shown is not below one: 3 s of audio in 2 s is 1.5x
    // faster, 1 s in 2.3 s is 2.3x slower. A zero on either side has no meaningful ratio and gives
    // an empty text.
    const struct {
        double audio, took;
        const char* want;
    } cases[] = {
        {10, 1, "10x faster than real time"},
        {87, 1, "87x faster than real time"},
        {3, 2, "1.5x faster than real time"},
        {1, 2.3, "2.3x slower than real time"},
        {1, 40, "40.0x slower than real time"},
        {0, 1, ""},
        {1, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(beamform::speedText(c.audio, c.took), c.want);
}

TEST(Summary, JsonStringsAndNumbersAreValidJson) {
    const std::pair<std::string, std::string> strings[] = {
        {"plain.wav", "\"plain.wav\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("t\tn\nz\0\x1f\x7f", 8), "\"t\\tn\\nz\\u0000\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4\""},
        // Bytes that are not UTF-8: a lone byte, an overlong form, a surrogate,
        // a cut sequence.
        {"\xff", "\"\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"ab\xe2\x82", "\"ab\\ufffd\\ufffd\""},
    };
    for (const auto& [bytes, want] : strings) EXPECT_EQ(beamform::jsonString(bytes), want);
    EXPECT_EQ(beamform::jsonNumber(0.1), "0.1");
    EXPECT_EQ(beamform::jsonNumber(2), "2");
    EXPECT_EQ(beamform::jsonNumber(-1e300), "-1e+300");
    // JSON has no spelling for NaN or infinity, so both turn into null.
    EXPECT_EQ(beamform::jsonNumber(NAN), "null");
    EXPECT_EQ(beamform::jsonNumber(INFINITY), "null");
    // Enough digits are written that reading the text back gives the very same double; the exact
    // comparisons of summary values further down rest on this.
    EXPECT_EQ(std::stod(beamform::jsonNumber(1.0 / 3)), 1.0 / 3);
}

// ---------------------------------------------------------------------------
// Samples that are not finite.

struct BadSample {
    // The name becomes the last part of the test's name, so it can hold letters, digits and
    // underscores but no spaces. The expected text is a part of the error line, not all of it.
    const char* name;
    std::size_t channel, index;
    double value;
    const char* expect;
};

// The instantiated suite is called Samples/NonFinite, which keeps it apart from the plain
// TEST(NonFinite, ...) below; GoogleTest refuses tests with different fixtures in one suite.
class NonFinite : public ::testing::TestWithParam<BadSample> {};

// One bad sample stops the run, wherever it is, and nothing appears: not the
// output, the report or the summary, and an older output stays as it was.
TEST_P(NonFinite, StopsAtTheFirstAndWritesNothing) {
    const BadSample& c = GetParam();
    Scratch dir;
    Audio a = recording(4, 16000, 8000,
                        [](std::size_t, std::size_t t) { return tone(t, 16000, 440, 0.1); });
    a.channels[c.channel][c.index] = c.value;
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Makes sure the bad value survived being written as 32-bit float. Had the file turned it into
    // an ordinary number, the run would rightly succeed and the test would blame the tool.
    ASSERT_FALSE(std::isfinite(readAudio(dir.path("in.wav")).channels[c.channel][c.index]));
    // Not audio on purpose: if the tool opens this file for writing, even briefly, the text is
    // gone.
    writeText(dir.path("out.wav"), "previous result");
    // The report and summary are asked for so that their absence from the folder listing means
    // something.
    const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing",
                                 "0.03", "--format", "pcm16", "--report", dir.path("r.csv"),
                                 "--summary", dir.path("s.json"), "--no-progress"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--nonfinite zero"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readText(dir.path("out.wav")), "previous result");
    // The listing's order is not promised, hence the sort. It includes hidden files, so a
    // temporary file left behind fails the test too.
    std::vector<std::string> files = dir.files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in.wav", "out.wav"}));
}

// The times are index over rate: 3000 / 16000 = 0.1875 s. Sample 7999 is the last of the file and
// falls in a frame that 8000 samples do not fill (7168 onwards with frames of 1024), so the check
// must cover the partial frame as well.
INSTANTIATE_TEST_SUITE_P(
    Samples, NonFinite,
    ::testing::Values(BadSample{"nan", 2, 3000, NAN, "channel 2, sample 3000 (0.187500 s) is NaN"},
                      BadSample{"first_sample", 0, 0, INFINITY,
                                "channel 0, sample 0 (0.000000 s) is +inf"},
                      BadSample{"last_sample", 3, 7999, -INFINITY,
                                "channel 3, sample 7999 (0.499937 s) is -inf"}),
    [](const auto& info) { return std::string(info.param.name); });

// --nonfinite zero: the run goes on exactly as if those samples were 0, and
// says how many there were, where and when.
TEST(NonFinite, ZeroReplacesThemAndSaysWhere) {
    Scratch dir;
    Audio a = recording(4, 16000, 8000, [](std::size_t i, std::size_t t) {
        return tone(t, 16000, 300 + 100 * static_cast<double>(i), 0.5);
    });
    // Copied before the damage, so the two recordings differ in the three listed samples and
    // nowhere else.
    Audio zeroed = a;
    // Channel 2 is hit first, yet the warning must read "0 and 2": channels are listed in
    // ascending order, and channel 0 is named once for its two samples.
    const std::tuple<std::size_t, std::size_t, double> bad[] = {
        {2, 3000, NAN}, {0, 3100, INFINITY}, {0, 7000, -INFINITY}};
    for (const auto& [ch, t, v] : bad) {
        a.channels[ch][t] = v;
        zeroed.channels[ch][t] = 0.0;
    }
    writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir.path("zeroed.wav"), zeroed, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* format : {"double", "pcm16"}) {
        SCOPED_TRACE(format);
        const RunResult r =
            runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing", "0.03",
                     "--doa", "20", "--format", format, "--nonfinite", "zero", "--summary",
                     dir.path("s.json"), "--no-progress"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: 3 non-finite input samples set to 0, in channels 0 and 2, "
                             "from 0.1875 s to 0.4375 s"),
                  std::string::npos)
            << r.err;
        // An infinity that slipped through would be limited on its way to 16 bits and show up as a
        // clipping warning.
        EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
        // The reference run has the same options but clean input, so it does not take the
        // replacement path; equal output shows that replacing has no other effect on the signal.
        const RunResult ref =
            runTool({"run", dir.path("zeroed.wav"), "-o", dir.path("ref.wav"), "--spacing", "0.03",
                     "--doa", "20", "--format", format, "--no-progress", "-q"});
        ASSERT_EQ(ref.status, 0) << ref.err;
        const Audio out = readAudio(dir.path("out.wav")), want = readAudio(dir.path("ref.wav"));
        ASSERT_EQ(out.frames(), want.frames());
        std::size_t differing = 0, fullScale = 0;
        for (std::size_t t = 0; t < out.frames(); ++t) {
            // The comparison adds 0 or 1 to the count.
            differing += out.channels[0][t] != want.channels[0][t];
            fullScale += std::abs(out.channels[0][t]) >= 1.0;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(fullScale, 0u);
        const Json s = readJson(dir.path("s.json"));
        const Json& nf = s["results"]["nonfinite_input"];
        EXPECT_EQ(nf["replaced"].number, 3);
        // ASSERT, since the next lines index both items.
        ASSERT_EQ(nf["channels"].items.size(), 2u);
        EXPECT_EQ(nf["channels"].items[0].number, 0);
        EXPECT_EQ(nf["channels"].items[1].number, 2);
        // Exact comparison works here because 0.1875 is 3/16 and 0.4375 is 7/16, which binary
        // fractions hold without rounding.
        EXPECT_EQ(nf["first_s"].number, 0.1875);
        EXPECT_EQ(nf["last_s"].number, 0.4375);
        EXPECT_EQ(s["configuration"]["nonfinite"].text, "zero");
    }
}

// ---------------------------------------------------------------------------
// Steering delays against the frame.

// The steered source's power at the output against its power at a
// microphone (dB), for white noise arriving as a plane wave from the steered
// direction, through the engine with delay-and-sum filters.
double steeredGainDb(int mics, double spacing, double deg, int fs, int n) {
    // One length and one stretch for every frame length, so that gains
    // measured with different frames compare the same samples.
    constexpr std::size_t len = 100000;
    // The fixed seed gives the same noise at each call, so the difference of two gains comes from
    // the frame length and not from the draw.
    beamform::Random random(5);
    const std::vector<double> source = beamform::whiteNoise(len, 0.1, random);
    const auto x = beamform::planeWave(source, mics, spacing, deg, fs, 2048);
    BeamformerConfig config;
    config.numMics = mics;
    config.frameLength = n;
    config.sampleRate = fs;
    config.micSpacing = spacing;
    config.profile = AmplitudeProfile::Constant;
    auto engine = std::make_unique<Beamformer>();
    EXPECT_EQ(engine->configure(config), STATUS_OK);
    engine->setDirectionSource(DirectionSource::Fixed);
    engine->steer(radiansFromTypedDegrees(deg));
    std::vector<double> out(len);
    std::vector<const double*> channels(static_cast<std::size_t>(mics));
    // Whole frames alone are processed. What is left at the end stays zero in out and must not
    // enter the measurement.
    for (std::size_t f = 0; f + static_cast<std::size_t>(n) <= len;
         f += static_cast<std::size_t>(n)) {
        // The channel pointers are moved on to this frame's first sample, and the block refers to
        // that array, so it has to stay in place until process returns.
        for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = x[i].data() + f;
        BeamformerBlock block;
        block.channels = channels.data();
        block.length = n;
        engine->process(block, out.data() + f);
    }
    // From where every filter tap sees the wave to the end of whole frames.
    const std::size_t from = 16384, to = len - 4096;
    double pOut = 0, pIn = 0;
    for (std::size_t t = from; t < to; ++t) {
        pOut += out[t] * out[t];
        pIn += source[t] * source[t];
    }
    // The source stands in for the microphone, as a plane wave has the same power at all of them.
    // 0 dB means nothing was lost, and a loss is negative.
    return 10 * std::log10(pOut / pIn);
}

// The largest delay (samples) at `edge` samples from the frame's edge, steered
// to 40 deg: the spacing that gives it.
double spacingFor(int mics, int fs, int n, double edge) {
    // Solves delay = (mics - 1) * spacing * sin(40 deg) / c * fs for the spacing. With N = 64, 2
    // microphones and 4 samples to the edge the delay is 28 samples, which takes about 0.94 m. A
    // negative edge puts the delay past half the frame.
    const double delay = n / 2.0 - edge;
    return delay / fs * SPEED_OF_SOUND / ((mics - 1) * std::sin(radiansFromTypedDegrees(40)));
}

// The margin the tool keeps from the frame's edge, measured: with the
// largest delay anywhere within the margin's last sample the steered source
// loses at most 0.05 dB against a frame twice as long; half a sample beyond
// the edge it loses over 0.5 dB. A margin of 2 samples would allow 0.066 dB
// (2 microphones, N = 1024), one of 0: 0.23 dB.
TEST(FrameFit, TheMarginKeepsTheSteeredSourceWhole) {
    const double margin = beamform::kFrameEdgeMargin;
    for (int n : {64, 256, 1024}) {
        for (int mics : {2, 8}) {
            SCOPED_TRACE("N = " + std::to_string(n) + ", " + std::to_string(mics) + " microphones");
            constexpr int fs = 16000;
            // For N = 64 and a margin of 4 these are delays of 28 and 27.5 samples: the largest
            // the check allows, and one halfway between two samples.
            for (double edge : {margin, margin + 0.5}) {
                const double d = spacingFor(mics, fs, n, edge);
                beamform::ArraySettings s;
                s.numMics = mics;
                s.sampleRate = fs;
                s.spacing = d;
                // Ties the measured array to the check under test: the tool's own delay must be
                // the one the spacing was computed for, or the losses below would say nothing
                // about its margin.
                ASSERT_NEAR(beamform::largestSteeringDelay(s, {40.0}), n / 2.0 - edge, 1e-9);
                // The frame of twice the length is the reference, so the result is positive when
                // the shorter frame loses power. Losses common to both cancel out.
                const double loss =
                    steeredGainDb(mics, d, 40, fs, 2 * n) - steeredGainDb(mics, d, 40, fs, n);
                EXPECT_LE(loss, 0.05) << "edge " << edge;
            }
            // The delay is now N / 2 + 0.5, 32.5 samples for N = 64. This shows that the
            // measurement does see a loss, without which the small values above would prove
            // little.
            const double d = spacingFor(mics, fs, n, -0.5);
            const double loss =
                steeredGainDb(mics, d, 40, fs, 2 * n) - steeredGainDb(mics, d, 40, fs, n);
            EXPECT_GE(loss, 0.5) << "half a sample beyond the edge";
        }
    }
}

// The two arrays behind the check, measured: each loses more than 2 dB on
// the steered source in the frame it was run with, and nothing to speak of
// in the one the tool now asks for.
TEST(FrameFit, ArraysThatOutgrowTheirFrameLoseTheSteeredSource) {
    const struct {
        int mics;
        double spacing, deg;
        int given, asked;
    } cases[] = {{8, 0.03, 30, 16, 64}, {16, 0.5, 45, 1024, 2048}};
    // First array: 7 * 0.03 m * sin(30 deg) at 48 kHz is about 14.7 samples. Frames of 16 hold 4
    // and frames of 32 hold 12, so 64 is the first that fits. Second: about 741 samples, more than
    // the 508 that 1024 holds, hence 2048.
    for (const auto& c : cases) {
        beamform::ArraySettings s;
        s.numMics = c.mics;
        s.sampleRate = 48000;
        s.spacing = c.spacing;
        s.frameLength = c.given;
        const double delay = beamform::largestSteeringDelay(s, {c.deg});
        EXPECT_GT(delay, beamform::delayHeldBy(c.given));
        EXPECT_EQ(beamform::shortestFrameHolding(delay, 0), c.asked);
        const double given = steeredGainDb(c.mics, c.spacing, c.deg, 48000, c.given);
        const double asked = steeredGainDb(c.mics, c.spacing, c.deg, 48000, c.asked);
        EXPECT_LT(given, -2.0) << c.mics << " microphones, N = " << c.given;
        EXPECT_GT(asked, -0.2) << c.mics << " microphones, N = " << c.asked;
    }
}

TEST(FrameFit, NearFieldDelaysAreTheEnginesDistanceDifferences) {
    beamform::ArraySettings s;
    s.numMics = 3;
    s.sampleRate = 16000;
    s.spacing = 0.5;
    s.field = FieldModel::Near;
    s.sourceDistance = 0.5;
    // At -30 deg microphone 1 is nearer the source than microphone 0 and
    // microphone 2 farther: |rho - r| is largest at microphone 2.
    const double sinDoa = std::sin(radiansFromTypedDegrees(-30));
    double want = 0;
    for (int i = 0; i < 3; ++i) {
        const double x = i * 0.5;
        // The law of cosines for the source's distance from a microphone at x, with 0.25 as the
        // square of the 0.5 m source distance. For microphone 2, at 1 m, it gives sqrt(0.75) =
        // 0.866 m, so 0.366 m more than microphone 0, or about 17.0 samples.
        const double rho = std::sqrt(x * x + 0.25 + 2 * 0.5 * x * sinDoa);
        want = std::max(want, std::abs(rho - 0.5) * 16000 / SPEED_OF_SOUND);
    }
    EXPECT_NEAR(beamform::largestSteeringDelay(s, {-30}), want, 1e-9);
    // The source distance stays set but must no longer count: the far-field delay is two spacings
    // of 0.5 m times sin(30 deg), 0.5 m or about 23.3 samples.
    s.field = FieldModel::Far;
    EXPECT_NEAR(beamform::largestSteeringDelay(s, {-30}), 2 * 0.5 * 0.5 * 16000 / SPEED_OF_SOUND,
                1e-9);
}

struct FitCase {
    const char* name;
    int mics;
    std::vector<std::string> options;
    const char* expect;  // part of the error; empty: the frame holds the delays
};

// The tool's decision on both sides of the boundary (16 kHz: frames of 64
// hold 28 samples, frames of 32 hold 12).
TEST(FrameFit, TheToolStopsExactlyWhereTheFrameNoLongerHoldsTheDelays) {
    Scratch dir;
    // The recording lasts 2000 / 16000 = 0.125 s, so the second line takes effect during the run.
    // At 0 deg alone there would be no delay, so the check has to look at the whole track and not
    // just at its start.
    writeText(dir.path("track.txt"), "0 0\n0.05 90\n");
    const FitCase cases[] = {
        // 0.60 m: 27.9 samples; 0.61 m: 28.4.
        {"far field inside", 2, {"--spacing", "0.6", "--doa", "90", "--frame", "64"}, ""},
        {"far field outside",
         2,
         {"--spacing", "0.61", "--doa", "90", "--frame", "64"},
         "takes delays of up to 28.4 samples; frames of 64 hold 28: use --frame 128 or longer"},
        {"the other end alike",
         2,
         {"--spacing", "0.61", "--doa", "-90", "--frame", "64"},
         "use --frame 128"},
        {"a track's widest direction",
         2,
         {"--spacing", "0.61", "--doa-track", dir.path("track.txt"), "--frame", "64"},
         "to +90.0 deg takes delays of up to 28.4 samples"},
        // Far field at 30 deg: 11.6 samples; a source 0.5 m away: 17.0.
        {"far field fits", 2, {"--spacing", "0.5", "--doa", "30", "--frame", "32"}, ""},
        {"the near field does not",
         2,
         {"--spacing", "0.5", "--doa", "30", "--frame", "32", "--field", "near", "--distance",
          "0.5"},
         "up to 17.0 samples; frames of 32 hold 12: use --frame 64"},
        {"one microphone has no delays",
         1,
         {"--spacing", "100", "--doa", "90", "--frame", "16"},
         ""},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeAudio(dir.path("in.wav"),
                   recording(c.mics, 16000, 2000,
                             [](std::size_t, std::size_t t) { return tone(t, 16000, 500, 0.1); }),
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        std::vector<std::string> args = {"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                         "--no-progress"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runTool(args);
        // The empty text marks a case that must run. For the others the missing output file shows
        // that the tool stopped before writing.
        if (*c.expect == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
            EXPECT_FALSE(exists(dir.path("out.wav")));
        }
        // A file left by a case that succeeded would make the next failing case find an output, so
        // the folder is cleaned after each one.
        std::remove(dir.path("out.wav").c_str());
    }
}

// --frame auto: the default when it holds the delays, else the shortest
// longer frame that does, said on stderr and in the summary.
TEST(FrameFit, AutoPicksTheFrameAndSaysWhich) {
    Scratch dir;
    const struct {
        int mics;
        const char* spacing;
        const char* doa;
        int want;
    } cases[] = {{4, "0.03", "30", 1024}, {16, "0.5", "45", 2048}};
    // Four microphones at 3 cm need about 6.3 samples at 48 kHz, so the default of 1024 stays.
    // Sixteen at half a metre need about 741, more than 1024 holds, and move to 2048.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        writeAudio(dir.path("in.wav"),
                   recording(c.mics, 48000, 4800,
                             [](std::size_t, std::size_t t) { return tone(t, 48000, 500, 0.1); }),
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                     "--spacing", c.spacing, "--doa", c.doa, "--frame", "auto",
                                     "--summary", dir.path("s.json"), "--no-progress"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The choice is announced even when it is the default, so the first case expects the line
        // too.
        EXPECT_NE(r.err.find("--frame auto: frames of " + std::to_string(c.want)),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("frames of " + std::to_string(c.want) + " (--frame auto)"),
                  std::string::npos)
            << r.out;
        const Json s = readJson(dir.path("s.json"));
        EXPECT_EQ(s["configuration"]["frame_length"].number, c.want);
        EXPECT_TRUE(s["configuration"]["frame_auto"].boolean);
        // The summary's own two numbers must bear out the choice: the delay may equal what the
        // frame holds but not exceed it.
        EXPECT_LE(s["checks"]["largest_steering_delay_samples"].number,
                  s["checks"]["frame_holds_samples"].number);
        EXPECT_EQ(readAudio(dir.path("out.wav")).frames(), 4800u);
    }
}

// A pattern is a measurement: a frame too short is measured as it is, with
// a note; --frame auto picks one as for run.
TEST(FrameFit, PatternNotesAFrameTooShortAndMeasuresIt) {
    Scratch dir;
    const RunResult r =
        runTool({"pattern", "--mics", "8", "--spacing", "0.03", "--doa", "30", "--rate", "48000",
                 "--frame", "16", "--step", "10", "-o", dir.path("p.png"), "--no-progress"});
    // Steering takes about 14.7 samples and a frame of 16 holds 4, a setting for which run would
    // stop with an error; here the status has to be 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: steering 8 microphones"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the pattern shows the loss"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("N = 16"), std::string::npos) << r.out;
    const RunResult a =
        runTool({"pattern", "--mics", "8", "--spacing", "0.03", "--doa", "30", "--rate", "48000",
                 "--frame", "auto", "--step", "10", "-o", dir.path("p.png"), "--no-progress"});
    ASSERT_EQ(a.status, 0) << a.err;
    // Unlike run, pattern keeps stderr empty here: the chosen length appears in the normal output
    // alone, and the note about a short frame must be gone.
    EXPECT_EQ(a.err, "");
    EXPECT_NE(a.out.find("N = 1024"), std::string::npos) << a.out;
}

// ---------------------------------------------------------------------------
// Spatial aliasing.

TEST(Aliasing, TheNoteGivesTheGratingLobeFrequencyOfTheWidestDirection) {
    Scratch dir;
    // -60 deg is the widest direction because the size of the angle counts, not its sign; the
    // first line's 10 deg must not be the one reported.
    writeText(dir.path("track.txt"), "0 10\n0.05 -60\n");
    const struct {
        const char* name;
        int mics;
        std::vector<std::string> options;
        const char* expect;  // empty: no note
    } cases[] = {
        // c / d = 6874 Hz; / 1.5 at 30 deg; / 1.866 at -60 deg.
        {"broadside",
         4,
         {"--spacing", "0.05"},
         "steered to +0.0 deg, the array aliases spatially above 6874 Hz"},
        {"steered", 4, {"--spacing", "0.05", "--doa", "30"}, "above 4583 Hz"},
        {"track",
         4,
         {"--spacing", "0.05", "--doa-track", dir.path("track.txt")},
         "steered to -60.0 deg (the track's widest direction), the array aliases spatially above "
         "3684 Hz"},
        {"above half the rate", 4, {"--spacing", "0.01", "--doa", "90"}, ""},
        {"one microphone", 1, {"--spacing", "0.5"}, ""},
    };
    // The limit is c / (d * (1 + |sin|)): 6874 / 1.5 = 4583 Hz at 30 deg. With 1 cm at 90 deg it
    // is about 17 kHz, above the 8 kHz that a 16 kHz recording can hold, so there is nothing to
    // warn of.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAudio(dir.path("in.wav"),
                   recording(c.mics, 16000, 2000,
                             [](std::size_t, std::size_t t) { return tone(t, 16000, 500, 0.1); }),
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        std::vector<std::string> args = {"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                         "--no-progress"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (*c.expect == '\0') {
            // Searching for the bare word catches the note in whatever wording, which a search for
            // one full sentence would miss.
            EXPECT_EQ(r.err.find("alias"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        }
    }
}

// ---------------------------------------------------------------------------
// The DOA track's rules: a frame that starts exactly at a line's time takes
// that line; -90 and 90 are directions like any other; a line holds 1 to 4
// sources.

TEST(DoaTrack, ExactTimesEndsOfTheRangeAndFourSources) {
    // Frames of 256 at 16384 Hz: frame 32 starts at exactly 0.5 s.
    const struct {
        const char* name;
        const char* track;
        const char* source;
        const char* before;  // doa_deg of frames 0..31
        const char* after;   // of frames 32..
    } cases[] = {
        {"frame at a line's time", "0 10\n0.5 40\n", "1", "10.0", "40.0"},
        {"the two ends", "0 -90\n0.5 90\n", "1", "-90.0", "90.0"},
        {"four sources", "0 1 2 3 -4\n0.5 5 6 7 -8\n", "4", "-4.0", "-8.0"},
    };
    Scratch dir;
    writeAudio(dir.path("in.wav"),
               recording(2, 16384, 16384,
                         [](std::size_t, std::size_t t) { return tone(t, 16384, 500, 0.1); }),
               SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // 32 * 256 / 16384 is exactly 0.5 in binary as well, so the frame's start and the line's time
    // are equal without rounding. At 16000 Hz no frame of 256 would start at 0.5 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir.path("track.txt"), c.track);
        const RunResult r =
            runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"), "--spacing", "0.01",
                     "--frame", "256", "--doa-track", dir.path("track.txt"), "--source", c.source,
                     "--report", dir.path("r.csv"), "--no-progress", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto rows = readCsv(dir.path("r.csv"));
        // 16384 samples make 64 full frames of 256, one row for each.
        ASSERT_EQ(rows.size(), 64u);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // Column 5 is read next, so a short row has to stop the test first.
            ASSERT_EQ(rows[k].size(), 6u);
            // Compared as text, so the report's single decimal is part of what is checked.
            EXPECT_EQ(rows[k][5], k < 32 ? c.before : c.after)
                << "frame " << k << " at " << rows[k][1];
        }
    }
}

// ---------------------------------------------------------------------------
// The summary.

// An estimate exists once a frame was judged active after inactive frames
// had fed the noise power something other than zero.
TEST(Summary, SaysNoEstimateUntilOneWasFormed) {
    const int fs = 16000;
    beamform::Random random(11);
    // Converts a level to the noise's standard deviation: -70 dB gives 10^-3.5, about 0.0003. The
    // generator is shared and moves on with each sample, so reordering the cases changes the noise
    // they get.
    const auto noise = [&](double dbfs) { return std::pow(10.0, dbfs / 20) * random.normal(); };
    const struct {
        const char* name;
        // Some of these functions refer to the generator and the noise helper by reference, so
        // they are valid within this test only.
        std::function<double(std::size_t)> signal;  // of the sample index
        bool estimate;
    } cases[] = {
        {"quiet noise, then a tone",
         [&](std::size_t t) { return noise(-70) + (t > 8000 ? tone(t, fs, 500, 0.1) : 0.0); },
         true},
        {"digital silence, then a tone",
         [&](std::size_t t) { return t > 8000 ? tone(t, fs, 500, 0.1) : 0.0; }, false},
        {"a tone throughout", [&](std::size_t t) { return tone(t, fs, 500, 0.3); }, false},
        {"quiet noise only", [&](std::size_t) { return noise(-70); }, false},
        {"digital silence only", [](std::size_t) { return 0.0; }, false},
    };
    Scratch dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        a.sampleRate = fs;
        std::vector<double> x(24000);
        for (std::size_t t = 0; t < x.size(); ++t) x[t] = c.signal(t);
        // Identical channels are a source at broadside, which is where the tool steers when no
        // direction is given, so the tone passes at full level.
        a.channels = {x, x};
        writeAudio(dir.path("in.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        const RunResult r = runTool({"run", dir.path("in.wav"), "-o", dir.path("out.wav"),
                                     "--spacing", "0.01", "--report", dir.path("r.csv"),
                                     "--summary", dir.path("s.json"), "--no-progress"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Json s = readJson(dir.path("s.json"));
        const Json& snr = s["results"]["snr_estimate_db"];
        const auto rows = readCsv(dir.path("r.csv"));
        ASSERT_FALSE(rows.empty());
        if (c.estimate) {
            EXPECT_EQ(snr.kind, Json::Number);
            // The summary must repeat the report's last row. The tolerance covers the rounding of
            // the report's text.
            EXPECT_NEAR(snr.number, std::stod(rows.back()[4]), 1e-6);
            EXPECT_GT(snr.number, 10.0);
            char want[64];
            // Built from the summary's number, so the text and the JSON are held to the same
            // estimate without fixing its value here.
            std::snprintf(want, sizeof want, "final SNR estimate %.1f dB", snr.number);
            EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        } else {
            // Null in the JSON, not 0: zero would read as a measured ratio of 0 dB.
            EXPECT_EQ(snr.kind, Json::Null);
            EXPECT_NE(r.out.find("final SNR estimate: no estimate"), std::string::npos) << r.out;
            // The value the engine shows meanwhile is its starting zero.
            for (const auto& row : rows) EXPECT_EQ(std::stod(row[4]), 0.0);
        }
        EXPECT_NE(r.out.find("than real time)"), std::string::npos) << r.out;
        // A speed printed as "0x" would say nothing; a slow run has to be given as so many times
        // slower instead.
        EXPECT_EQ(r.out.find("(0x"), std::string::npos) << r.out;
    }
}

TEST(Summary, RepeatsTheConfigurationInTextAndJson) {
    Scratch dir;
    writeAudio(dir.path("in.wav"),
               recording(4, 16000, 8000,
                         [](std::size_t, std::size_t t) { return tone(t, 16000, 500, 0.1); }),
               SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeText(dir.path("track.txt"), "0 10 -40\n0.2 0 25\n");
    // An output name that JSON must escape, with a byte that is not UTF-8.
    const std::string outName = "o\"u\\t\t\x01\xff caf\xc3\xa9.wav";
    const RunResult r = runTool({"run",          dir.path("in.wav"),
                                 "-o",           dir.path(outName),
                                 "--spacing",    "0.03",
                                 "--field",      "near",
                                 "--distance",   "0.5",
                                 "--profile",    "constant",
                                 "--frame",      "256",
                                 "--doa-track",  dir.path("track.txt"),
                                 "--source",     "2",
                                 "--summary",    dir.path("s.json"),
                                 "--no-progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 4 microphones 3 cm apart, near field, source at 50 cm, delay-and-sum, "
                         "frames of 256, "
                         "following source 2 of " +
                         dir.path("track.txt") + " (-40.0 to +25.0 deg)"),
              std::string::npos)
        << r.out;
    // 8000 samples make 31.25 frames of 256; the last one is filled up, hence 32, while the
    // duration stays that of the input.
    EXPECT_NE(r.out.find("0.50 s at 16000 Hz, 32 frames"), std::string::npos) << r.out;

    const Json s = readJson(dir.path("s.json"));
    EXPECT_EQ(s["input"].text, dir.path("in.wav"));
    EXPECT_EQ(s["output"].text, dir.path("o\"u\\t\t\x01\xef\xbf\xbd caf\xc3\xa9.wav"));
    EXPECT_EQ(s["report"].kind, Json::Null);
    const Json& c = s["configuration"];
    EXPECT_EQ(c["microphones"].number, 4);
    EXPECT_EQ(c["spacing_m"].number, 0.03);
    EXPECT_EQ(c["sample_rate_hz"].number, 16000);
    EXPECT_EQ(c["frame_length"].number, 256);
    EXPECT_FALSE(c["frame_auto"].boolean);
    EXPECT_EQ(c["field"].text, "near");
    EXPECT_EQ(c["source_distance_m"].number, 0.5);
    EXPECT_EQ(c["profile"].text, "constant");
    // No format was asked for, so the output follows the 24-bit input.
    EXPECT_EQ(c["format"].text, "pcm24");
    EXPECT_EQ(c["backend"].text, "engine");
    EXPECT_EQ(c["steering"]["mode"].text, "track");
    EXPECT_EQ(c["steering"]["source"].number, 2);
    // The range belongs to the source that is followed, the second column with -40 and 25, and not
    // to the 10 and 0 of the first.
    EXPECT_EQ(c["steering"]["min_doa_deg"].number, -40);
    EXPECT_EQ(c["steering"]["max_doa_deg"].number, 25);
    const Json& res = s["results"];
    EXPECT_EQ(res["frames"].number, 32);
    EXPECT_EQ(res["seconds"].number, 0.5);
    EXPECT_GT(res["processing_s"].number, 0);
    // Processing time over audio time, so a value below 1 is faster than real time. The audio
    // lasts 0.5 s.
    EXPECT_NEAR(res["real_time_factor"].number, res["processing_s"].number / 0.5, 1e-12);
    // Only the two inputs, the output and the summary: no temporaries.
    EXPECT_EQ(dir.files().size(), 4u);

    // The counterpart with the options left out shows the defaults: far field, sinc profile and
    // frames of 1024. With no near source there is no distance to report, so that member must be
    // null instead of 0.
    const RunResult fixed =
        runTool({"run", dir.path("in.wav"), "-o", dir.path("f.wav"), "--spacing", "0.03", "--doa",
                 "-12.5", "--summary", dir.path("f.json"), "--no-progress"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(
        fixed.out.find(
            "4 microphones 3 cm apart, far field, sinc profile (delta DOA 1 deg), frames of 1024, "
            "steered to -12.5 deg"),
        std::string::npos)
        << fixed.out;
    const Json f = readJson(dir.path("f.json"));
    EXPECT_EQ(f["configuration"]["steering"]["mode"].text, "fixed");
    EXPECT_EQ(f["configuration"]["steering"]["doa_deg"].number, -12.5);
    EXPECT_EQ(f["configuration"]["source_distance_m"].kind, Json::Null);
}

// ---------------------------------------------------------------------------
// Options of the other commands, and the help.

TEST(Options, DemoTakesDashOAndQuiet) {
    Scratch dir;
    // For demo, -o names a folder, which does not exist yet: the tool has to create it before
    // writing its files there.
    const RunResult r = runTool({"demo", "-o", dir.path("d"), "-q", "--mics", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(dir.path("d/beamformed.wav")));
    const RunResult p = runTool({"pattern", "--mics", "4", "--spacing", "0.02", "--step", "10",
                                 "-o", dir.path("p.png"), "-q"});
    ASSERT_EQ(p.status, 0) << p.err;
    // Quiet mutes the normal output, not the work: the image has to be there all the same.
    EXPECT_EQ(p.out, "");
    EXPECT_TRUE(exists(dir.path("p.png")));
}

TEST(Options, RunHelpStatesTheAngleConventionWithAnExample) {
    const RunResult r = runTool({"run", "--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Searched as plain text parts, so the help's layout and line breaks between them may change.
    // The ranges are among them, which ties the help to the limits that are written there.
    for (const char* part :
         {"0 is broadside", "microphone 0 (channel 0) hears", "-90 to 90",
          "Examples:", "beamform run meeting.wav -o beam.wav --spacing 0.03 --doa -30",
          "--spacing FLOAT:0..100", "--geometry", "azimuth, 0 to 360",
          "--geometry circle:8:0.046 --doa 135", "--nonfinite", "--summary"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
