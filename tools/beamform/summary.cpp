/*
 * Reports a finished run twice from the same RunSummary: as a few lines of text for a reader and
 * as one JSON object for programs. Both choose the steering description in the same order, a fixed
 * aim before the localizer before a track, and both treat an array with explicit positions
 * differently from an evenly spaced line. The JSON is put together from the inside out, with
 * nested objects finished first and inserted as raw text, and values that do not apply are mostly
 * written as null.
 */
#include "summary.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "commands.h"

namespace beamform {

namespace {

// `fmt` must hold exactly one conversion, for a double. Text past 63 characters is cut off.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The sign is written for positive angles too: 12 reads "+12.0 deg".
std::string degText(double deg) {
    return format("%+.1f deg", deg);
}

std::string fieldText(const ArraySettings& a) {
    if (a.field == FieldModel::Near) return "near field, source at " + lengthText(a.sourceDistance);
    return "far field";
}

std::string profileText(const ArraySettings& a) {
    if (a.profile == AmplitudeProfile::Sinc)
        return format("sinc profile (delta DOA %g deg)", a.deltaDoa);
    return "delay-and-sum";
}

// The length of a valid UTF-8 sequence starting at s[i], or 0.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Read as unsigned, since a plain char may be negative for bytes from 0x80 up and the range
    // tests would fail.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0) lo = 0xa0;  // no overlong forms
        if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the bytes after the first are read: a sequence cut off by the end of the
    // string counts as invalid.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
    return len;
}

// Members of one JSON object, written in order.
class JsonObject {
public:
    // `value` goes in unescaped, so it has to be finished JSON already; the other members see to
    // that before they call this. Empty text means that no member has been written yet, which
    // decides between the opening brace and a comma.
    JsonObject& raw(const char* key, const std::string& value) {
        text_ += text_.empty() ? "{" : ",";
        text_ += jsonString(key) + ":" + value;
        return *this;
    }
    JsonObject& str(const char* key, const std::string& v) { return raw(key, jsonString(v)); }
    JsonObject& num(const char* key, double v) { return raw(key, jsonNumber(v)); }
    // Callers wrap a plain int as std::int64_t{...}: an int converts equally well to this type and
    // to double, so the call would be ambiguous.
    JsonObject& num(const char* key, std::int64_t v) { return raw(key, std::to_string(v)); }
    JsonObject& num(const char* key, const std::optional<double>& v) {
        return raw(key, v ? jsonNumber(*v) : "null");
    }
    JsonObject& flag(const char* key, bool v) { return raw(key, v ? "true" : "false"); }
    // For texts where empty means "not given".
    JsonObject& optStr(const char* key, const std::string& v) {
        return raw(key, v.empty() ? "null" : jsonString(v));
    }
    // Adds the closing brace to a copy, so the object itself stays open; without members the
    // result is "{}".
    std::string done() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

}  // namespace

// 0.05 reads "5 cm" and 12.3456 reads "12.35 m".
std::string lengthText(double metres) {
    char buf[48];
    if (metres < 1.0)
        std::snprintf(buf, sizeof buf, "%.4g cm", metres * 100.0);
    else
        std::snprintf(buf, sizeof buf, "%.4g m", metres);
    return buf;
}

// Accepts arbitrary bytes, as file names need not be UTF-8, and returns a quoted string that is
// valid UTF-8 whatever came in.
std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    // JSON demands escapes below 0x20; 0x7f is escaped as well to keep the control
                    // character out of the output. The escape has 6 characters, which fit in buf
                    // with the terminator.
                    if (c < 0x20 || c == 0x7f) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        const std::size_t len = utf8Length(bytes, i);
        if (len == 0) {
            // Stands in for a single bad byte. Moving on by just one byte keeps a valid sequence
            // that follows directly: 0xff and then "é" gives the replacement and the "é".
            out += "\\ufffd";
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    return out + "\"";
}

// JSON has no infinity or NaN, so they become null. to_chars writes the shortest digits that read
// back as the same double, 0.1 as "0.1", and ignores the locale, which might otherwise put a comma
// for the point. 32 characters are enough for any double.
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// 60 s of audio in 2 s is "30x faster than real time", 10 s in 4 s "2.5x faster", and 10 s in 25 s
// "2.5x slower". Without two positive times, NaN included, the text is empty, and summaryText then
// leaves out the brackets.
std::string speedText(double audioSeconds, double tookSeconds) {
    if (!(audioSeconds > 0.0) || !(tookSeconds > 0.0)) return {};
    const double faster = audioSeconds / tookSeconds;
    if (faster >= 1.0)
        return format(
            faster >= 10.0 ? "%.0fx faster than real time" : "%.1fx faster than real time", faster);
    return format("%.1fx slower than real time", tookSeconds / audioSeconds);
}

// Writes a headline on the array and its steering, a line on the signal and, if there was any
// audio, one on the speed.
std::string summaryText(const RunSummary& s) {
    const ArraySettings& a = s.array;
    // The noun is left in the singular here; the branches below add the "s" where it is due. A
    // single microphone without positions gets no spacing, as there is none to give.
    std::string line = s.output + ": " + std::to_string(a.numMics) + " microphone";
    if (!a.positions.empty()) {
        line += a.numMics == 1 ? " of " : "s of ";
        line += a.geometry;
        line += ", ";
    }
    else if (a.numMics == 1)
        line += ", ";
    else
        line += "s " + lengthText(a.spacing) + " apart, ";
    line += fieldText(a) + ", " + profileText(a) + ", frames of " + std::to_string(a.frameLength) +
            (s.frameAuto ? " (--frame auto)" : "") + ", ";
    // With explicit positions a track holds azimuths, written without a sign; on an evenly spaced
    // line it holds DOAs, written with one. A track whose smallest and largest angle agree is
    // shown as one angle instead of a range.
    const bool general = !a.positions.empty();
    // This kind is formatted here so that it gets the same signed form as the track angles; other
    // aims supply their own text.
    if (s.aim && s.aim->kind == Aim::Kind::LinearDoa)
        line += "steered to " + degText(s.aim->doaDeg);
    else if (s.aim)
        line += "steered to " + s.aim->text();
    else if (s.autoDoa)
        line += "steered by the localizer (source " + std::to_string(s.source) + " of " +
                std::to_string(s.sources) + ")";
    else if (general)
        line += "following source " + std::to_string(s.source) + " of " + s.doaTrack +
                " (azimuth " +
                (s.trackMinDeg == s.trackMaxDeg
                     ? format("%.1f deg", s.trackMinDeg)
                     : format("%.1f to ", s.trackMinDeg) + format("%.1f deg", s.trackMaxDeg)) +
                ")";
    else
        line += "following source " + std::to_string(s.source) + " of " + s.doaTrack + " (" +
                (s.trackMinDeg == s.trackMaxDeg
                     ? degText(s.trackMinDeg)
                     : format("%+.1f", s.trackMinDeg) + " to " + degText(s.trackMaxDeg)) +
                ")";
    if (!s.module.empty()) line += ", through " + s.module;
    line += "\n";

    char buf[200];
    // A run without frames shows 0% active instead of dividing by zero; 150 active frames of 200
    // show 75%.
    std::snprintf(buf, sizeof buf, "  %.2f s at %d Hz, %lld frames, %.0f%% active; ", s.seconds,
                  a.sampleRate, static_cast<long long>(s.frames),
                  s.frames
                      ? 100.0 * static_cast<double>(s.activeFrames) / static_cast<double>(s.frames)
                      : 0.0);
    line += buf;
    if (s.snrDb)
        line += format("final SNR estimate %.1f dB\n", *s.snrDb);
    else
        line +=
            "final SNR estimate: no estimate (it needs an active frame after an inactive one "
            "with sound)\n";

    // The factor is processing time over audio time, so less is faster: 10 s done in 0.5 s give
    // 0.0500, and speedText, which takes the inverse, adds "20x faster than real time". Without
    // audio the line is dropped, as the factor would divide by zero.
    if (s.seconds > 0) {
        std::snprintf(buf, sizeof buf, "  processed in %.3f s: real-time factor %.4f",
                      s.processingSeconds, s.processingSeconds / s.seconds);
        line += buf;
        const std::string speed = speedText(s.seconds, s.processingSeconds);
        if (!speed.empty()) line += " (" + speed + ")";
        line += "\n";
    }
    return line;
}

namespace {

// x, y, z in that order; a coordinate that is not finite becomes null, so the array keeps its
// three places.
std::string jsonPoint(const MicPosition& p) {
    std::string out = "[";
    out += jsonNumber(p.x);
    out += ',';
    out += jsonNumber(p.y);
    out += ',';
    out += jsonNumber(p.z);
    out += ']';
    return out;
}

}  // namespace

// Members come out in the order of the calls. The inner objects must be complete before their
// done() is passed to raw.
std::string summaryJson(const RunSummary& s) {
    const ArraySettings& a = s.array;
    const bool general = !a.positions.empty();
    JsonObject steering;
    // Each mode has its own members, so a reader has to look at "mode" first; "fixed" comes either
    // with a DOA or with an azimuth and an elevation.
    if (s.aim && s.aim->kind == Aim::Kind::LinearDoa) {
        steering.str("mode", "fixed").num("doa_deg", s.aim->doaDeg);
    } else if (s.aim && s.aim->kind == Aim::Kind::Direction) {
        steering.str("mode", "fixed")
            .num("azimuth_deg", s.aim->azimuthDeg)
            .num("elevation_deg", s.aim->elevationDeg);
    } else if (s.aim) {
        steering.str("mode", "point").raw("source_m", jsonPoint(s.aim->point));
    } else if (s.autoDoa) {
        steering.str("mode", "auto")
            .num("sources", std::int64_t{s.sources})
            .num("source", std::int64_t{s.source});
    } else {
        // The names of the two limits tell which angle the track holds: azimuths with explicit
        // positions, DOAs on an evenly spaced line.
        steering.str("mode", "track")
            .str("track", s.doaTrack)
            .num("source", std::int64_t{s.source})
            .num(general ? "min_azimuth_deg" : "min_doa_deg", s.trackMinDeg)
            .num(general ? "max_azimuth_deg" : "max_doa_deg", s.trackMaxDeg);
    }
    std::string positions = "[";
    for (std::size_t k = 0; k < a.positions.size(); ++k) {
        if (k > 0) positions += ',';
        positions += jsonPoint(a.positions[k]);
    }
    positions += ']';
    JsonObject config;
    // The spacing is null when positions are given, since one number does not describe such an
    // array; "positions_m" then follows, and is left out altogether otherwise.
    config.num("microphones", std::int64_t{a.numMics})
        .num("spacing_m", general ? std::nullopt : std::optional<double>(a.spacing))
        .optStr("geometry", a.geometry);
    if (general) config.raw("positions_m", positions);
    config
        .num("sample_rate_hz", std::int64_t{a.sampleRate})
        .num("frame_length", std::int64_t{a.frameLength})
        .flag("frame_auto", s.frameAuto)
        .str("field", a.field == FieldModel::Near ? "near" : "far")
        .num("source_distance_m",
             a.field == FieldModel::Near ? std::optional<double>(a.sourceDistance) : std::nullopt)
        .str("profile", a.profile == AmplitudeProfile::Sinc ? "sinc" : "constant")
        .num("delta_doa_deg", a.deltaDoa)
        .raw("steering", steering.done())
        .str("format", s.format)
        .flag("align", s.align)
        .num("level_shift_db", s.levelShiftDb)
        .str("nonfinite", s.nonfinitePolicy)
        .str("backend", s.module.empty() ? "engine" : "module")
        .optStr("module", s.module);

    JsonObject checks;
    // The aliasing direction is null unless there is an aliasing frequency and the array is an
    // evenly spaced line.
    checks.num("largest_steering_delay_samples", s.largestDelaySamples)
        .num("frame_holds_samples", s.frameHoldsSamples)
        .num("aliasing_frequency_hz", s.aliasingHz)
        .num("aliasing_direction_deg",
             s.aliasingHz && s.array.positions.empty()
                 ? std::optional<double>(s.aliasingDirectionDeg)
                 : std::nullopt);

    std::string channels = "[";
    for (std::size_t k = 0; k < s.nonfiniteChannels.size(); ++k) {
        if (k > 0) channels += ',';
        channels += std::to_string(s.nonfiniteChannels[k]);
    }
    channels += "]";
    JsonObject nonfinite;
    // With nothing replaced the two times have no meaning and are written as null, not as 0, which
    // would read as the start of the signal.
    nonfinite.num("replaced", s.nonfiniteReplaced)
        .raw("channels", channels)
        .num("first_s",
             s.nonfiniteReplaced ? std::optional<double>(s.nonfiniteFirstS) : std::nullopt)
        .num("last_s",
             s.nonfiniteReplaced ? std::optional<double>(s.nonfiniteLastS) : std::nullopt);

    JsonObject results;
    // real_time_factor is null for a run without audio, where the division has no result.
    results.num("seconds", s.seconds)
        .num("frames", s.frames)
        .num("active_frames", s.activeFrames)
        .num("snr_estimate_db", s.snrDb)
        .num("clipped_samples", static_cast<std::int64_t>(s.clippedSamples))
        .num("snr_moved_on_inactive_frames", static_cast<std::int64_t>(s.snrMovedInactive))
        .raw("nonfinite_input", nonfinite.done())
        .num("processing_s", s.processingSeconds)
        .num("real_time_factor",
             s.seconds > 0 ? std::optional<double>(s.processingSeconds / s.seconds) : std::nullopt);

    JsonObject top;
    top.str("input", s.input)
        .str("output", s.output)
        .optStr("report", s.report)
        .raw("configuration", config.done())
        .raw("checks", checks.done())
        .raw("results", results.done());
    // The newline ends the text as a complete line.
    return top.done() + "\n";
}

}  // namespace beamform
