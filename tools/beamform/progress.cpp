/*
 * Redraws one stderr line in place with a bar, a percentage and the time left; update() does
 * nothing once finish() has wiped that line, and a total of 0 disables the display from the start.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace beamform {

bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::string what, std::size_t total, bool enabled)
    : what_(std::move(what)),
      total_(total),
      enabled_(enabled && total > 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void Progress::update(std::size_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The last step passes this throttle when a line is already showing, so the bar can end at 100
    // %.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
    // Nothing for short jobs: only after half a second does a line appear.
    if (!drawn_ && now - start_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    const double frac = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Assumes a steady pace: a quarter done after 2 s leaves 2 * 0.75 / 0.25 = 6 s.
    const double eta = frac > 0.0 ? elapsed * (1.0 - frac) / frac : 0.0;
    constexpr int width = 30;
    const int fill = static_cast<int>(frac * width + 0.5);
    std::fprintf(stderr, "\r%s [%.*s%*s] %3.0f%%  %.0f s left ", what_.c_str(), fill,
                 "##############################", width - fill, "", 100.0 * frac, eta);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
    enabled_ = false;
}

}  // namespace beamform
