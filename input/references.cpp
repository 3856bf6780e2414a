// Building the references from a source's frames, and the per-pixel normalisation.
#include "input/references.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <string>

#include "common/checked_size.h"
#include "common/error.h"

namespace {

// Every allocation failure in this file ends the run here, with the one message the constructor
// promises.
[[noreturn]] void OutOfMemory() { Error("memory allocation error."); }

// The middle of the intervals between consecutive view times in ascending order (the
// upper of the two middle ones for an even count); 0 for fewer than two views.
double TypicalViewInterval(const std::vector<double>& sorted_times) {
  // With fewer than two views the interval is 0, so only frames of equal time are taken together:
  // sorted times never give t - before < 0.
  if (sorted_times.size() < 2) return 0.0;
  std::vector<double> intervals(sorted_times.size() - 1);
  for (std::size_t i = 0; i + 1 < sorted_times.size(); ++i) intervals[i] = sorted_times[i + 1] - sorted_times[i];
  const std::size_t middle = intervals.size() / 2;
  // nth_element puts the value a full sort would hold at index middle. For intervals {1, 3, 2, 5},
  // middle is 2 and the result is 3, the upper of the two middle values.
  std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(middle), intervals.end());
  return intervals[middle];
}

// Whether a view time lies strictly between a and b (a < b).
bool ViewBetween(const std::vector<double>& sorted_times, double a, double b) {
  // The first view time above a; a view lies strictly between a and b when that time is below b.
  // For times {0, 1, 2}, a = 1 and b = 2, it is 2, which is not below 2, so there is none.
  const auto after_a = std::upper_bound(sorted_times.begin(), sorted_times.end(), a);
  return after_a != sorted_times.end() && *after_a < b;
}

}  // namespace

References::References(const ViewSource& source) : rule_(source.TimeRule()) {
  const std::size_t width = static_cast<std::size_t>(source.Width());
  const std::size_t height = static_cast<std::size_t>(source.Height());
  std::vector<double> view_times(static_cast<std::size_t>(source.Views()));
  for (std::size_t v = 0; v < view_times.size(); ++v) view_times[v] = source.ViewTime(static_cast<int>(v));
  // Sorted so that the interval median and the upper_bound search in ViewBetween work on ascending
  // times.
  std::sort(view_times.begin(), view_times.end());
  const double typical = TypicalViewInterval(view_times);

  std::size_t pixels = 0;
  std::unique_ptr<std::byte[]> scratch;
  std::unique_ptr<float[]> frame;    // one frame as read
  std::unique_ptr<double[]> sum;     // a block's sum, when it has more than one frame
  try {
    pixels = CheckedProduct(width, height);
    // The product is not kept: it checks that a double image, the size of a block's sum, fits as
    // well.
    CheckedProduct(pixels, sizeof(double));
    scratch = std::make_unique_for_overwrite<std::byte[]>(CheckedProduct(height, source.ScratchBytesPerRow()));
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
  auto new_image = [&]() -> float* {
    try {
      // Each image is owned by its own array, so the pointers handed out stay valid as images_
      // grows.
      images_.push_back(std::make_unique_for_overwrite<float[]>(pixels));
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    }
    return images_.back().get();
  };
  auto read = [&](int f, float* out) {
    std::string failure;
    if (!source.ReadFrameRows(f, 0, static_cast<int>(height), std::span<std::byte>(scratch.get(), height * source.ScratchBytesPerRow()),
                              out, width, &failure))
      FailLine(failure);
  };

  for (const FrameKind kind : {FrameKind::kDark, FrameKind::kFlat}) {
    Kind& refs = kind == FrameKind::kDark ? darks_ : flats_;
    // The frames of this kind in ascending time; equal times in the source's order.
    std::vector<int> order;
    for (int f = 0; f < source.Frames(); ++f)
      if (source.Frame(f).kind == kind) order.push_back(f);
    // stable_sort keeps frames of equal time in the source's order, which fixes the order of
    // summing and of flats_.frames.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return source.Frame(a).time < source.Frame(b).time; });
    // Blocks: runs of frames taken together.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const double t = source.Frame(order[i]).time;
      const bool together = i > 0 && [&] {
        const double before = source.Frame(order[i - 1]).time;
        // Example: with a typical interval of 2, frames at 10 and 11 and views at 9 and 12 are
        // together, because 11 - 10 < 2 and no view lies in (10, 11).
        return t == before || (t - before < typical && !ViewBetween(view_times, before, t));
      }();
      if (!together) starts.push_back(i);
    }
    // An end marker, so that block b always runs from starts[b] up to starts[b + 1].
    starts.push_back(order.size());
    const bool each_frame = kind == FrameKind::kFlat && rule_ == ReferenceTimeRule::kHiPicPairs;
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
      const std::size_t first = starts[b], count = starts[b + 1] - first;
      double time_sum = 0;
      for (std::size_t i = first; i < first + count; ++i) time_sum += source.Frame(order[i]).time;
      const int block = static_cast<int>(b);
      // A one-frame block is that frame's image itself, with no copy and no rounding through
      // double.
      if (count == 1) {
        float* image = new_image();
        read(order[first], image);
        refs.blocks.push_back(Reference{image, time_sum, block});
        if (each_frame) refs.frames.push_back(Reference{image, time_sum, block});
        continue;
      }
      try {
        // Allocated at the first block of several frames and reused for every later one. Under the
        // pairs rule no frame buffer is needed, because each flat frame gets its own image.
        if (!sum) sum = std::make_unique_for_overwrite<double[]>(pixels);
        if (!frame && !each_frame) frame = std::make_unique_for_overwrite<float[]>(pixels);
      } catch (const std::bad_alloc&) {
        OutOfMemory();
      }
      std::fill(sum.get(), sum.get() + pixels, 0.0);
      for (std::size_t i = first; i < first + count; ++i) {
        // Under the HiPic pairs rule each frame is kept as it is, besides the mean.
        float* image = each_frame ? new_image() : frame.get();
        read(order[i], image);
        for (std::size_t p = 0; p < pixels; ++p) sum[p] += image[p];
        if (each_frame) refs.frames.push_back(Reference{image, source.Frame(order[i]).time, block});
      }
      float* mean = new_image();
      const double n = static_cast<double>(count);
      // Example: frames holding 100 and 101 at a pixel give a mean of 100.5.
      for (std::size_t p = 0; p < pixels; ++p) mean[p] = static_cast<float>(sum[p] / n);
      refs.blocks.push_back(Reference{mean, time_sum / n, block});
    }
  }
  if (flats_.blocks.empty()) Error("no flat frame.");
  for (const Reference& r : flats_.frames) frame_times_.push_back(r.time);
  // The zero dark at time 0 is the only block, so Held returns it for every t.
  if (darks_.blocks.empty()) {
    float* zero = new_image();
    std::fill(zero, zero + pixels, 0.0f);
    darks_.blocks.push_back(Reference{zero, 0.0, 0});
  }
}

ReferenceBlend References::Held(const Kind& kind, double t) const {
  const std::vector<Reference>& blocks = kind.blocks;
  // A NaN time also fails this test and takes the first block.
  if (!(t > blocks.front().time)) return ReferenceBlend{blocks.front().pixels, blocks.front().pixels, 0.0};
  if (!(t < blocks.back().time)) return ReferenceBlend{blocks.back().pixels, blocks.back().pixels, 0.0};
  // blocks[k].time < t < blocks[k + 1].time... or t at a block's time (weight 0).
  std::size_t k = static_cast<std::size_t>(
      std::upper_bound(blocks.begin(), blocks.end(), t, [](double x, const Reference& r) { return x < r.time; }) -
      blocks.begin() - 1);
  // Block times rise strictly, since blocks split only between frames of different times, so the
  // divisor is positive. Example: for times {0, 10, 20} and t = 15, upper_bound gives index 2, so
  // k = 1 and w = 0.5.
  const double w = (t - blocks[k].time) / (blocks[k + 1].time - blocks[k].time);
  return ReferenceBlend{blocks[k].pixels, blocks[k + 1].pixels, w};
}

ReferenceBlend References::DarkAt(double t) const { return Held(darks_, t); }

HiPicPair ChooseHiPicPair(std::span<const double> times, double t) {
  const int n = static_cast<int>(times.size());
  int k = n - 2;
  while (k > 0 && !(times[k] <= t)) --k;
  const double span = times[k + 1] - times[k];
  return HiPicPair{k, span != 0.0 ? (t - times[k]) / span : 0.0};
}

ReferenceBlend References::FlatAt(double t) const {
  if (rule_ == ReferenceTimeRule::kHeld) return Held(flats_, t);
  const std::vector<Reference>& frames = flats_.frames;
  if (frames.size() == 1) return ReferenceBlend{frames[0].pixels, frames[0].pixels, 0.0};
  const HiPicPair pair = ChooseHiPicPair(frame_times_, t);
  const Reference& a = frames[static_cast<std::size_t>(pair.k)];
  const Reference& b = frames[static_cast<std::size_t>(pair.k) + 1];
  // Extrapolating from two frames taken together is the held rule's case.
  if ((pair.w < 0.0 || pair.w > 1.0) && a.block == b.block) return Held(flats_, t);
  return ReferenceBlend{a.pixels, b.pixels, pair.w};
}
