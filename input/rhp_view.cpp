// View normalisation: view j becomes (V - D) / (I0(t) - D) per pixel, the I0
// reference interpolated linearly in time between the pair of I0 images around
// the view's time (extrapolated from the nearest pair outside their span).
//
// The view's raw 16-bit pixels are read into the first half of the float block
// and widened in place, walking backward so that every 16-bit pixel is consumed
// before its bytes are overwritten. The walk goes through memcpy on the same
// bytes, so no pointer of the wrong type ever exists.
#include <cstring>
#include <string>

#include "input/hipic_file.h"
#include "input/rhp_internal.h"

namespace rhp {

// Index k of the I0 pair (k, k + 1) for a view at time t, and the weight of k + 1.
// i0: the I0 entries of the log, ascending time.
void ChooseI0Pair(const LogEntry* i0, int ni0, double t, int* k_out, double* w_out) {
  int k = ni0 - 2;
  while (k > 0 && !(i0[k].time <= t)) --k;
  const double span = i0[k + 1].time - i0[k].time;
  // Equal reference times (possible with one I0 image and large, equal log times)
  // give weight 0 rather than 0/0.
  *k_out = k;
  *w_out = span != 0.0 ? (t - i0[k].time) / span : 0.0;
}

void NormaliseInPlace(unsigned char* bytes, std::size_t count, const std::uint16_t* dark,
                      const std::uint16_t* a, const std::uint16_t* b, double w) {
  for (std::size_t i = count; i-- > 0;) {
    std::uint16_t v16;
    std::memcpy(&v16, bytes + 2 * i, sizeof v16);
    const double D = dark[i];
    const double R = a[i] * (1.0 - w) + b[i] * w - D;
    float out = 0.0f;
    if (R > 0) {
      const double N = v16 - D;
      if (N > 0) out = static_cast<float>(N / R);
    }
    std::memcpy(bytes + 4 * i, &out, sizeof out);
  }
}

}  // namespace rhp

using namespace rhp;

void ReadHiPic(HiPicScan* scan, int j) {
  if (j < 0 || j >= scan->nviews) Error("", std::to_string(j), "bad sequence number.");
  const LogEntry& e = scan->log[static_cast<std::size_t>(j)];
  const HiPicName& file = NameOf(*scan, e.seq);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(scan->trans_table.data());
  Read(scan->dir, file.name, file.clen, scan->width, scan->height, bytes);

  int k = 0;
  double w = 0.0;
  ChooseI0Pair(scan->log.data() + scan->nviews, scan->ni0, e.time, &k, &w);
  const std::size_t count =
      static_cast<std::size_t>(scan->width) * static_cast<std::size_t>(scan->height);
  NormaliseInPlace(bytes, count, scan->dark.get(), scan->i0[k], scan->i0[k + 1], w);
}
