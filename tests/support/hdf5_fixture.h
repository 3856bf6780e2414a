// The same acquisition as a HiPic directory and as an HDF5 scan: the counts the
// fixture writer makes (dark image, I0 images, views) become the frames of an NXtomo
// or Data Exchange file, and the log's times are set to the frames' places in the
// file, so that both give every view the same reference weights. Header only.
#pragma once

#include <string>

#include "tools/acq/acquisition.h"
#include "tools/h5/hdf5_writer.h"

// Sets the acquisition's times to the places an HDF5 file gives its frames: the dark
// at 0, the first I0 image at 1, view j at j + 2, the second I0 image at M + 2.
inline void UseFramePlaces(acq::Acquisition* a) {
  a->i0_times = {1.0, static_cast<double>(a->nviews) + 2.0};
  a->view_times.clear();
  for (int j = 0; j < a->nviews; ++j) a->view_times.push_back(static_cast<double>(j) + 2.0);
}

// The frames of such an acquisition (its two I0 images before and after the views),
// as WriteAcquisition writes them.
inline h5w::ScanCounts CountsOf(const acq::Acquisition& a, const acq::WrittenAcquisition& written) {
  h5w::ScanCounts s;
  s.width = a.width;
  s.height = a.height;
  const auto floats = [](const std::vector<std::uint16_t>& p) { return std::vector<float>(p.begin(), p.end()); };
  s.darks = {floats(written.dark)};
  s.flats_before = {floats(acq::I0Pixels(a, 0))};
  for (int j = 0; j < a.nviews; ++j) s.views.push_back(floats(acq::ViewPixels(a, j)));
  s.flats_after = {floats(acq::I0Pixels(a, 1))};
  return s;
}
