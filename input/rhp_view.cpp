// View normalisation: view j becomes (V - D) / (I0(t) - D) per pixel, the I0
// reference interpolated linearly in time between the pair of I0 images around
// the view's time (extrapolated from the nearest pair outside their span).
//
// ReadHiPic reads the view's raw 16-bit pixels into the first half of the float
// block and widens them in place, walking backward so that every 16-bit pixel is
// consumed before its bytes are overwritten. The walk goes through memcpy on the
// same bytes, so no pointer of the wrong type ever exists. ReadHiPicRows does the
// same arithmetic for a band of rows, from its own scratch into the caller's rows.
#include <cstring>
#include <new>
#include <string>

#include "input/hipic_file.h"
#include "input/pixel_order.h"
#include "input/rhp_internal.h"

namespace rhp {

void ChooseI0Pair(const LogEntry* i0, int ni0, double t, int* k_out, double* w_out) {
  int k = ni0 - 2;
  while (k > 0 && !(i0[k].time <= t)) --k;
  const double span = i0[k + 1].time - i0[k].time;
  // Equal reference times (possible with one I0 image and large, equal log times)
  // give weight 0 rather than 0/0.
  *k_out = k;
  *w_out = span != 0.0 ? (t - i0[k].time) / span : 0.0;
}

namespace {

// Written without branches so that runs of pixels vectorise: the quotient is
// formed for every pixel and kept only where both differences are positive.
inline float NormalisePixel(std::uint16_t v, double D, double A, double B, double w) {
  const double R = A * (1.0 - w) + B * w - D;
  const double N = v - D;
  const float q = static_cast<float>(N / R);
  return ((R > 0) & (N > 0)) ? q : 0.0f;
}

struct Reference {
  const std::uint16_t* a;
  const std::uint16_t* b;
  double w;
};

// One run of pixels, from separate raw and output storage. The arithmetic per lane
// is the scalar arithmetic (no contraction into FMA is allowed anywhere in the
// build), so every instruction-set clone gives the same bits.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void NormaliseRun(const std::uint16_t* v, const std::uint16_t* dark, const std::uint16_t* a,
                  const std::uint16_t* b, double w, float* out, std::size_t count) {
  for (std::size_t c = 0; c < count; ++c) out[c] = NormalisePixel(v[c], dark[c], a[c], b[c], w);
}

Reference ReferenceOf(const HiPicScan& scan, const LogEntry& e) {
  int k = 0;
  double w = 0.0;
  // The I0 entries, ascending in time, follow the views in the sorted log.
  ChooseI0Pair(scan.log.data() + scan.nviews, scan.ni0, e.time, &k, &w);
  return Reference{scan.i0[k], scan.i0[k + 1], w};
}

}  // namespace

void NormaliseInPlace(unsigned char* bytes, std::size_t count, const std::uint16_t* dark,
                      const std::uint16_t* a, const std::uint16_t* b, double w) {
  for (std::size_t i = count; i-- > 0;) {
    std::uint16_t v16;
    std::memcpy(&v16, bytes + 2 * i, sizeof v16);
    const float out = NormalisePixel(v16, dark[i], a[i], b[i], w);
    std::memcpy(bytes + 4 * i, &out, sizeof out);
  }
}

}  // namespace rhp

using namespace rhp;

void ReadHiPic(HiPicScan* scan, int j) {
  if (j < 0 || j >= scan->nviews) Error("", std::to_string(j), "bad sequence number.");
  const LogEntry& e = scan->log[static_cast<std::size_t>(j)];
  const HiPicName& file = NameOf(*scan, e.seq);
  // The whole-view table is obtained by the first call: the programs read rows
  // (ReadHiPicRows) and never need it.
  if (!scan->trans) {
    try {
      scan->trans_table = RowTable<float>(static_cast<std::size_t>(scan->height), static_cast<std::size_t>(scan->width));
    } catch (const std::bad_alloc&) {
      Error("", scan->dir, "no memory for image data.");
    }
    scan->trans = scan->trans_table.rows();
  }
  unsigned char* bytes = reinterpret_cast<unsigned char*>(scan->trans_table.data());
  Read(scan->dir, file.name, file.clen, scan->width, scan->height, bytes);
  const Reference ref = ReferenceOf(*scan, e);
  const std::size_t count =
      static_cast<std::size_t>(scan->width) * static_cast<std::size_t>(scan->height);
  NormaliseInPlace(bytes, count, scan->dark.get(), ref.a, ref.b, ref.w);
}

bool ReadHiPicRows(const HiPicScan* scan, int j, int row_first, int row_count,
                   std::uint16_t* raw, float* out, std::size_t out_stride) {
  if (j < 0 || j >= scan->nviews) Error("", std::to_string(j), "bad sequence number.");
  const LogEntry& e = scan->log[static_cast<std::size_t>(j)];
  const HiPicName& file = NameOf(*scan, e.seq);
  if (!FetchRows(scan->dir, file.name, file.clen, scan->width, scan->height, row_first,
                 row_count, raw))
    return false;
  PixelsToHostOrder(raw, static_cast<std::size_t>(row_count) * static_cast<std::size_t>(scan->width));
  const Reference ref = ReferenceOf(*scan, e);
  const std::size_t width = static_cast<std::size_t>(scan->width);
  for (int r = 0; r < row_count; ++r) {
    const std::size_t at = (static_cast<std::size_t>(row_first) + r) * width;
    NormaliseRun(raw + static_cast<std::size_t>(r) * width, scan->dark.get() + at, ref.a + at,
                 ref.b + at, ref.w, out + static_cast<std::size_t>(r) * out_stride, width);
  }
  return true;
}

void HiPicReference(const HiPicScan* scan, int j, const std::uint16_t** a, const std::uint16_t** b, double* w) {
  const Reference ref = ReferenceOf(*scan, scan->log[static_cast<std::size_t>(j)]);
  *a = ref.a;
  *b = ref.b;
  *w = ref.w;
}

void ReportViewError(const HiPicScan* scan, int j) {
  Error(scan->dir, NameOf(*scan, scan->log[static_cast<std::size_t>(j)].seq).name,
        "data read error.");
}
