// The TIFF projection folder as a view source (see tiff_folder.h); its pages are
// read through input/tiff_pages.h.
#include "input/tiff_folder.h"

#include <sys/stat.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "input/angle_list.h"
#include "input/hipic_file.h"
#include "input/tiff_pages.h"

namespace {

using tiff_pages::TiffStack;

// Serves the tomo stack as views and the darks, flats and flats2 stacks as reference frames,
// numbered one after another in that order. After construction it holds only the scanned page
// lists; every read reopens its file through tiff_pages.
class TiffFolderSource final : public ViewSource {
 public:
  explicit TiffFolderSource(const std::string& root);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Views() const override { return static_cast<int>(tomo_.frames.size()); }
  // A view's time is its index, so the blends interpolate by view count.
  double ViewTime(int v) const override { return v; }
  std::span<const double> RecordedAngles() const override { return angles_; }

  int Frames() const override {
    return static_cast<int>(darks_.frames.size() + flats_.frames.size() + flats2_.frames.size());
  }
  FrameInfo Frame(int f) const override {
    std::size_t i = 0;
    const TiffStack& stack = StackOf(f, &i);
    if (&stack == &darks_) return FrameInfo{FrameKind::kDark, -1.0};
    // Flats after the views sit one step past the last view. With 180 views, flats2 frames are at
    // time 180, while darks and flats are at -1.
    return FrameInfo{FrameKind::kFlat, &stack == &flats_ ? -1.0 : static_cast<double>(Views())};
  }

  // No scratch is needed, since tiff_pages widens samples inside the output row itself.
  std::size_t ScratchBytesPerRow() const override { return 0; }

  bool ReadViewRows(int v, int row_first, int row_count, std::span<std::byte>, float* out, std::size_t out_stride,
                    std::string* failure) const override {
    return Read(tomo_, static_cast<std::size_t>(v), row_first, row_count, out, out_stride, failure);
  }
  bool ReadFrameRows(int f, int row_first, int row_count, std::span<std::byte>, float* out, std::size_t out_stride,
                     std::string* failure) const override {
    std::size_t i = 0;
    const TiffStack& stack = StackOf(f, &i);
    return Read(stack, i, row_first, row_count, out, out_stride, failure);
  }

 private:
  // The stack of reference frame f (darks, flats, flats2 in turn) and its index there.
  const TiffStack& StackOf(int f, std::size_t* i) const {
    *i = static_cast<std::size_t>(f);
    // With 10 darks and 20 flats, f = 25 passes the darks with i = 15 and is flats_ index 15.
    // Anything beyond both goes to flats2_.
    for (const TiffStack* s : {&darks_, &flats_}) {
      if (*i < s->frames.size()) return *s;
      *i -= s->frames.size();
    }
    return flats2_;
  }
  bool Read(const TiffStack& stack, std::size_t i, int row_first, int row_count, float* out, std::size_t out_stride,
            std::string* failure) const {
    if (tiff_pages::ReadTiffRows(stack, i, width_, height_, row_first, row_count, out, out_stride)) return true;
    *failure = rhp::ErrorLine(stack.dir, stack.files[stack.frames[i].file], "data read error.");
    return false;
  }

  // Zero means no size yet: the first stack scanned sets both, and every later page must match
  // them.
  int width_ = 0, height_ = 0;
  TiffStack tomo_, darks_, flats_, flats2_;
  std::vector<double> angles_;
};

// root/name, or the run ends naming root when the path is too long for a file name.
std::string Sub(const std::string& root, const char* name) {
  std::string path;
  if (!rhp::JoinPath(root, name, &path)) rhp::Error("", root, "directory not open.");
  return path;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TiffFolderSource::TiffFolderSource(const std::string& root) {
  // The views set the size every reference must have.
  tiff_pages::ScanTiffStack(Sub(root, "tomo"), &width_, &height_, &tomo_);
  // The reference stacks are scanned after tomo, so their pages are checked against the views'
  // size.
  tiff_pages::ScanTiffStack(Sub(root, "darks"), &width_, &height_, &darks_);
  tiff_pages::ScanTiffStack(Sub(root, "flats"), &width_, &height_, &flats_);
  const std::string after = Sub(root, "flats2");
  // lstat reports the entry itself, so a symbolic link counts as present even when its target is
  // missing.
  if (Exists(after)) tiff_pages::ScanTiffStack(after, &width_, &height_, &flats2_);
  const std::string angles = Sub(root, "angles.txt");
  if (Exists(angles)) {
    // The list is checked against the number of views found in tomo/.
    AngleList list = ReadAngleList(angles, tomo_.frames.size());
    CheckAngleCount(angles, list, Views());
    angles_ = std::move(list.angles);
  }
}

}  // namespace

std::unique_ptr<ViewSource> OpenTiffFolder(const char* path) {
  // Running out of memory while scanning ends the run with one line naming the folder. Other
  // faults end it inside the scan, naming the file.
  try {
    return std::make_unique<TiffFolderSource>(path);
  } catch (const std::bad_alloc&) {
    rhp::Error("", path, "no memory for directory data.");
  }
}
