// What `beamform run` did: the configuration it ran with and the figures it
// measured, as the lines it prints and as a JSON document (--summary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace beamform {

struct RunSummary {
    // Configuration.
    std::string input, output, report, module, format;
    ArraySettings array;
    bool frameAuto = false;
    std::optional<Aim> aim;  // fixed direction; nullopt while a track is followed
    std::string doaTrack;
    bool autoDoa = false;  // steered by the localizer's tracks
    int sources = 1;       // that the localizer follows
    int source = 1;
    // The followed source's directions (azimuths on a geometry).
    double trackMinDeg = 0.0, trackMaxDeg = 0.0;
    bool align = false;
    double levelShiftDb = 0.0;
    std::string nonfinitePolicy = "stop";

    // Checks.
    double largestDelaySamples = 0.0;  // the largest steering delay in use
    double frameHoldsSamples = 0.0;
    std::optional<double> aliasingHz;
    double aliasingDirectionDeg = 0.0;

    // Figures.
    double seconds = 0.0;  // input length
    std::int64_t frames = 0, activeFrames = 0;
    std::optional<double> snrDb;  // nullopt: no estimate was formed
    std::size_t clippedSamples = 0;
    std::size_t snrMovedInactive = 0;
    std::int64_t nonfiniteReplaced = 0;
    std::vector<int> nonfiniteChannels;
    double nonfiniteFirstS = 0.0, nonfiniteLastS = 0.0;
    double processingSeconds = 0.0;
};

// "2.3x slower than real time", "87x faster than real time"; empty when
// either duration is not positive.
std::string speedText(double audioSeconds, double tookSeconds);

// The lines `beamform run` prints on stdout.
std::string summaryText(const RunSummary& s);

// The same as one JSON object, with a trailing newline.
std::string summaryJson(const RunSummary& s);

// A JSON string literal for arbitrary bytes: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 replaced by U+FFFD (a JSON
// text must be UTF-8; file names need not be).
std::string jsonString(const std::string& bytes);
// A JSON number that reads back as the same double; null when not finite.
std::string jsonNumber(double v);

}  // namespace beamform
