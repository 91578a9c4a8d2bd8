// Progress display on standard error: simulated time, percentage, steps per
// second, time remaining. On a terminal one line redrawn in place; in line mode
// (batch logs) a whole line every few seconds and one at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace alluvia {

enum class ProgressMode {
    terminal,  // redrawn in place, only when `out` is a terminal
    lines,     // a line every kLineInterval and a last one at the end, terminal or not
};

class Progress {
public:
    static constexpr std::chrono::seconds kLineInterval{5};

    // A run continued from a checkpoint starts after pass first_pass; its rate counts
    // the passes made since.
    Progress(std::FILE* out, std::int32_t total_passes, double end_time,
             ProgressMode mode = ProgressMode::terminal, std::int32_t first_pass = 0);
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
    ProgressMode mode_;
    bool enabled_ = false;
    bool shown_ = false;
    std::int32_t total_;
    std::int32_t first_pass_;
    double end_time_;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace alluvia
