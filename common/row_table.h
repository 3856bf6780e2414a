// RowTable<T>: a two-dimensional array as one contiguous block of equal rows plus a
// table of row pointers, entry 0 pointing at the start of the block. The C-style
// interfaces hand out rows() (T**); the owner frees the block, then the table.
#pragma once

#include <cstddef>
#include <memory>

#include "common/checked_size.h"

template <typename T>
class RowTable {
 public:
  RowTable() = default;
  // Throws std::bad_alloc when the memory cannot be obtained. A table with zero
  // rows or zero-length rows is valid and owns nothing it could read through.
  RowTable(std::size_t nrows, std::size_t ncols) : nrows_(nrows), ncols_(ncols) {
    CheckedProduct(nrows, ncols, sizeof(T));
    block_ = std::make_unique_for_overwrite<T[]>(nrows * ncols);
    table_ = std::make_unique_for_overwrite<T*[]>(nrows);
    for (std::size_t r = 0; r < nrows; ++r) table_[r] = block_.get() + r * ncols;
  }
  RowTable(RowTable&&) noexcept = default;
  RowTable& operator=(RowTable&& other) noexcept {
    // Block first, then table, whatever the member order.
    block_ = std::move(other.block_);
    table_ = std::move(other.table_);
    nrows_ = other.nrows_;
    ncols_ = other.ncols_;
    return *this;
  }
  ~RowTable() { Reset(); }

  void Reset() {
    block_.reset();
    table_.reset();
    nrows_ = ncols_ = 0;
  }

  T** rows() const { return table_.get(); }
  T* data() const { return block_.get(); }
  std::size_t nrows() const { return nrows_; }
  std::size_t ncols() const { return ncols_; }

 private:
  std::unique_ptr<T[]> block_;
  std::unique_ptr<T*[]> table_;
  std::size_t nrows_ = 0, ncols_ = 0;
};
