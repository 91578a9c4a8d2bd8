/*
 * Checks that the periodic copy fills the end columns from one period away, and that rows are
 * stored one after another, padded to multiples of 16 values.
 */
#include <gtest/gtest.h>

#include <utility>

#include "common/grid_index.hpp"

namespace alluvia {

TEST(GridIndex, PeriodicCopiesUseAPeriodOfNxMinus3) {
    auto a = std::make_unique<GridField>();
    const int nx = 10;
    // Each column holds its own index, so a copied value names its source: with nx = 10 the period
    // is 7, and column 11 reads 4.
    for (int i = 0; i <= nx + 1; ++i) (*a)(i, 1) = static_cast<float>(i);
    copy_periodic_columns(*a, nx, 1, 1, true);
    EXPECT_EQ((*a)(0, 1), 7.0f);
    EXPECT_EQ((*a)(1, 1), 8.0f);
    EXPECT_EQ((*a)(nx - 1, 1), 2.0f);
    EXPECT_EQ((*a)(nx, 1), 3.0f);
    EXPECT_EQ((*a)(nx + 1, 1), 4.0f);
    EXPECT_EQ((*a)(5, 1), 5.0f);
}

TEST(GridIndex, FieldsTakeTheGridsShapeWithPaddedRows) {
    for (const auto& [nx, ny] : {std::pair{1000, 7}, std::pair{300, 50}, std::pair{14, 1}}) {
        const FieldShape s = field_shape_for(nx, ny);
        GridField a(s);
        EXPECT_EQ(a.ni, nx + 2);
        EXPECT_EQ(a.nj, ny + 2);
        EXPECT_EQ(a.stride % 16, 0);
        EXPECT_GE(a.stride, nx + 2);
        // With the two checks above, this pins the smallest fitting multiple: 1002 columns give
        // 1008, while 16 stay 16 without padding.
        EXPECT_LT(a.stride, nx + 2 + 16);
        EXPECT_EQ(a.v.size(), static_cast<std::size_t>(a.stride) * (ny + 2));
        a(nx + 1, ny + 1) = 1.0f;  // the last ghost starts the padding of the last row
        EXPECT_EQ(a.v[a.v.size() - static_cast<std::size_t>(a.stride - nx - 1)], 1.0f);
        EXPECT_EQ(&a(0, 1) - &a(0, 0), a.stride);
    }
}

}  // namespace alluvia
