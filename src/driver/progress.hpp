// One-line progress display on standard error, only when it is a terminal:
// simulated time, percentage, steps per second, time remaining.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace alluvia {

class Progress {
public:
    // Enabled only when `out` is a terminal.
    Progress(std::FILE* out, std::int32_t total_passes, double end_time);
    // Called once per pass; redraws at most a few times per second.
    void update(std::int32_t pass, double time) {
        if (enabled_ && (pass & 15) == 0) redraw(pass, time, false);
    }
    // Removes the line before other console output.
    void clear();
    void finish(std::int32_t pass, double time);

private:
    void redraw(std::int32_t pass, double time, bool force);
    std::FILE* out_;
    bool enabled_ = false;
    bool shown_ = false;
    std::int32_t total_;
    double end_time_;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace alluvia
