// A view source: the one way the rest of the system sees a scan, whatever its format.
//
// A source serves counts, as the detector recorded them: the views (the sample in
// the beam) and the reference frames (darks: no beam; flats: beam, no sample), each
// with the time it was taken. It does no arithmetic on them. What is common to every
// format is done once above it: the references are built from the frames (blocks of
// frames taken together averaged, interpolated in time between blocks, input/
// references.h), each view is normalised against them and turned into -ln rows
// (store/read_rows.h), and the angles are checked and turned into a start and a step
// (settings/view_angles.h).
//
// A new format is one class deriving from ViewSource in input/, and one line in
// OpenScan (input/open_scan.h) that recognises it by its content.
//
// Threads: a source is filled when it is opened, on one thread; after that every
// const member may be called from several threads at once (the reading threads each
// bring their own scratch).
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>

// One reference frame of a scan.
enum class FrameKind { kDark, kFlat };
struct FrameInfo {
  FrameKind kind = FrameKind::kFlat;
  double time = 0;  // on the clock of the views' times
};

// How a view's reference is found from the references around its time.
enum class ReferenceTimeRule {
  // Blocks of frames taken together are averaged; a view between two blocks takes
  // the line between them at its time; a view before the first block or after the
  // last takes that block as it is (held, never extrapolated).
  kHeld,
  // The HiPic acquisition's interpolation: each flat frame on its own, the pair of
  // frames around the view's time chosen as its log specifies and extrapolated
  // linearly outside their span; but where that pair was taken together, the held
  // rule above (input/references.h says exactly when).
  kHiPicPairs,
};

class ViewSource {
 public:
  virtual ~ViewSource() = default;

  virtual int Width() const = 0;   // pixels per row, >= 1
  virtual int Height() const = 0;  // rows per image, >= 0
  // Views, in the order they are reconstructed (view j of every sinogram): by angle
  // where the format records one, else as the format orders them.
  virtual int Views() const = 0;
  // When view v (0 <= v < Views()) was taken, on the clock of the frames' times. A
  // format that records no times numbers what it knows of the order instead: views
  // 0, 1, 2, ... and frames taken before them at -1, after them at Views() (frames of
  // equal times are one block, input/references.h).
  virtual double ViewTime(int v) const = 0;
  // The angles the scan itself recorded, in degrees, one per view in view order;
  // empty when it records none (then the views are taken as equally spaced over a
  // half turn, or a full turn, unless QUELMO_ANGLES states them).
  virtual std::span<const double> RecordedAngles() const = 0;

  // The count at which the detector saturates: a count at or above it is not a
  // measurement (the pixel repair of QUELMO_RINGS fills such pixels). None (+inf)
  // unless the format knows it.
  virtual double SaturatedCount() const { return std::numeric_limits<double>::infinity(); }

  // Reference frames, in any order (the references sort them by time).
  virtual int Frames() const = 0;
  virtual FrameInfo Frame(int f) const = 0;  // 0 <= f < Frames()
  virtual ReferenceTimeRule TimeRule() const { return ReferenceTimeRule::kHeld; }

  // Bytes of scratch a reading thread hands to the reads below for each row it reads
  // at once (a reader reading n rows brings n times this); 0 when the source needs
  // none. The memory plan counts it.
  virtual std::size_t ScratchBytesPerRow() const = 0;

  // Rows row_first .. row_first + row_count - 1 (within 0 .. Height() - 1) of view v
  // as counts, exactly as recorded (16-bit counts become the same whole numbers):
  // row row_first + r at out + r * out_stride floats (out_stride >= Width()).
  // scratch holds at least row_count * ScratchBytesPerRow() bytes. Returns true; or
  // false, with *failure set to the one line the run ends with (which names the
  // file), when the view cannot be read. Never ends the run itself.
  virtual bool ReadViewRows(int v, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                            std::size_t out_stride, std::string* failure) const = 0;
  // The same for reference frame f.
  virtual bool ReadFrameRows(int f, int row_first, int row_count, std::span<std::byte> scratch, float* out,
                             std::size_t out_stride, std::string* failure) const = 0;
};
