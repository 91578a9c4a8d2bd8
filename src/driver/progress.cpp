/*
 * Reports how far a run has come, its speed and the estimated time left, as one terminal line
 * redrawn in place or as separate lines. redraw limits its own frequency, finish forces a last
 * report, and clear wipes the line in place. shown_ records whether such a line is on the screen.
 */
#include "driver/progress.hpp"

#include <unistd.h>

namespace alluvia {

Progress::Progress(std::FILE* out, std::int32_t total_passes, double end_time, ProgressMode mode,
                   std::int32_t first_pass)
    : out_(out),
      mode_(mode),
      total_(total_passes > 0 ? total_passes : 1),
      first_pass_(first_pass),
      end_time_(end_time) {
    // The null test comes first, so fileno is not reached without a stream.
    enabled_ = out_ != nullptr && (mode_ == ProgressMode::lines || isatty(fileno(out_)) == 1);
    start_ = last_ = std::chrono::steady_clock::now();
}

void Progress::redraw(std::int32_t pass, double time, bool force) {
    const auto now = std::chrono::steady_clock::now();
    const auto interval =
        mode_ == ProgressMode::lines ? std::chrono::milliseconds(kLineInterval)
                                     : std::chrono::milliseconds(200);
    if (!force && now - last_ < interval) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Counts only passes since first_pass_. From pass 1000 to 1500 in 50 s is 10 steps/s; with
    // 2000 in total, 50 s remain.
    const double rate = elapsed > 0.0 ? (pass - first_pass_) / elapsed : 0.0;
    const double remaining = rate > 0.0 ? (total_ - pass) / rate : 0.0;
    const int rem = static_cast<int>(remaining + 0.5);
    const bool in_place = mode_ == ProgressMode::terminal;
    std::fprintf(out_, "%s t = %.1f of %.1f s  %5.1f %%  %.0f steps/s  %d:%02d:%02d left%s",
                 in_place ? "\r\033[K" : "", time, end_time_, 100.0 * pass / total_, rate,
                 rem / 3600, rem / 60 % 60, rem % 60, in_place ? "" : "\n");
    std::fflush(out_);
    shown_ = in_place;
}

void Progress::clear() {
    if (!shown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
}

void Progress::finish(std::int32_t pass, double time) {
    if (!enabled_) return;
    redraw(pass, time, true);
    if (mode_ == ProgressMode::terminal) std::fprintf(out_, "\n");
    std::fflush(out_);
    shown_ = false;
}

}  // namespace alluvia
