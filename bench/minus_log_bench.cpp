// -ln of transmissions: the project's correctly rounded MinusLnFloat against the C
// library's log rounded the same way, and the row form of each instruction set's
// table, over the same values (median of 5 passes).
//
//   minus_log_bench [COUNT]      default 2^24 values in (0, 1.5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/minus_log.h"
#include "engine/kernels.h"

namespace {

template <class F>
double NanosecondsPerValue(const std::vector<float>& in, std::vector<float>& out, F f) {
  std::vector<double> runs;
  for (int r = 0; r < 5; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = f(in[i]);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    runs.push_back(took.count() / static_cast<double>(in.size()));
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : (1L << 24);
  if (count < 1) {
    std::fputs("usage : minus_log_bench [COUNT]\n", stderr);
    return 1;
  }
  std::mt19937 rng(15);
  std::uniform_real_distribution<float> transmission(1e-4f, 1.5f);
  std::vector<float> in(static_cast<std::size_t>(count)), ours(in.size()), libm(in.size());
  for (float& v : in) v = transmission(rng);
  const double t_ours = NanosecondsPerValue(in, ours, [](float v) { return MinusLnFloat(v); });
  const double t_libm = NanosecondsPerValue(
      in, libm, [](float v) { return static_cast<float>(-std::log(static_cast<double>(v))); });
  const long same = static_cast<long>(std::equal(ours.begin(), ours.end(), libm.begin()));
  std::printf("%ld values: MinusLnFloat %.2f ns/value, float(-log(double)) %.2f ns/value, %s\n", count, t_ours,
              t_libm, same ? "identical" : "DIFFERENT");
  // The row forms, as the normalisation calls them: rows of 2048 values, in place.
  for (const Isa isa : AvailableIsas()) {
    std::vector<double> runs;
    std::vector<float> row(in.size());
    for (int r = 0; r < 5; ++r) {
      row = in;
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < row.size(); at += 2048)
        KernelsFor(isa).minusLnRow(row.data() + at, std::min<std::size_t>(2048, row.size() - at));
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      runs.push_back(took.count() / static_cast<double>(in.size()));
    }
    std::sort(runs.begin(), runs.end());
    std::printf("  row form, %s table: %.2f ns/value, %s\n", IsaName(isa), runs[2],
                std::equal(ours.begin(), ours.end(), row.begin()) ? "identical" : "DIFFERENT");
  }
  return 0;
}
