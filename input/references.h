// The references of a scan: the dark and flat images each view is normalised
// against, built once from the source's frames.
//
// Frames taken together form a block. Two frames of one kind, next to each other in
// time, are taken together when no view was taken between them (strictly) and they
// are closer in time than the scan's typical view interval: the median of the
// intervals between consecutive views, in time order (frames of equal times are
// always together). A block becomes one reference: the mean of its frames, pixel by
// pixel (summed in double in time order, rounded to float), at the mean of their
// times.
//
// The reference at a view's time t, for each kind:
//   held rule (ReferenceTimeRule::kHeld): between two blocks, the line between them
//     at t; before the first block or after the last, that block as it is. One block:
//     that block for every view.
//   HiPic pairs (kHiPicPairs): the flat frames each on their own; the pair (k, k+1)
//     and weight w = (t - T[k]) / (T[k+1] - T[k]) chosen as the HiPic log specifies
//     (k the largest of 1 .. n-2 with T[k] <= t, else 0), w not clamped, so views
//     outside the frames' span are extrapolated from the nearest pair; except where
//     w lies outside 0 .. 1 and frames k and k+1 are taken together: there the held
//     rule. A single frame serves every view.
//
// Normalisation of a pixel with the blend (A, B, w) of the flats and (Da, Db, u) of
// the darks, in double: D = Da (1 - u) + Db u, R = A (1 - w) + B w - D, N = V - D;
// the transmission is N / R rounded to float where R > 0 and N > 0, else 0. With
// one dark reference, D is that dark as it is.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "input/view_source.h"

// Two references and the weight of the second: A (1 - w) + B w.
struct ReferenceBlend {
  const float* a = nullptr;  // whole images, height x width
  const float* b = nullptr;
  double w = 0;
};

// The HiPic pair for a view at time t among n >= 2 frames at ascending times: k, the
// largest of 1 .. n - 2 with times[k] <= t, else 0, and the weight of frame k + 1,
// w = (t - times[k]) / (times[k + 1] - times[k]), not clamped (0 when the two times
// are equal: one I0 image and large, equal log times).
struct HiPicPair {
  int k = 0;
  double w = 0;
};
HiPicPair ChooseHiPicPair(std::span<const double> times, double t);

class References {
 public:
  // Builds the references of source (reads every frame once), or ends the run with
  // the first failing frame's message or "memory allocation error.". A source with
  // no dark frame normalises against a dark of 0; one with no flat frame ends the
  // run with "no flat frame." (HiPic sources always have both).
  explicit References(const ViewSource& source);

  ReferenceBlend FlatAt(double t) const;
  ReferenceBlend DarkAt(double t) const;

 private:
  struct Reference {
    const float* pixels = nullptr;  // one of images_
    double time = 0;
    int block = 0;  // the block it belongs to (frames on their own) or is (blocks)
  };
  struct Kind {
    std::vector<Reference> frames;  // kHiPicPairs flats only: each frame, ascending time
    std::vector<Reference> blocks;  // the blocks' means, ascending time
  };
  ReferenceBlend Held(const Kind& kind, double t) const;
  ReferenceTimeRule rule_;
  std::vector<std::unique_ptr<float[]>> images_;  // every reference image, each obtained once
  Kind darks_, flats_;
  std::vector<double> frame_times_;  // of flats_.frames
};

