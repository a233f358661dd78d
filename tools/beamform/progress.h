// A one-line progress display on stderr, shown only when stderr is a
// terminal, redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace beamform {

class Progress {
public:
    Progress(std::string what, std::size_t total, bool enabled);
    ~Progress() { finish(); }
    void update(std::size_t done);
    void finish();

private:
    std::string what_;
    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// True when stderr is a terminal.
bool stderrIsTerminal();

// Wall-clock stopwatch in seconds.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace beamform
