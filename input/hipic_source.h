// The HiPic acquisition directory as a view source: the scan of input/rhp.h behind
// the ViewSource interface. Views are served in the log's order (ascending key,
// input/rhp.h), with the log's times; the frames are the dark image and the I0
// images (flats) with their log times, and their references follow the HiPic pairs
// rule (input/references.h). A single I0 image is two frames of that image at the
// ends of the log's times, as the reader's single-I0 rule has it, so every view
// lies between them. The scan records no angles.
//
// Pixels are fetched by the program's file-access variant (input/hipic_file.h):
// mapped in quelmo, plain reads in quelmo_ii; the raw 16-bit words go through the
// caller's scratch (2 bytes a pixel).
#pragma once

#include <memory>

#include "input/rhp.h"
#include "input/view_source.h"

class HiPicSource final : public ViewSource {
 public:
  // Scans dir (InitReadHiPic: every failure ends the run with the reader's message).
  HiPicSource(const char* dir, const ReaderSettings& settings);
  // A source over a scan InitReadHiPic has filled and that outlives it.
  explicit HiPicSource(const HiPicScan& scan);
  ~HiPicSource() override;
  HiPicSource(const HiPicSource&) = delete;
  HiPicSource& operator=(const HiPicSource&) = delete;

  int Width() const override { return scan_->width; }
  int Height() const override { return scan_->height; }
  int Views() const override { return scan_->nviews; }
  double ViewTime(int v) const override;
  std::span<const double> RecordedAngles() const override { return {}; }
  double SaturatedCount() const override { return 65535.0; }  // 16-bit counts
  int Frames() const override { return 1 + scan_->ni0; }  // the dark image, then the I0 images
  FrameInfo Frame(int f) const override;
  ReferenceTimeRule TimeRule() const override { return ReferenceTimeRule::kHiPicPairs; }
  std::size_t ScratchBytesPerRow() const override;
  bool ReadViewRows(int v, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                    std::size_t out_stride, std::string* failure) const override;
  bool ReadFrameRows(int f, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                     std::size_t out_stride, std::string* failure) const override;

 private:
  std::unique_ptr<HiPicScan> owned_;  // the scan, when this source made it
  const HiPicScan* scan_;
};
