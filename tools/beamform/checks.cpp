/*
 * Checks command-line values and array settings before any processing, and turns problems into
 * UserError texts. Strict number parsers feed the parsers for directions and source points. The
 * resulting aims are converted to the largest steering delay in samples, which decides whether a
 * frame length is long enough, and to the frequency above which the microphone spacing causes
 * spatial aliasing. Arrays come in two forms throughout: explicit positions, or a line given by
 * count and spacing when the position list is empty. A guard for NaN and infinite samples works
 * block by block on the audio and keeps totals for a closing message.
 */
#include "checks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "array_geometry.h"
#include "commands.h"
#include "engine/constants.h"
#include "engine/steering_geometry.h"
#include "errors.h"

namespace beamform {

namespace {

// Compares characters directly, so it ignores the locale and accepts negative char values, which
// std::isdigit does not.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The shape of a plain decimal number, checked before strtod sees it:
// strtod also takes hexadecimal, "inf", "nan" and leading blanks.
bool isDecimalShape(const std::string& t) {
    // Takes an optional sign, digits with at most one point, and an optional exponent. ".5", "5."
    // and "+1e-3" pass; ".", "1e" and "1.5m" do not.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Counted on both sides of the point together, so one side may be empty but not both.
    std::size_t digits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == t.size();
}

// %g gives six significant digits without trailing zeros: 0.03 stays "0.03" and 1234567 becomes
// "1.23457e+06". For messages only, as digits are lost.
std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// The output argument is written only on success, so a caller's default survives a failed parse.
bool parseDecimal(const std::string& text, double& value) {
    if (!isDecimalShape(text)) return false;
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // strtod reports ERANGE in both directions, and the size of the result tells them apart:
    // "1e999" is refused, "1e-999" is accepted as zero or nearly so.
    if (errno == ERANGE && std::abs(v) > 1.0) return false;  // overflow; underflow is a tiny number
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parseInteger(const std::string& text, int& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Refuses the empty string and a sign standing alone.
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (!isDigit(text[k])) return false;
    errno = 0;
    // Base 10 explicitly: a leading 0 is not octal here.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Parsed as long long so that values just beyond int can be seen: 2147483648 is refused here
    // and not wrapped by the cast below.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Makes arbitrary bytes fit for a one-line message. The limit counts input bytes, and an escaped
// byte takes four characters, so the text can be up to four times as long, plus the dots.
std::string printableExcerpt(const std::string& bytes, std::size_t maxBytes) {
    std::string out;
    const std::size_t n = std::min(bytes.size(), maxBytes);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else if (c == '\\') {
            // Doubled so that a typed backslash cannot be mistaken for the start of an escape
            // written below.
            out += "\\\\";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (bytes.size() > maxBytes) out += "...";
    return out;
}

// With a geometry the text is AZ or AZ,EL; without one it is a single angle from broadside. Text
// that failed to parse is quoted through printableExcerpt, while the range errors can print it as
// it is, because by then it consists of number characters and at most a comma.
Aim parseAimText(const std::string& text, bool geometry) {
    if (!geometry) {
        double deg = 0.0;
        if (!parseDecimal(text, deg))
            throw UserError("--doa " + printableExcerpt(text) + " is not a decimal number");
        if (deg < -90.0 || deg > 90.0)
            throw UserError("--doa " + text + " is outside -90 to 90 degrees from broadside");
        return Aim::linear(deg);
    }
    const std::size_t comma = text.find(',');
    // Without a comma the length is npos and takes the whole text, so "45" means azimuth 45,
    // elevation 0. "45,10,3" leaves "10,3" as the elevation, which is not a number and is refused.
    const std::string az = text.substr(0, comma);
    const std::string el = comma == std::string::npos ? "0" : text.substr(comma + 1);
    double a = 0.0, e = 0.0;
    if (!parseDecimal(az, a))
        throw UserError("--doa " + printableExcerpt(text) +
                        ": the azimuth is not a decimal number (AZ or AZ,EL in degrees)");
    if (!parseDecimal(el, e))
        throw UserError("--doa " + printableExcerpt(text) +
                        ": the elevation is not a decimal number (AZ or AZ,EL in degrees)");
    // Both ends are allowed, so 0 and 360 are two spellings of one azimuth.
    if (a < 0.0 || a > 360.0)
        throw UserError("--doa " + text + ": azimuth " + az + " is outside 0 to 360 degrees");
    if (e < -90.0 || e > 90.0)
        throw UserError("--doa " + text + ": elevation " + el + " is outside -90 to 90 degrees");
    return Aim::direction(a, e);
}

MicPosition parsePointText(const std::string& text) {
    double v[3] = {0.0, 0.0, 0.0};
    std::size_t from = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = text.find(',', from);
        // The first two numbers must be followed by a comma and the third must not. "1,2" fails at
        // the second number for want of a comma, "1,2,3,4" at the third for having one.
        if ((k < 2) == (comma == std::string::npos))
            throw UserError("--source-at " + printableExcerpt(text) +
                            " is not X,Y,Z (three numbers of metres)");
        const std::string part = text.substr(from, comma == std::string::npos ? comma : comma - from);
        if (!parseDecimal(part, v[k]))
            throw UserError("--source-at " + printableExcerpt(text) + ": " +
                            printableExcerpt(part) + " is not a decimal number");
        if (std::abs(v[k]) > 1000.0)
            throw UserError("--source-at " + text + ": " + part +
                            " m is more than 1000 m from the origin");
        // After the third number this wraps from npos to 0, which has no effect because the loop
        // is over.
        from = comma + 1;
    }
    return {v[0], v[1], v[2]};
}

// Splits the aims in two groups. Plain angles on an evenly spaced line go to largestSteeringDelay;
// all others are planned with planSteering and measured microphone by microphone. The result is
// the worst of both, in samples, and 0 without aims.
double largestDelayForAims(const ArraySettings& s, const std::vector<Aim>& aims) {
    std::vector<double> linear;
    for (const Aim& a : aims)
        if (a.kind == Aim::Kind::LinearDoa && s.positions.empty()) linear.push_back(a.doaDeg);
    double worst = linear.empty() ? 0.0 : largestSteeringDelay(s, linear);
    BeamformerConfig config;
    config.numMics = s.numMics;
    config.micSpacing = s.spacing;
    // Borrowed from s and not copied, so config must not outlive it. Null selects the line given
    // by the spacing.
    config.positions = s.positions.empty() ? nullptr : s.positions.data();
    config.field = s.field;
    config.sourceDistance = s.sourceDistance;
    // Advances are path lengths in metres; this factor turns them into samples.
    const double samplesPerMetre = static_cast<double>(s.sampleRate) / SPEED_OF_SOUND;
    for (const Aim& a : aims) {
        // Already covered by the call to largestSteeringDelay above.
        if (a.kind == Aim::Kind::LinearDoa && s.positions.empty()) continue;
        const SteeringPlan plan = planSteering(config, s.numMics, a.target());
        for (int i = 0; i < s.numMics; ++i)
            worst = std::max(worst,
                             std::abs(plan.microphone(positionOf(config, i)).advance) *
                                 samplesPerMetre);
    }
    return worst;
}

double largestSteeringDelay(const ArraySettings& s, const std::vector<double>& directionsDeg) {
    const double samplesPerMetre = static_cast<double>(s.sampleRate) / SPEED_OF_SOUND;
    double worst = 0.0;
    for (const double deg : directionsDeg) {
        // The direction as the engine receives it (a typed one; a table's row
        // converts in the other order, which differs in the last bit only).
        const double sinDoa = std::sin(radiansFromTypedDegrees(deg));
        if (s.field == FieldModel::Near) {
            // The engine's near-field advance: microphone i's distance from
            // the source minus microphone 0's (engine/steering.cpp).
            for (int i = 0; i < s.numMics; ++i) {
                const double radicand = nearFieldRadicand(i, s.spacing, s.sourceDistance, sinDoa);
                // Clamped at zero because a negative radicand would make the root NaN, and
                // std::max would then drop that microphone from the result.
                const double rho = std::sqrt(std::max(radicand, 0.0));
                worst = std::max(worst, std::abs(rho - s.sourceDistance) * samplesPerMetre);
            }
        } else {
            // In the far field the last microphone has the largest delay against microphone 0:
            // eight microphones 0.03 m apart steered to 90 degrees differ by 7 * 0.03 = 0.21 m.
            worst = std::max(worst, static_cast<double>(s.numMics - 1) * s.spacing *
                                        std::abs(sinDoa) * samplesPerMetre);
        }
    }
    return worst;
}

// Half a frame less the edge margin. This is negative for a frame shorter than twice the margin,
// which is why the message in frameLengthForAims clamps it.
double delayHeldBy(int frameLength) {
    return frameLength / 2.0 - kFrameEdgeMargin;
}

// Doubles from the larger of from and the minimum until a valid length holds the delay. 0 means
// that even the longest frame does not, and callers must test for it.
int shortestFrameHolding(double delaySamples, int from) {
    for (int n = std::max(from, MIN_FRAME_LENGTH); n <= MAX_FRAME_LENGTH; n *= 2)
        if (isValidFrameLength(n) && delaySamples <= delayHeldBy(n)) return n;
    return 0;
}

int chooseFrameLength(const ArraySettings& s, bool automatic,
                      const std::vector<double>& directionsDeg) {
    std::vector<Aim> aims;
    for (const double deg : directionsDeg) aims.push_back(Aim::linear(deg));
    return frameLengthForAims(s, automatic, aims);
}

// Returns the given length if it holds every aim, or in automatic mode the shortest that does, but
// not less than the default. Otherwise it throws, naming the aim with the largest delay.
int frameLengthForAims(const ArraySettings& s, bool automatic, const std::vector<Aim>& aims) {
    double delay = 0.0;
    Aim worst;
    for (const Aim& a : aims) {
        // Each aim is measured alone, since a call with the whole list would give the delay but
        // not the aim it belongs to.
        const double d = largestDelayForAims(s, std::vector<Aim>{a});
        if (d > delay) delay = d, worst = a;
    }
    const int given = s.frameLength;
    if (!automatic && delay <= delayHeldBy(given)) return given;
    // Automatic mode starts from the default frame length. For a given length the search starts at
    // the minimum, because its result is only the advice in the error text.
    const int shortest = shortestFrameHolding(delay, automatic ? ArraySettings{}.frameLength : 0);
    if (automatic && shortest != 0) return shortest;

    char what[400];
    std::string array = s.positions.empty() ? " " : " of ";
    array += s.positions.empty() ? lengthText(s.spacing) + " apart" : s.geometry;
    // snprintf cuts the text to the buffer, so a very long geometry name shortens the message and
    // cannot overrun it.
    std::snprintf(what, sizeof what,
                  "steering %d microphone%s%s at %d Hz to %s takes delays of up to %.1f samples",
                  s.numMics, s.numMics == 1 ? "" : "s", array.c_str(), s.sampleRate,
                  worst.text().c_str(), delay);
    // Applies to both modes. Past this point the length was given by the user and a longer frame
    // exists, so the last message can recommend it.
    if (shortest == 0)
        throw UserError(std::string(what) + ", more than the longest frame (" +
                        std::to_string(MAX_FRAME_LENGTH) + ") holds (" +
                        numberText(delayHeldBy(MAX_FRAME_LENGTH)) + ")");
    throw UserError(std::string(what) + "; frames of " + std::to_string(given) + " hold " +
                    numberText(std::max(0.0, delayHeldBy(given))) + ": use --frame " +
                    std::to_string(shortest) + " or longer, or --frame auto");
}

// Compares by sine because the delay follows the sine and not the angle: of -60 and 30 it returns
// -60, with its sign. The earlier one wins a tie, and an empty list gives 0.
double widestDirection(const std::vector<double>& directionsDeg) {
    double widest = 0.0;
    for (const double deg : directionsDeg)
        if (std::abs(std::sin(radiansFromTypedDegrees(deg))) >
            std::abs(std::sin(radiansFromTypedDegrees(widest))))
            widest = deg;
    return widest;
}

std::optional<double> aliasingFrequency(const ArraySettings& s,
                                        const std::vector<double>& directionsDeg) {
    // Written as a negated comparison so that a NaN spacing is refused as well.
    if (s.numMics < 2 || !(s.spacing > 0.0)) return std::nullopt;
    const double sinWidest =
        std::abs(std::sin(radiansFromTypedDegrees(widestDirection(directionsDeg))));
    // Falls from c / d at broadside to half of that at 90 degrees, where the sine is 1. The widest
    // direction therefore gives the lowest frequency.
    const double f = SPEED_OF_SOUND / (s.spacing * (1.0 + sinWidest));
    // From half the sample rate upwards the recording holds no content that could alias, so there
    // is nothing to report.
    if (f >= s.sampleRate / 2.0) return std::nullopt;
    return f;
}

// Uses the even-spacing formula when there are no positions; otherwise the closest pair takes the
// place of the spacing.
std::optional<double> aliasingForAims(const ArraySettings& s, const std::vector<Aim>& aims) {
    if (s.positions.empty()) {
        std::vector<double> degrees;
        for (const Aim& a : aims)
            if (a.kind == Aim::Kind::LinearDoa) degrees.push_back(a.doaDeg);
        // A point on the line's axes: the worst direction there is.
        if (degrees.size() != aims.size()) degrees.push_back(90.0);
        return aliasingFrequency(s, degrees);
    }
    const double closest = closestPairDistance(s.positions);
    // Beyond this point there are at least two microphones and none coincide, so the axis length
    // used as a divisor below is not zero.
    if (!(closest > 0.0)) return std::nullopt;
    // On a line the grating lobe nearest the beam comes from its axis:
    // c / (d (1 + |cos|)) of the angle between the beam and the axis, as for
    // a line of a spacing. A plane or a volume may be steered anywhere.
    double reach = 1.0;
    if (shapeOf(s.positions) == ArrayGeometry::Shape::Line) {
        MicPosition axis = minus(s.positions.back(), s.positions.front());
        // Channel order need not follow the line, so the last microphone may sit right beside the
        // first. The one farthest from the first gives the longest vector and so the most precise
        // axis.
        for (const MicPosition& p : s.positions)
            if (norm(minus(p, s.positions.front())) > norm(axis))
                axis = minus(p, s.positions.front());
        const double length = norm(axis);
        BeamformerConfig config;
        config.numMics = s.numMics;
        config.positions = s.positions.data();
        config.field = s.field;
        config.sourceDistance = s.sourceDistance;
        // Starts again from 0 so that the aims alone decide; the initial 1 is the worst case kept
        // for planes and volumes.
        reach = 0.0;
        for (const Aim& a : aims) {
            const MicPosition u = planSteering(config, s.numMics, a.target()).direction;
            reach = std::max(reach, std::abs(dot(u, axis)) / length);
        }
    }
    // A reach of 1 halves the frequency that a reach of 0 gives.
    const double f = SPEED_OF_SOUND / (closest * (1.0 + reach));
    if (f >= s.sampleRate / 2.0) return std::nullopt;
    return f;
}

// Returns a copy of the settings with the recording's channel count and rate. Without positions
// any channel count is accepted and becomes the microphone count; with them the two must be equal,
// since channel i belongs to position i.
ArraySettings arrayOfRecording(const ArraySettings& array, const std::string& input, int channels,
                               int sampleRate) {
    const auto mics = static_cast<int>(array.positions.size());
    if (mics != 0 && mics != channels)
        throw UserError(input + " has " + std::to_string(channels) + " channel" +
                        (channels == 1 ? "" : "s") + " where the geometry " + array.geometry +
                        " has " + std::to_string(mics) + " microphone" + (mics == 1 ? "" : "s"));
    ArraySettings a = array;
    a.numMics = channels;
    a.sampleRate = sampleRate;
    return a;
}

NonFiniteGuard::NonFiniteGuard(NonFinitePolicy policy, std::string input, int channels,
                               int sampleRate)
    : policy_(policy),
      input_(std::move(input)),
      channels_(channels),
      sampleRate_(sampleRate),
      perChannel_(static_cast<std::size_t>(channels), 0) {}

// Edits the block in place. The argument first is the number of the block's first frame within the
// whole input, so row 10 of a block starting at 4096 is reported as frame 4106. Blocks must come
// in order for the first and last frame to be right.
void NonFiniteGuard::check(double* interleaved, std::size_t frames, std::int64_t first) {
    const auto m = static_cast<std::size_t>(channels_);
    for (std::size_t k = 0; k < frames; ++k) {
        double* row = interleaved + k * m;
        for (std::size_t i = 0; i < m; ++i) {
            if (std::isfinite(row[i])) continue;
            const std::int64_t frame = first + static_cast<std::int64_t>(k);
            if (policy_ == NonFinitePolicy::Stop) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "channel %zu, sample %lld (%.6f s) is %s; nothing was written "
                              "(--nonfinite zero sets such samples to 0)",
                              i, static_cast<long long>(frame),
                              static_cast<double>(frame) / sampleRate_,
                              std::isnan(row[i]) ? "NaN" : (row[i] > 0 ? "+inf" : "-inf"));
                throw UserError(input_ + ": " + buf);
            }
            row[i] = 0.0;
            // Tested before the counter is raised, so only the first replacement sets it.
            if (replaced_ == 0) firstFrame_ = frame;
            lastFrame_ = frame;
            ++replaced_;
            ++perChannel_[i];
        }
    }
}

std::vector<int> NonFiniteGuard::channels() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < perChannel_.size(); ++i)
        if (perChannel_[i] > 0) out.push_back(static_cast<int>(i));
    return out;
}

// Meant for use after at least one replacement; with none, the channel list and the times have
// nothing to describe.
std::string NonFiniteGuard::replacedText() const {
    const std::vector<int> ch = channels();
    std::string list;
    constexpr std::size_t kShown = 8;
    for (std::size_t k = 0; k < ch.size() && k < kShown; ++k) {
        // The word "and" goes before the last shown channel only if it is the last of all. With
        // ten channels, eight are listed with commas and the line below adds " and 2 more".
        if (k > 0) list += k + 1 == ch.size() ? " and " : ", ";
        list += std::to_string(ch[k]);
    }
    if (ch.size() > kShown) list += " and " + std::to_string(ch.size() - kShown) + " more";
    char span[96];
    // A single affected frame, even in several channels, is given as one time and not as a span.
    if (firstFrame_ == lastFrame_)
        std::snprintf(span, sizeof span, "at %s s", numberText(firstSeconds()).c_str());
    else
        std::snprintf(span, sizeof span, "from %s s to %s s", numberText(firstSeconds()).c_str(),
                      numberText(lastSeconds()).c_str());
    return std::to_string(replaced_) + " non-finite input sample" + (replaced_ == 1 ? "" : "s") +
           " set to 0, in channel" + (ch.size() == 1 ? " " : "s ") + list + ", " + span;
}

}  // namespace beamform
