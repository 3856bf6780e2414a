// One output file of the TIFF writers on its way to its final name: written
// completely under a temporary name in the final file's directory (the process's
// pending file, common/pending_file.h), flushed to the disk and only then renamed.
// A run killed or cut off at any moment never leaves a truncated file under the
// final name, and an existing file there is replaced only by a complete one (a
// symbolic link there is replaced, not written through). Every failure removes
// the temporary file and ends the run with "<path> : file not stored.".
// One owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "output/tiff_directory.h"

class PendingStream {
 public:
  // Creates the temporary file beside path.
  explicit PendingStream(const char* path);
  // Removes the temporary file when Commit was not reached.
  ~PendingStream();
  PendingStream(const PendingStream&) = delete;
  PendingStream& operator=(const PendingStream&) = delete;

  void Write(const void* p, std::size_t n);
  void Write(const TiffBytes& b) { Write(b.data(), b.size()); }
  void WriteSamples(const float* row, std::size_t count) {
    WriteLittleEndianFloats(row, count, [this](const void* p, std::size_t n) { Write(p, n); });
  }
  // Moves the write position back to offset, to patch what was written there.
  void Seek(std::uint64_t offset);

  // Flushes the file to the disk and closes it under its temporary name (what
  // can fail for want of room or a size limit fails here); the file is removed
  // if Commit does not follow.
  void Seal();
  // Seals the file if that is not done yet and renames it onto path.
  void Commit();

  // Removes the temporary file and ends the run.
  [[noreturn]] void Fail();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool sealed_ = false;  // closed and whole under the temporary name, not yet renamed
};
