// Exhaustive checks of the project's own -ln, sine and cosine against the C
// library's, on the values the programs use (run on demand: minutes, not a test).
//
//   log        every positive finite float v: MinusLnFloat(v) against
//              float(-log(double(v))), the normalisation's former value; also how
//              often the double evaluation leaves the rounding to the
//              double-double one, and whether that one ever stays undecided; and
//              every instruction set's row form on every one of them against
//              MinusLnFloat, bit for bit.
//   twiddles   every entry k of the twiddle table for transform lengths L = 2 ..
//              2^21: cos and sin of k * (pi/L) against std::cos and std::sin.
//   angles     every view v of every view count M = 1 .. 10^5 (--max-views), for a
//              table of start angles (--ra0): Fixed18 of sin and cos of
//              v * (pi/M) + t0, as the engine forms them, against the same from
//              std::sin and std::cos. Only values within 2^-38 of a Fixed18
//              rounding boundary can differ (the library is within an ulp), so the
//              project's function runs there alone.
//   sizes      transform half-lengths: 2^ceil(log(n)/ln2) with std::log against the
//              smallest power of two not below n, n = 1 .. 2^24.
//
// Every input where the library's value differs is listed (--list FILE, else the
// first few per check on stdout) with both values and, when built with MPFR, the
// correctly rounded value, which says which side is right. Exit status 1 when the
// project's value ever differs from MPFR's or a rounding stays undecided.
//
//   fidelity_check [--only log|twiddles|angles|sizes] [--threads T]
//                  [--max-views M] [--max-log2 B] [--ra0 A,B,...] [--list FILE]
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef QUELMO_HAVE_MPFR
#include <mpfr.h>
#endif

#include "common/minus_log.h"
#include "engine/correct_sincos.h"
#include "engine/kernels.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Options {
  std::string only;
  int threads = 1;
  int max_views = 100000;
  int max_log2 = 21;
  std::vector<double> ra0 = {0.0, 90.0, -30.0, 12.345, 359.9, 100000.0};
  std::string list;
};

// Shared report: counts per check and the listed inputs.
struct Report {
  std::mutex lock;
  FILE* list = nullptr;
  long shown = 0;
  bool failed = false;
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    if (list != nullptr) {
      std::fputs(text.c_str(), list);
    } else if (shown++ < 40) {
      std::fputs(text.c_str(), stdout);
    }
  }
};

std::string Hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

#ifdef QUELMO_HAVE_MPFR
double MpfrLog(double x) {
  mpfr_t a;
  mpfr_init2(a, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_log(a, a, MPFR_RNDN);
  const double r = mpfr_get_d(a, MPFR_RNDN);
  mpfr_clear(a);
  return r;
}
SinCos MpfrSinCos(double x) {
  mpfr_t a, s, c;
  mpfr_inits2(53, a, s, c, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_sin_cos(s, c, a, MPFR_RNDN);
  const SinCos r{mpfr_get_d(s, MPFR_RNDN), mpfr_get_d(c, MPFR_RNDN)};
  mpfr_clears(a, s, c, static_cast<mpfr_ptr>(nullptr));
  return r;
}
#endif

// Runs body(first, step) on T threads, first = 0 .. T-1.
template <class Body>
void OnThreads(int threads, Body body) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(body, t, threads);
  body(0, threads);
  for (std::thread& t : pool) t.join();
}

// The distinct row forms of -ln in this processor's kernel tables.
std::vector<MinusLnRowFn> RowForms() {
  std::vector<MinusLnRowFn> forms;
  for (const Isa isa : AvailableIsas())
    if (std::find(forms.begin(), forms.end(), KernelsFor(isa).minusLnRow) == forms.end())
      forms.push_back(KernelsFor(isa).minusLnRow);
  return forms;
}

void CheckLog(const Options& o, Report& report) {
  struct Counts {
    long differ = 0, fast_undecided = 0, accurate_undecided = 0, wrong = 0, row_differ = 0;
  };
  std::vector<Counts> counts(static_cast<std::size_t>(o.threads));
  const std::vector<MinusLnRowFn> row_forms = RowForms();
  OnThreads(o.threads, [&](int first, int step) {
    Counts& n = counts[static_cast<std::size_t>(first)];
    for (std::uint32_t bits = 1 + static_cast<std::uint32_t>(first); bits < 0x7f800000u;
         bits += static_cast<std::uint32_t>(step)) {
      const float v = std::bit_cast<float>(bits);
      float path;
      if (!minus_log_detail::MinusLnFast(v, &path)) {
        ++n.fast_undecided;
        if (!minus_log_detail::MinusLnAccurate(v, &path)) {
          ++n.accurate_undecided;
          report.Line("log undecided " + Hex(v) + "\n");
        }
      }
      const float ours = MinusLnFloat(v);
      if (path != ours) ++n.wrong;  // the entry point takes the paths' value (or -0 at 1)
      const float libm = static_cast<float>(-std::log(static_cast<double>(v)));
      if (std::bit_cast<std::uint32_t>(ours) == std::bit_cast<std::uint32_t>(libm)) continue;
      ++n.differ;
      std::string line = "log v=" + Hex(v) + " ours=" + Hex(ours) + " libm=" + Hex(libm);
#ifdef QUELMO_HAVE_MPFR
      const float cr = static_cast<float>(-MpfrLog(static_cast<double>(v)));
      line += " mpfr=" + Hex(cr);
      if (cr != ours) ++n.wrong;
#endif
      report.Line(line + "\n");
    }
    // The row form, in blocks of consecutive values, against the entry point.
    constexpr std::uint32_t kBlock = 4099;  // not a multiple of the row's lanes
    std::vector<float> row(kBlock);
    for (std::uint64_t start = 1 + std::uint64_t{kBlock} * static_cast<std::uint64_t>(first);
         start < 0x7f800000u; start += std::uint64_t{kBlock} * static_cast<std::uint64_t>(step)) {
      const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, 0x7f800000u - start));
      for (const MinusLnRowFn row_form : row_forms) {
        for (std::uint32_t i = 0; i < count; ++i) row[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
        row_form(row.data(), count);
        for (std::uint32_t i = 0; i < count; ++i) {
          const float v = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
          if (std::bit_cast<std::uint32_t>(row[i]) != std::bit_cast<std::uint32_t>(MinusLnFloat(v))) {
            ++n.row_differ;
            report.Line("log row v=" + Hex(v) + " row=" + Hex(row[i]) + "\n");
          }
        }
      }
    }
  });
  Counts all;
  for (const Counts& n : counts) {
    all.differ += n.differ;
    all.fast_undecided += n.fast_undecided;
    all.accurate_undecided += n.accurate_undecided;
    all.wrong += n.wrong;
    all.row_differ += n.row_differ;
  }
  std::printf("log: %u positive floats, %ld differ from the library, %ld left to the "
              "double-double evaluation, %ld undecided there, %ld wrong, %ld where a row form "
              "differs\n",
              0x7f800000u - 1, all.differ, all.fast_undecided, all.accurate_undecided, all.wrong,
              all.row_differ);
  if (all.accurate_undecided != 0 || all.wrong != 0 || all.row_differ != 0) report.failed = true;
}

// One angle against the library: counts a difference per function, lists it.
struct TrigCounts {
  long values = 0, sin_differ = 0, cos_differ = 0, undecided = 0, wrong = 0;
  void Add(const TrigCounts& o) {
    values += o.values;
    sin_differ += o.sin_differ;
    cos_differ += o.cos_differ;
    undecided += o.undecided;
    wrong += o.wrong;
  }
};

void CheckTwiddles(const Options& o, Report& report) {
  std::vector<TrigCounts> counts(static_cast<std::size_t>(o.threads));
  OnThreads(o.threads, [&](int first, int step) {
    TrigCounts& n = counts[static_cast<std::size_t>(first)];
    for (int b = 1; b <= o.max_log2; ++b) {
      const int l = 1 << b;
      const double w = kPi / l;  // as the engine forms it
      for (int k = first; k < l; k += step) {
        const double x = k * w;
        SinCos ours;
        ++n.values;
        if (!sincos_detail::CorrectSinCosDecided(x, &ours)) {
          ++n.undecided;
          report.Line("twiddle undecided L=" + std::to_string(l) + " k=" + std::to_string(k) + "\n");
        }
        const double ls = std::sin(x), lc = std::cos(x);
        const bool ds = std::bit_cast<std::uint64_t>(ls) != std::bit_cast<std::uint64_t>(ours.sin);
        const bool dc = std::bit_cast<std::uint64_t>(lc) != std::bit_cast<std::uint64_t>(ours.cos);
        if (!ds && !dc) continue;
        n.sin_differ += ds;
        n.cos_differ += dc;
        std::string line = "twiddle L=" + std::to_string(l) + " k=" + std::to_string(k) + " x=" + Hex(x);
        if (ds) line += " sin ours=" + Hex(ours.sin) + " libm=" + Hex(ls);
        if (dc) line += " cos ours=" + Hex(ours.cos) + " libm=" + Hex(lc);
#ifdef QUELMO_HAVE_MPFR
        const SinCos cr = MpfrSinCos(x);
        line += " mpfr=" + Hex(cr.sin) + "," + Hex(cr.cos);
        if (cr.sin != ours.sin || cr.cos != ours.cos) ++n.wrong;
#endif
        report.Line(line + "\n");
      }
    }
  });
  TrigCounts all;
  for (const TrigCounts& n : counts) all.Add(n);
  std::printf("twiddles: L = 2 .. 2^%d, %ld entries, library differs in sin %ld, cos %ld; "
              "%ld undecided, %ld wrong\n",
              o.max_log2, all.values, all.sin_differ, all.cos_differ, all.undecided, all.wrong);
  if (all.undecided != 0 || all.wrong != 0) report.failed = true;
}

// The engine's fixed-point form of a sine or cosine: floor(2^18 y + 0.5).
std::int32_t Fixed18(double y) { return static_cast<std::int32_t>(std::floor(y * 262144.0 + 0.5)); }

// True when y lies within 2^-38 of a value where Fixed18 steps.
bool NearFixed18Step(double y) {
  const double u = y * 262144.0 + 0.5;
  return std::fabs(u - std::nearbyint(u)) < 0x1p-20;
}

void CheckAngles(const Options& o, Report& report) {
  for (const double ra0 : o.ra0) {
    const double t0 = (ra0 * kPi) / 180;  // as the driver forms it
    std::vector<TrigCounts> counts(static_cast<std::size_t>(o.threads));
    std::vector<long> near(static_cast<std::size_t>(o.threads), 0);
    OnThreads(o.threads, [&](int first, int step) {
      TrigCounts& n = counts[static_cast<std::size_t>(first)];
      for (int m = 1 + first; m <= o.max_views; m += step) {
        const double dt = kPi / static_cast<double>(m);
        for (int v = 0; v < m; ++v) {
          const double theta = static_cast<double>(v) * dt + t0;
          const double ls = std::sin(theta), lc = std::cos(theta);
          ++n.values;
          if (!NearFixed18Step(ls) && !NearFixed18Step(lc)) continue;
          ++near[static_cast<std::size_t>(first)];
          SinCos ours;
          if (!sincos_detail::CorrectSinCosDecided(theta, &ours)) {
            ++n.undecided;
            report.Line("angle undecided M=" + std::to_string(m) + " v=" + std::to_string(v) + "\n");
          }
          const bool ds = Fixed18(ls) != Fixed18(ours.sin);
          const bool dc = Fixed18(lc) != Fixed18(ours.cos);
          if (!ds && !dc) continue;
          n.sin_differ += ds;
          n.cos_differ += dc;
          std::string line = "angle ra0=" + Hex(ra0) + " M=" + std::to_string(m) + " v=" + std::to_string(v) +
                             " theta=" + Hex(theta);
          if (ds) line += " sin ours=" + Hex(ours.sin) + " libm=" + Hex(ls);
          if (dc) line += " cos ours=" + Hex(ours.cos) + " libm=" + Hex(lc);
#ifdef QUELMO_HAVE_MPFR
          const SinCos cr = MpfrSinCos(theta);
          line += " mpfr=" + Hex(cr.sin) + "," + Hex(cr.cos);
          if (Fixed18(cr.sin) != Fixed18(ours.sin) || Fixed18(cr.cos) != Fixed18(ours.cos)) ++n.wrong;
#endif
          report.Line(line + "\n");
        }
      }
    });
    TrigCounts all;
    long all_near = 0;
    for (const TrigCounts& n : counts) all.Add(n);
    for (long n : near) all_near += n;
    std::printf("angles: RA0 = %.17g, M = 1 .. %d, %ld angles, %ld near a step, Fixed18 of the "
                "library differs in sin %ld, cos %ld; %ld undecided, %ld wrong\n",
                ra0, o.max_views, all.values, all_near, all.sin_differ, all.cos_differ, all.undecided,
                all.wrong);
    std::fflush(stdout);
    if (all.undecided != 0 || all.wrong != 0) report.failed = true;
  }
}

void CheckSizes(Report& report) {
  long differ = 0;
  for (int n = 1; n <= (1 << 24); ++n) {
    const int libm = static_cast<int>(std::ldexp(1.0, static_cast<int>(std::ceil(std::log(n) / 0.6931471805599453))));
    int lh = 1;
    while (lh < n) lh *= 2;
    if (libm != lh) {
      ++differ;
      report.Line("size n=" + std::to_string(n) + " libm=" + std::to_string(libm) + " ours=" + std::to_string(lh) + "\n");
    }
  }
  std::printf("sizes: n = 1 .. 2^24, the library's rule differs in %ld\n", differ);
}

[[noreturn]] void Usage() {
  std::fputs("usage : fidelity_check [--only log|twiddles|angles|sizes] [--threads T] [--max-views M] "
             "[--max-log2 B] [--ra0 A,B,...] [--list FILE]\n",
             stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (a == "--only") {
      o.only = value;
    } else if (a == "--threads") {
      o.threads = std::atoi(value);
    } else if (a == "--max-views") {
      o.max_views = std::atoi(value);
    } else if (a == "--max-log2") {
      o.max_log2 = std::atoi(value);
    } else if (a == "--ra0") {
      o.ra0.clear();
      for (const char* p = value; *p != '\0';) {
        char* end;
        o.ra0.push_back(std::strtod(p, &end));
        if (end == p) Usage();
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a == "--list") {
      o.list = value;
    } else {
      Usage();
    }
  }
  if (o.threads < 1 || o.threads > 64 || o.max_views < 1 || o.max_log2 < 1 || o.max_log2 > 26) Usage();
  Report report;
  if (!o.list.empty() && (report.list = std::fopen(o.list.c_str(), "w")) == nullptr) {
    std::fprintf(stderr, "%s : file not open.\n", o.list.c_str());
    return 1;
  }
#ifdef QUELMO_HAVE_MPFR
  std::puts("oracle: MPFR (correctly rounded), consulted wherever the library differs");
#else
  std::puts("oracle: none (built without MPFR): differences are listed, not arbitrated");
#endif
  std::fflush(stdout);
  if (o.only.empty() || o.only == "sizes") CheckSizes(report);
  if (o.only.empty() || o.only == "twiddles") CheckTwiddles(o, report);
  if (o.only.empty() || o.only == "log") CheckLog(o, report);
  if (o.only.empty() || o.only == "angles") CheckAngles(o, report);
  if (report.list != nullptr && std::fclose(report.list) != 0) return 1;
  return report.failed ? 1 : 0;
}
