// A stack of 32-bit float images as one multi-page TIFF file, each page with its
// own description and, where asked for, its own size. The pages' samples go to a temporary file beside the
// target as they come; Finish writes the page directories, chained in the order
// asked for, and renames the file onto the target. The stack is therefore either
// complete or absent: a failure of this run (here or anywhere, through Error) or a
// stop signal removes the temporary file. It is the process's pending file
// (common/pending_file.h), so no slice file may be written while a stack is open.
// One owner, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "output/pending_stream.h"

class FloatStack {
 public:
  // Longest page description, zero excluded.
  static constexpr std::size_t kDescriptionSize = 63;

  // Room for up to max_pages pages of width x height samples. Ends the run with
  // "<path> : file not stored." when the temporary file cannot be created or not
  // even one page could be addressed with 32-bit offsets; a page that would take
  // the stack past them ends it so in AddPage. Only the pages written count: a
  // caller that knows how many it will surely write checks Addressable first.
  FloatStack(const std::string& path, int width, int height, int max_pages);
  ~FloatStack();
  FloatStack(const FloatStack&) = delete;
  FloatStack& operator=(const FloatStack&) = delete;

  // Writes one page (height rows of width samples) and keeps its description
  // (cut to kDescriptionSize bytes). Returns the page's number, 0 first.
  int AddPage(const float* const* rows, const char* description);
  // A page of its own size: height rows of width samples.
  int AddPage(const float* const* rows, int width, int height, const char* description);

  // Chains the pages in the given order (each page number once), closes the file
  // and renames it onto the target.
  void Finish(std::span<const int> order);
  // Finish in two steps: Complete writes the directories and flushes the file to
  // the disk under its temporary name (what can fail for want of room or a size
  // limit fails here); Commit renames it onto the target.
  void Complete(std::span<const int> order);
  void Commit();

  // Bytes of a stack of `pages` pages whose descriptions are at most
  // kDescriptionSize bytes: what must stay below 2^32.
  static std::uint64_t BoundBytes(int width, int height, int pages);
  // Whether a stack of `pages` such pages can be addressed with 32-bit offsets.
  static bool Addressable(int width, int height, int pages);

 private:
  struct Page {
    std::uint32_t offset;  // of the samples
    int width, height;
    float min, max;
    char description[kDescriptionSize + 1];
  };
  [[noreturn]] void Fail();
  void Write(const void* p, std::size_t n);

  std::string path_;
  int width_, height_, max_pages_;
  int pages_ = 0;
  std::uint64_t end_ = 0;  // bytes written so far
  std::unique_ptr<Page[]> page_;
  std::optional<PendingStream> out_;
};
