// The stack of a run, TG/centres.tif: one page per candidate (per slice in the rows
// form), opened before the views are read so that a directory that cannot take it
// is reported at once, completed on the disk before the lines are printed and
// renamed after them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "centre/candidate_scores.h"
#include "output/float_stack.h"

// Opens the stack at path for up to capacity pages of n x n (a full turn's may be
// larger); the run ends with "PATH : file not stored." when its sure_pages pages of
// edge widest would pass what a stack can address, or a folder has its name.
void OpenCentreStack(const std::string& path, int n, int widest, int sure_pages, int capacity,
                     std::optional<FloatStack>* stack);

// Completes the stack on the disk with its pages in the given order; the run ends
// with "PATH : file not stored." when a folder has taken its name meanwhile.
void CompleteCentreStack(FloatStack& stack, std::span<const int> order, const std::string& path);

// The candidates' pages: the stack on the disk.
class StackPages final : public CandidatePages {
 public:
  explicit StackPages(FloatStack* stack) : stack_(stack) {}
  int AddPage(const float* const* slice, const char* description) override {
    return stack_->AddPage(slice, description);
  }
  int AddSizedPage(const float* const* slice, int size, const char* description) override {
    return stack_->AddPage(slice, size, size, description);
  }

 private:
  FloatStack* stack_;
};
