// The HDF5 scan source: a scan file checked in a child process, then opened here and
// served through the view source interface.
//
// Times. An HDF5 scan records the order of its frames, not their times: frame k of
// the file's time order (hdf5_scan_file.h; invalid frames counted) is taken at time
// k, except that a run of reference frames of one kind with no other frame read
// between them (a block, as scans take them) is taken at the mean of its frames'
// places, so that the references average it.
#include "input/hdf5_scan.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "common/error.h"
#include "input/hdf5_check.h"
#include "input/hdf5_scan_file.h"

namespace {

using h5scan::Role;

class Hdf5Source final : public ViewSource {
 public:
  explicit Hdf5Source(std::unique_ptr<h5scan::ScanFile> file) : file_(std::move(file)) {
    const h5scan::ScanLayout& layout = file_->layout();
    const std::vector<h5scan::Frame>& frames = layout.frames;
    std::vector<double> time(frames.size());
    for (std::size_t k = 0; k < frames.size();) {
      std::size_t end = k + 1;
      if (frames[k].role != Role::kProjection)
        while (end < frames.size() && frames[end].role == frames[k].role) ++end;
      const double mean = (static_cast<double>(frames[k].place) + static_cast<double>(frames[end - 1].place)) / 2;
      for (std::size_t i = k; i < end; ++i) time[i] = mean;
      k = end;
    }
    std::vector<std::size_t> projections;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      if (frames[k].role == Role::kProjection) {
        projections.push_back(k);
      } else {
        references_.push_back(frames[k]);
        reference_info_.push_back(
            FrameInfo{frames[k].role == Role::kDark ? FrameKind::kDark : FrameKind::kFlat, time[k]});
      }
    }
    // Views by recorded angle (equal angles in time order), else in time order.
    std::vector<std::size_t> order(projections.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (!layout.angles_deg.empty())
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return layout.angles_deg[a] < layout.angles_deg[b]; });
    for (std::size_t v : order) {
      views_.push_back(frames[projections[v]]);
      view_times_.push_back(time[projections[v]]);
      if (!layout.angles_deg.empty()) angles_.push_back(layout.angles_deg[v]);
    }
  }

  int Width() const override { return file_->layout().width; }
  int Height() const override { return file_->layout().height; }
  int Views() const override { return static_cast<int>(views_.size()); }
  double ViewTime(int v) const override { return view_times_[static_cast<std::size_t>(v)]; }
  std::span<const double> RecordedAngles() const override { return angles_; }
  int Frames() const override { return static_cast<int>(references_.size()); }
  FrameInfo Frame(int f) const override { return reference_info_[static_cast<std::size_t>(f)]; }
  std::size_t ScratchBytesPerRow() const override { return static_cast<std::size_t>(Width()) * 4; }

  bool ReadViewRows(int v, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                    std::size_t out_stride, std::string* failure) const override {
    return file_->ReadRows(views_[static_cast<std::size_t>(v)], row_first, row_count, scratch.data(), out,
                           out_stride, failure);
  }
  bool ReadFrameRows(int f, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                     std::size_t out_stride, std::string* failure) const override {
    return file_->ReadRows(references_[static_cast<std::size_t>(f)], row_first, row_count, scratch.data(), out,
                           out_stride, failure);
  }

 private:
  std::unique_ptr<h5scan::ScanFile> file_;
  std::vector<h5scan::Frame> views_, references_;
  std::vector<double> view_times_, angles_;
  std::vector<FrameInfo> reference_info_;
};

}  // namespace

std::unique_ptr<ViewSource> OpenHdf5Scan(const char* path) {
  std::string file, group;
  SplitHdf5Path(path, &file, &group);
  std::string line = h5scan::CheckInChild(file, group);
  if (!line.empty()) Error(line.c_str());
  try {
    std::unique_ptr<h5scan::ScanFile> scan = h5scan::ScanFile::Open(file, group, &line);
    if (!scan) Error(line.c_str());
    return std::make_unique<Hdf5Source>(std::move(scan));
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
}
