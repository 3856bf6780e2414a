// Row tables and checked sizes: the layout every C-style interface relies on, and
// sizes that cannot be formed reported as memory that cannot be obtained.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <gtest/gtest.h>

#include "common/checked_size.h"
#include "common/row_table.h"

namespace {

TEST(RowTable, RowsAreConsecutivePiecesOfOneBlock) {
  const struct { std::size_t rows, cols; } cases[] = {{1, 1}, {3, 7}, {5, 1}, {1, 9}};
  for (const auto& c : cases) {
    RowTable<float> t(c.rows, c.cols);
    ASSERT_NE(nullptr, t.rows());
    EXPECT_EQ(t.data(), t.rows()[0]);
    for (std::size_t r = 1; r < c.rows; ++r) EXPECT_EQ(t.rows()[r - 1] + c.cols, t.rows()[r]) << r;
    EXPECT_EQ(c.rows, t.nrows());
    EXPECT_EQ(c.cols, t.ncols());
  }
}

TEST(RowTable, EmptyTablesAreValid) {
  RowTable<float> none(0, 5), narrow(4, 0);
  EXPECT_EQ(0u, none.nrows());
  EXPECT_EQ(4u, narrow.nrows());
  EXPECT_EQ(0u, narrow.ncols());
}

TEST(RowTable, MoveHandsOverTheBlockAndResetReleasesIt) {
  RowTable<int> a(2, 3);
  a.rows()[1][2] = 42;
  int* const block = a.data();
  RowTable<int> b;
  b = std::move(a);
  EXPECT_EQ(block, b.data());
  EXPECT_EQ(42, b.rows()[1][2]);
  EXPECT_EQ(2u, b.nrows());
  b.Reset();
  EXPECT_EQ(nullptr, b.rows());
  EXPECT_EQ(0u, b.nrows());
}

TEST(RowTable, SizeBeyondTheAddressSpaceIsRefusedBeforeAllocating) {
  EXPECT_THROW(RowTable<float>(SIZE_MAX / 2, 3), std::bad_alloc);
  EXPECT_THROW(RowTable<double>(std::size_t{1} << 32, std::size_t{1} << 29), std::bad_alloc);  // 2^64 bytes
}

TEST(CheckedProduct, ExactUpToTheLimitAndRefusedBeyond) {
  EXPECT_EQ(0u, CheckedProduct(0, SIZE_MAX));
  EXPECT_EQ(0u, CheckedProduct(SIZE_MAX, 0));
  EXPECT_EQ(SIZE_MAX, CheckedProduct(SIZE_MAX, 1));
  EXPECT_EQ(std::size_t{1} << 63, CheckedProduct(std::size_t{1} << 31, std::size_t{1} << 32));
  EXPECT_THROW(CheckedProduct(std::size_t{1} << 32, std::size_t{1} << 32), std::bad_alloc);
  EXPECT_EQ(24u, CheckedProduct(2, 3, 4));
  // Each step is checked: the overflow of the first pair is not hidden by a 0 later.
  EXPECT_THROW(CheckedProduct(std::size_t{1} << 40, std::size_t{1} << 40, 0), std::bad_alloc);
  EXPECT_THROW(CheckedProduct(std::size_t{1} << 20, std::size_t{1} << 20, std::size_t{1} << 30), std::bad_alloc);
}

}  // namespace
