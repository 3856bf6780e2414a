/*
 * Keeps one output file under a temporary name beside its target: the constructor creates it,
 * Write and Seek fill it, Seal flushes and closes it, and Commit renames it onto the target.
 */
#include "output/pending_stream.h"

#include <unistd.h>

#include <climits>

#include "common/pending_file.h"

PendingStream::PendingStream(const char* path) : path_(path) {
  const int fd = CreatePendingFileBeside(path);
  if (fd < 0) NotStored(path);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    DiscardPendingFile();
    NotStored(path);
  }
}

// An open file was never sealed, and a sealed one was never committed; either way the temporary
// file is removed.
PendingStream::~PendingStream() {
  if (file_) {
    std::fclose(file_);
    DiscardPendingFile();
  } else if (sealed_) {
    DiscardPendingFile();
  }
}

void PendingStream::Fail() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    DiscardPendingFile();
  }
  NotStored(path_.c_str());
}

void PendingStream::Write(const void* p, std::size_t n) {
  if (n != 0 && std::fwrite(p, 1, n, file_) != n) Fail();
}

void PendingStream::Seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
    Fail();
}

// file_ is cleared before sealing, so the stream is never closed twice.
void PendingStream::Seal() {
  if (!file_) Fail();
  std::FILE* f = file_;
  file_ = nullptr;
  if (!SealPendingStream(f)) NotStored(path_.c_str());
  sealed_ = true;
}

void PendingStream::Commit() {
  if (!sealed_) Seal();
  // Cleared before the rename so the destructor no longer discards the file.
  sealed_ = false;
  if (!CommitPendingFile(path_.c_str())) NotStored(path_.c_str());
}
