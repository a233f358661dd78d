// What the tool checks before and while it runs a recording: numbers typed
// on the command line, the steering delays against the frame, the array's
// spatial aliasing, and samples that are not finite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace beamform {

// Plain decimal numbers only: an optional sign, digits with at most one
// point, an optional exponent ("30", "-0.5", ".25", "1e-3"). Hexadecimal,
// "inf", "nan" and surrounding blanks are refused, so that a typo such as
// "0x10" cannot pass for a direction.
bool parseDecimal(const std::string& text, double& value);
// An optional sign and digits, within the range of int.
bool parseInteger(const std::string& text, int& value);

// Bytes as one printable line: bytes outside printable ASCII become \xNN and
// a text longer than maxBytes is cut, with "..." after it.
std::string printableExcerpt(const std::string& bytes, std::size_t maxBytes = 40);

// The steering filter of microphone i delays it by N/2 - m_i samples, a
// band-limited delay whose sidelobes decay as 1/distance. Whatever of that
// response lies beyond the end of the N taps wraps around to the other end,
// N samples away from where it belongs. The frame holds a delay when
// |m_i| <= N/2 - kFrameEdgeMargin: 4 samples keep the wrapped sidelobes to
// at most 0.05 dB of loss on the steered source, measured against a frame
// twice as long (half a sample from the edge costs 0.23 dB, half a sample
// beyond it 1.4 dB; tests/cli/test_checks.cpp).
inline constexpr double kFrameEdgeMargin = 4.0;

// A direction as typed after --doa: degrees from broadside (-90 to 90) for a
// line given by its spacing; "AZ" or "AZ,EL" (azimuth 0 to 360, elevation
// -90 to 90) for a geometry. Throws UserError saying what is wrong.
Aim parseAimText(const std::string& text, bool geometry);
// "X,Y,Z" in metres (--source-at). Throws UserError.
MicPosition parsePointText(const std::string& text);

// The largest steering delay |m_i| in samples over the microphones and the
// aims, with the engine's geometry: on a line given by its spacing, far
// field (M - 1) d |sin theta| fs / c and near field the largest
// |rho_i - r| fs / c; on any geometry the largest advance of the engine's
// steering plan.
double largestDelayForAims(const ArraySettings& s, const std::vector<Aim>& aims);
double largestSteeringDelay(const ArraySettings& s, const std::vector<double>& directionsDeg);
// The largest delay a frame of n holds.
double delayHeldBy(int frameLength);
// The shortest frame length from `from` up to the longest the engine takes
// that holds `delaySamples`; 0 when none does.
int shortestFrameHolding(double delaySamples, int from);

// The frame length for the steering delays of `directionsDeg`: under
// `automatic` the default length (1024) when it holds them, else the
// shortest longer one that does; otherwise the given length, which must
// hold them. Throws UserError naming the shortest length that would.
int frameLengthForAims(const ArraySettings& s, bool automatic, const std::vector<Aim>& aims);
int chooseFrameLength(const ArraySettings& s, bool automatic,
                      const std::vector<double>& directionsDeg);

// The frequency above which grating lobes appear for a linear array steered
// to the direction with the largest |sin| of those given:
// c / (d (1 + |sin theta|)). Nothing when it is at or above half the sample
// rate, for one microphone, and without spacing.
std::optional<double> aliasingFrequency(const ArraySettings& s,
                                        const std::vector<double>& directionsDeg);
// Any geometry: for the closest pair of microphones d apart, c / (2 d) on a
// plane or a volume (above it some direction meets a grating lobe), and on a
// line c / (d (1 + |cos a|)) for the aim at the smallest angle a to its
// axis. Nothing at or above half the sample rate, or for one microphone.
std::optional<double> aliasingForAims(const ArraySettings& s, const std::vector<Aim>& aims);
// The direction among those given with the largest |sin|.
double widestDirection(const std::vector<double>& directionsDeg);

// The array of a recording: its channel count and sample rate into the
// settings. Throws UserError when a geometry has another number of
// microphones than the recording has channels.
ArraySettings arrayOfRecording(const ArraySettings& array, const std::string& input, int channels,
                               int sampleRate);

enum class NonFinitePolicy { Stop, Zero };

// Watches the input for samples that are not finite (NaN, infinities). One
// such sample makes the whole frame's output NaN (or full-scale garbage in
// an integer format) and the frame's level unreadable, so by default the
// run stops at the first one; under Zero they are replaced by 0 and
// counted.
class NonFiniteGuard {
public:
    NonFiniteGuard(NonFinitePolicy policy, std::string input, int channels, int sampleRate);

    // `frames` interleaved frames that start at input frame `first`. Throws
    // UserError under Stop; replaces the samples under Zero.
    void check(double* interleaved, std::size_t frames, std::int64_t first);

    NonFinitePolicy policy() const { return policy_; }
    std::int64_t replaced() const { return replaced_; }
    // Channels that had any, in order.
    std::vector<int> channels() const;
    // Times of the first and the last replaced sample (s).
    double firstSeconds() const { return static_cast<double>(firstFrame_) / sampleRate_; }
    double lastSeconds() const { return static_cast<double>(lastFrame_) / sampleRate_; }
    // "3 non-finite input samples set to 0, in channels 0 and 2, from 0.1875 s to 0.25 s"
    std::string replacedText() const;

private:
    NonFinitePolicy policy_;
    std::string input_;
    int channels_;
    int sampleRate_;
    std::int64_t replaced_ = 0;
    std::int64_t firstFrame_ = 0, lastFrame_ = 0;
    std::vector<std::int64_t> perChannel_;
};

}  // namespace beamform
