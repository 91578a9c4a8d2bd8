#include "common/thread_team.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ALLUVIA_PAUSE() _mm_pause()
#else
#define ALLUVIA_PAUSE() std::atomic_signal_fence(std::memory_order_seq_cst)
#endif

namespace alluvia {

namespace {

int positive_count(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // OMP_NUM_THREADS may be a list ("4,2"): its first value is the outer team.
    if (end == text.c_str() || (*end != '\0' && *end != ',')) return 0;
    return n > 0 && n <= 4096 ? static_cast<int>(n) : 0;
}

}  // namespace

int team_size_for(const ThreadGrant& grant) {
    if (grant.requested > 0) return grant.requested;
    if (const int n = positive_count(grant.omp_num_threads); n > 0) return n;
    if (const int n = positive_count(grant.slurm_cpus); n > 0) return n;
    int cpus = std::max(grant.affinity_cpus, 1);
    if (grant.quota_cpus > 0.0)
        cpus = std::min(cpus, std::max(1, static_cast<int>(std::ceil(grant.quota_cpus - 1e-9))));
    return std::min(cpus, kMostThreads);
}

double cpu_max_quota(const std::string& cpu_max) {
    std::istringstream in(cpu_max);
    std::string quota;
    double period = 100000.0;
    if (!(in >> quota) || quota == "max") return 0.0;
    in >> period;
    char* end = nullptr;
    const double q = std::strtod(quota.c_str(), &end);
    if (end == quota.c_str() || !(q > 0.0) || !(period > 0.0)) return 0.0;
    return q / period;
}

namespace {

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Smallest quota along the process's cgroup v2 path (a parent's quota binds too).
double cgroup_quota() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0.0;
    double best = 0.0;
    for (;;) {
        const double q = cpu_max_quota(read_first_line("/sys/fs/cgroup" + path + "/cpu.max"));
        if (q > 0.0 && (best == 0.0 || q < best)) best = q;
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
    return best;
}

}  // namespace

ThreadGrant this_process_grant(int requested) {
    ThreadGrant g;
    g.requested = requested;
    if (const char* s = std::getenv("OMP_NUM_THREADS")) g.omp_num_threads = s;
    if (const char* s = std::getenv("SLURM_CPUS_PER_TASK")) g.slurm_cpus = s;
    cpu_set_t set;
    CPU_ZERO(&set);
    g.affinity_cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    g.quota_cpus = cgroup_quota();
    return g;
}

namespace {

constexpr std::uint32_t kClosed = 0xffffffffu;

// About 50 µs of spinning before a waiting thread sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(50);

// Rows of an operation are cut into one band per thread, in thread order; a
// thread claims the rows of its own band first, so each thread keeps working on
// the same rows of the fields from one operation to the next (they stay in its
// cache), then helps with the bands of others.
struct alignas(64) Band {
    // Epoch of the operation in the high 32 bits, next unclaimed row offset in the
    // low ones (kClosed while the next operation is being set up). A thread may
    // claim a row only of the epoch it read.
    std::atomic<std::uint64_t> claim{0};
    // What the band's thread computed of the last operation it took part in:
    // epoch in the high 32 bits, rows in the low ones. The caller sums these
    // instead of every row's thread meeting on one counter.
    std::atomic<std::uint64_t> finished{0};
};

struct Team {
    std::vector<std::thread> workers;
    std::unique_ptr<Band[]> bands;
    int size = 1;
    alignas(64) std::atomic<std::uint32_t> epoch{0};
    std::atomic<RowFunction> row{nullptr};
    std::atomic<void*> body{nullptr};
    std::atomic<int> first{0};
    std::atomic<int> count{0};
    std::atomic<bool> quit{false};
    std::uint32_t last_epoch = 0;
};

Team* the_team = nullptr;
thread_local bool inside_operation = false;
thread_local int team_index = 0;  // the caller 0, workers 1..size-1

template <class Ready>
void spin_then(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (int k = 0;; ++k) {
        if (ready()) return;
        ALLUVIA_PAUSE();
        if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) return;
    }
}

// First row offset of band b of n rows over `size` threads.
inline std::uint32_t band_start(int b, int n, int size) {
    return static_cast<std::uint32_t>(static_cast<long long>(b) * n / size);
}

// Claims and computes rows of band b of operation `e` until none is left there;
// returns the number of rows it computed.
int work_on_band(Team& t, std::uint32_t e, int b) {
    Band& band = t.bands[static_cast<std::size_t>(b)];
    int computed = 0;
    std::uint64_t v = band.claim.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<std::uint32_t>(v >> 32) != e) return computed;
        // Acquire: a thread that sees the count of a newer operation also sees
        // this band's word closed or reopened, so its claim on the older one fails.
        const int n = t.count.load(std::memory_order_acquire);
        const std::uint32_t k = static_cast<std::uint32_t>(v);
        if (k >= band_start(b + 1, n, t.size)) return computed;
        if (!band.claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
            continue;
        t.row.load(std::memory_order_relaxed)(t.body.load(std::memory_order_relaxed),
                                              t.first.load(std::memory_order_relaxed) +
                                                  static_cast<int>(k));
        ++computed;
        v = band.claim.load(std::memory_order_acquire);
    }
}

// Computes rows of operation `e`: its own band, then whatever is left of the
// others; returns the number of rows it computed.
int work_on(Team& t, std::uint32_t e) {
    int computed = 0;
    for (int s = 0; s < t.size; ++s) {
        int b = team_index + s;
        if (b >= t.size) b -= t.size;
        computed += work_on_band(t, e, b);
    }
    return computed;
}

// Books what this thread computed of operation `e`.
void book_done(Team& t, std::uint32_t e, int computed) {
    t.bands[static_cast<std::size_t>(team_index)].finished.store(
        static_cast<std::uint64_t>(e) << 32 | static_cast<std::uint32_t>(computed),
        std::memory_order_release);
}

// Rows of operation `e` booked so far by every thread.
int rows_done(const Team& t, std::uint32_t e) {
    int n = 0;
    for (int b = 0; b < t.size; ++b) {
        const std::uint64_t f = t.bands[static_cast<std::size_t>(b)].finished.load(std::memory_order_acquire);
        if (static_cast<std::uint32_t>(f >> 32) == e) n += static_cast<int>(static_cast<std::uint32_t>(f));
    }
    return n;
}

void worker(Team& t, int index) {
    inside_operation = true;
    team_index = index;
    std::uint32_t seen = 0;
    for (;;) {
        spin_then([&] { return t.epoch.load(std::memory_order_acquire) != seen; });
        std::uint32_t e = t.epoch.load(std::memory_order_acquire);
        while (e == seen) {
            t.epoch.wait(seen, std::memory_order_acquire);
            e = t.epoch.load(std::memory_order_acquire);
        }
        if (t.quit.load(std::memory_order_acquire)) return;
        seen = e;
        book_done(t, e, work_on(t, e));
    }
}

void stop_team() {
    if (the_team == nullptr) return;
    Team& t = *the_team;
    t.quit.store(true, std::memory_order_release);
    t.epoch.fetch_add(1, std::memory_order_acq_rel);
    t.epoch.notify_all();
    for (std::thread& w : t.workers) w.join();
    delete the_team;
    the_team = nullptr;
}

struct TeamOwner {
    ~TeamOwner() { stop_team(); }
} team_owner;

}  // namespace

void start_team(int threads) {
    stop_team();
    if (threads <= 1) return;
    the_team = new Team;
    the_team->size = threads;
    the_team->bands = std::make_unique<Band[]>(static_cast<std::size_t>(threads));
    the_team->workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int k = 1; k < threads; ++k)
        the_team->workers.emplace_back(worker, std::ref(*the_team), k);
}

int team_size() {
    return the_team == nullptr ? 1 : static_cast<int>(the_team->workers.size()) + 1;
}

void run_rows(int first, int last, RowFunction row, void* body) {
    const int n = last - first + 1;
    if (n <= 0) return;
    if (the_team == nullptr || inside_operation || n == 1) {
        for (int j = first; j <= last; ++j) row(body, j);
        return;
    }
    Team& t = *the_team;
    std::uint32_t e = t.last_epoch + 1;
    if (e == 0) e = 1;  // epoch 0 is the workers' starting value
    t.last_epoch = e;
    // Close the band words before the description changes: a thread still
    // holding the last operation's words cannot claim a row of this one.
    const std::uint64_t closed = static_cast<std::uint64_t>(e) << 32 | kClosed;
    for (int b = 0; b < t.size; ++b)
        t.bands[static_cast<std::size_t>(b)].claim.store(closed, std::memory_order_relaxed);
    t.row.store(row, std::memory_order_relaxed);
    t.body.store(body, std::memory_order_relaxed);
    t.first.store(first, std::memory_order_relaxed);
    t.count.store(n, std::memory_order_release);
    for (int b = 0; b < t.size; ++b)
        t.bands[static_cast<std::size_t>(b)].claim.store(
            static_cast<std::uint64_t>(e) << 32 | band_start(b, n, t.size),
            std::memory_order_release);
    t.epoch.store(e, std::memory_order_release);
    t.epoch.notify_all();
    inside_operation = true;
    book_done(t, e, work_on(t, e));
    inside_operation = false;
    // Wait for the rows others claimed; past the spin time, give the processor
    // to whoever is computing them (a descheduled thread finishes its row).
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    bool spinning = true;
    for (int k = 0; rows_done(t, e) != n; ++k) {
        if (!spinning) {
            std::this_thread::yield();
            continue;
        }
        ALLUVIA_PAUSE();
        if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) spinning = false;
    }
}

}  // namespace alluvia
