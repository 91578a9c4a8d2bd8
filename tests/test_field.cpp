/*
 * Checks the periodic column copies of a GridField and that its storage reaches the outermost
 * ghost node.
 */
#include <gtest/gtest.h>

#include "common/grid_index.hpp"

namespace alluvia {

TEST(GridIndex, PeriodicCopiesUseAPeriodOfNxMinus3) {
    auto a = std::make_unique<GridField>();
    const int nx = 10;
    for (int i = 0; i <= nx + 1; ++i) (*a)(i, 1) = static_cast<float>(i);
    // The period is 7 here: columns 0 and 1 take 7 and 8, columns 9 to 11 take 2 to 4.
    copy_periodic_columns(*a, nx, 1, 1, true);
    EXPECT_EQ((*a)(0, 1), 7.0f);
    EXPECT_EQ((*a)(1, 1), 8.0f);
    EXPECT_EQ((*a)(nx - 1, 1), 2.0f);
    EXPECT_EQ((*a)(nx, 1), 3.0f);
    EXPECT_EQ((*a)(nx + 1, 1), 4.0f);
    EXPECT_EQ((*a)(5, 1), 5.0f);
}

TEST(GridIndex, LargestGridGhostsFitTheStorage) {
    auto a = std::make_unique<GridField>();
    (*a)(IM_MAX + 1, JM_MAX + 1) = 1.0f;
    // The highest index pair must land on the last element.
    EXPECT_EQ(a->v.back(), 1.0f);
}

}  // namespace alluvia
