// Google Benchmark's console output, and per benchmark the time that the
// closing tables use: the median of its repetitions (or its single run) and
// its fastest repetition, in the benchmark's own time unit.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that saved output is plain text.
    SummaryReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (r.run_type == Run::RT_Iteration) {
                double& best = fastest_[r.run_name.function_name];
                const double t = r.GetAdjustedRealTime();
                if (best <= 0 || t < best) best = t;
            }
            if (!median && !single) continue;
            times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }

protected:
    // The median (or the single run) of a benchmark; -1 if none.
    double get(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? -1.0 : it->second;
    }
    // The fastest repetition (or the single run) of a benchmark; -1 if none.
    double fastest(const std::string& name) const {
        auto it = fastest_.find(name);
        return it == fastest_.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> fastest_;
};
