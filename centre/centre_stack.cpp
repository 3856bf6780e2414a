// Opening and completing the centre's stack.
#include "centre/centre_stack.h"

#include <sys/stat.h>

#include "output/tiff_directory.h"

namespace {

// Whether a folder sits at the stack's name (the rename onto it would fail).
bool NameTakenByFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void OpenCentreStack(const std::string& path, int n, int widest, int sure_pages, int capacity,
                     std::optional<FloatStack>* stack) {
  if (widest == 0 || !FloatStack::Addressable(widest, widest, sure_pages) || NameTakenByFolder(path))
    NotStored(path.c_str());
  stack->emplace(path, n, n, capacity);
}

void CompleteCentreStack(FloatStack& stack, std::span<const int> order, const std::string& path) {
  stack.Complete(order);
  if (NameTakenByFolder(path)) NotStored(path.c_str());
}
