#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/parallel.hpp"
#include "common/thread_team.hpp"

using namespace alluvia;

TEST(ThreadGrant, TeamSizeComesFromWhatTheProcessWasGranted) {
    struct Case {
        ThreadGrant grant;
        int expected;
    };
    const Case cases[] = {
        {{3, "2", "5", 16, 0.0}, 3},      // --threads first
        {{0, "2", "5", 16, 0.0}, 2},      // then OMP_NUM_THREADS
        {{0, "6,2", "", 16, 0.0}, 6},     // a nested list: its outer team
        {{0, "", "5", 16, 0.0}, 5},       // then the Slurm task's CPUs
        {{0, "x", "0", 4, 0.0}, 4},       // unusable values: the affinity mask
        {{0, "", "", 16, 2.0}, 2},        // a 2-CPU container on a 16-CPU node
        {{0, "", "", 16, 1.5}, 2},        // a fractional quota rounds up
        {{0, "", "", 3, 6.0}, 3},         // the smaller of mask and quota
        {{0, "", "", 64, 0.0}, kMostThreads},
        {{0, "", "", 1, 0.0}, 1},
        {{0, "", "", 0, 0.25}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(team_size_for(c.grant), c.expected)
            << c.grant.requested << " '" << c.grant.omp_num_threads << "' '" << c.grant.slurm_cpus
            << "' " << c.grant.affinity_cpus << " " << c.grant.quota_cpus;
}

TEST(ThreadGrant, CpuMaxQuotaOfCgroupV2) {
    EXPECT_EQ(cpu_max_quota("max 100000"), 0.0);
    EXPECT_EQ(cpu_max_quota(""), 0.0);
    EXPECT_DOUBLE_EQ(cpu_max_quota("200000 100000"), 2.0);
    EXPECT_DOUBLE_EQ(cpu_max_quota("150000 100000"), 1.5);
    EXPECT_DOUBLE_EQ(cpu_max_quota("50000"), 0.5);  // default period 100 ms
    EXPECT_EQ(cpu_max_quota("junk 100000"), 0.0);
}

TEST(ThreadTeam, EveryRowRunsExactlyOnceOnAnyTeam) {
    for (const int threads : {1, 2, 3, 8}) {
        start_team(threads);
        EXPECT_EQ(team_size(), threads);
        for (const int n : {1, 2, 7, 51, 1000}) {
            std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n) + 3);
            for (int rep = 0; rep < 50; ++rep)
                team_rows(2, n + 1, [&](int j) { hits[static_cast<std::size_t>(j)]++; });
            EXPECT_EQ(hits[0].load(), 0);
            EXPECT_EQ(hits[1].load(), 0);
            for (int j = 2; j <= n + 1; ++j) ASSERT_EQ(hits[static_cast<std::size_t>(j)].load(), 50) << threads << " " << n << " " << j;
        }
        team_rows(5, 4, [&](int) { FAIL() << "an empty range runs nothing"; });
    }
    start_team(1);
}

// The side task of parallel_rows_beside runs once per call, beside every row once,
// on small grids (the calling thread) and threaded ones.
TEST(ThreadTeam, SideTaskRunsOnceBesideTheRows) {
    for (const int threads : {1, 2, 8}) {
        start_team(threads);
        for (const int nx : {10, 300}) {
            RunConditions rc;
            rc.nx = nx;
            rc.ny = 50;
            std::vector<std::atomic<int>> hits(52);
            std::atomic<int> sides{0};
            for (int rep = 0; rep < 20; ++rep)
                parallel_rows_beside(
                    rc, 1, 50, [&](int j) { hits[static_cast<std::size_t>(j)]++; }, [&] { sides++; });
            EXPECT_EQ(sides.load(), 20) << threads << " " << nx;
            EXPECT_EQ(hits[0].load(), 0);
            for (int j = 1; j <= 50; ++j) ASSERT_EQ(hits[static_cast<std::size_t>(j)].load(), 20) << j;
        }
    }
    start_team(1);
}

TEST(ThreadTeam, ResultsOfEachOperationAreSeenByTheNext) {
    start_team(4);
    const int n = 200;
    std::vector<double> a(n, 0.0), b(n, 0.0);
    for (int step = 1; step <= 200; ++step) {
        team_rows(0, n - 1, [&](int j) { a[static_cast<std::size_t>(j)] += step; });
        // Reads the neighbours' values of the previous operation.
        team_rows(0, n - 1, [&](int j) {
            const std::size_t k = static_cast<std::size_t>(j);
            b[k] = a[(k + 1) % n] + a[(k + n - 1) % n];
        });
    }
    for (int j = 0; j < n; ++j) EXPECT_EQ(b[static_cast<std::size_t>(j)], 2.0 * 200 * 201 / 2);
    start_team(1);
}

TEST(ThreadTeam, AnOperationInsideAnOperationRunsOnItsThread) {
    start_team(3);
    std::atomic<int> inner{0};
    team_rows(0, 9, [&](int) { team_rows(0, 9, [&](int) { inner++; }); });
    EXPECT_EQ(inner.load(), 100);
    start_team(1);
}

// Operations of changing size and body back to back, fewer rows than threads
// among them: a thread late from one operation must not claim a row of the next
// one, nor run the last operation's body (each row once, none out of range).
TEST(ThreadTeam, BackToBackOperationsOfChangingSize) {
    for (const int threads : {3, 8}) {
        start_team(threads);
        std::vector<std::atomic<int>> hits_a(64), hits_b(64);
        long expected_a[64] = {}, expected_b[64] = {};
        for (int rep = 0; rep < 100000; ++rep) {
            const int n = 1 + (rep * 7919) % 60;
            if (rep % 2 == 0) {
                team_rows(0, n - 1, [&](int j) { hits_a[static_cast<std::size_t>(j)]++; });
                for (int j = 0; j < n; ++j) ++expected_a[j];
            } else {
                team_rows(0, n - 1, [&](int j) { hits_b[static_cast<std::size_t>(j)]++; });
                for (int j = 0; j < n; ++j) ++expected_b[j];
            }
        }
        for (int j = 0; j < 64; ++j) {
            ASSERT_EQ(hits_a[static_cast<std::size_t>(j)].load(), expected_a[j]) << threads << " " << j;
            ASSERT_EQ(hits_b[static_cast<std::size_t>(j)].load(), expected_b[j]) << threads << " " << j;
        }
    }
    start_team(1);
}
