// The Python module `quelmo`: the programs' scan, sinograms, engine and centre
// finder for numpy arrays. Every call runs the same code the programs run, with
// the settings the programs read from the environment taken from keyword
// arguments instead; the module itself reads no variable.
//
// Failures: the code below the module ends the process on a failure (common/error.h).
// Each entry point runs that code under a FailuresThrown scope on its own thread,
// so the failure comes back as its one line and is raised as quelmo.Error. The
// module's own checks of shapes, types and values raise TypeError / ValueError
// before anything runs.
//
// pybind11 needs Python's own headers (Python.h), which live in a folder of
// their own (/usr/include/python3.X) that CMake adds for this target alone
// (python/CMakeLists.txt). A compile without that folder, as a syntax check of
// every source with the project's include path, sees the project's headers and an
// otherwise empty unit instead of a missing file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "centre/centre_args.h"
#include "centre/centre_search.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "driver/run_params.h"
#include "engine/cbp.h"
#include "engine/engine.h"
#include "engine/kernels.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "settings/core_count.h"
#include "settings/view_angles.h"
#include "store/projection_store.h"
#include "store/ring_removal.h"
#include "store/ring_step.h"
#include "store/row_window.h"

#if __has_include(<Python.h>)
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style>;

// quelmo.Error: created once when the module is imported; the module holds it.
PyObject* errorType = nullptr;

[[noreturn]] void BadValue(const std::string& text) { throw py::value_error(text); }

// Runs one of the programs' own checks (of their words or settings) with failures
// thrown: its one line, the programs' message, becomes a ValueError.
template <class F>
auto Checked(F&& check) {
  try {
    FailuresThrown scope;
    return check();
  } catch (const FailureThrown& failure) {
    BadValue(failure.line);
  }
}

// A number as a word of the command line that reads back to the same double.
std::string WordOf(double value) {
  char word[40];
  std::snprintf(word, sizeof word, "%.17g", value);
  return word;
}

// Runs f with failures thrown on this thread (common/error.h) and the GIL
// released: the work touches no Python object.
template <class F>
auto Unlocked(F&& f) {
  py::gil_scoped_release release;
  FailuresThrown scope;
  return f();
}

// ---- the sinogram steps a reconstruction may ask for ----------------------------
//
// `turn` and `rings` name steps between the sinogram and the engine. Each is parsed
// into its value here: the turn chooses the plan (MakeEngine), the ring removal is
// the programs' own step on the engine's table (store/ring_step.h).
// As QUELMO_TURN: "half" or "full" (engine/full_turn.h).
Turn ParseTurnArgument(const std::string& turn) {
  if (turn == "half") return Turn::kHalf;
  if (turn == "full") return Turn::kFull;
  BadValue("turn must be \"half\" or \"full\" (views over a half or a full turn), not \"" + turn + "\"");
}

// As QUELMO_RINGS: "off", "sort", "sort:W" or "all".
RingRemoval ParseRings(const std::string& rings) {
  const std::optional<RingRemoval> mode = ParseRingsMode(rings.c_str());
  if (!mode || rings.find('\0') != std::string::npos)
    BadValue("bad QUELMO_RINGS: rings must be \"off\", \"sort\", \"sort:W\" (W odd, 3 to 201) or \"all\", not \"" +
             rings + "\"");
  return *mode;
}

// The ring removal step on the table the engine reads (m rows of n floats), as a
// slot of quelmo takes it after its gather.
void RemoveRingsStep(const RingRemoval& rings, float* const* P, int m, int n) {
  RingStep step(rings, n, m);
  step.Apply(P);
}

// ---- checks of the arguments -------------------------------------------------------

// A (views, channels) float32 array; its shape after the checks.
struct SinogramShape {
  int m = 0, n = 0;
};

SinogramShape CheckSinogram(const py::handle& sinogram) {
  if (!py::isinstance<py::array>(sinogram))
    throw py::type_error("sinogram must be a numpy array of float32, not " +
                         std::string(py::str(py::type::of(sinogram))));
  const py::array a = py::reinterpret_borrow<py::array>(sinogram);
  if (!a.dtype().is(py::dtype::of<float>()))
    throw py::type_error("sinogram must be float32, not " + std::string(py::str(a.dtype())));
  if (a.ndim() != 2)
    BadValue("sinogram must have two dimensions (views, channels), not " + std::to_string(a.ndim()));
  const py::ssize_t m = a.shape(0), n = a.shape(1);
  if (m < 2) BadValue("too few views: the sinogram needs at least 2 rows (views)");
  if (n < 2) BadValue("the sinogram needs at least 2 channels");
  if (m > (1 << 28) || n > (1 << 28)) BadValue("the sinogram is too large for the engine");
  return SinogramShape{static_cast<int>(m), static_cast<int>(n)};
}

// CBP_THREADS: the view shares, which the slice's bits depend on; checked as the
// programs check the variable.
int CheckShares(long threads, int m) {
  return Checked([&] { return CheckThreadCount(std::to_string(threads).c_str(), m); });
}

// QUELMO_CORES: the processors used; None for all this process may use, as the
// programs count them when the variable is unset.
int CheckCores(const py::object& cores) {
  if (cores.is_none()) return CheckCoreCount(nullptr);
  if (!py::isinstance<py::int_>(cores) || py::isinstance<py::bool_>(cores))
    throw py::type_error("cores must be a whole number or None");
  const std::string text = py::str(cores);
  return Checked([&] { return CheckCoreCount(text.c_str()); });
}

// Copies a checked sinogram into the engine's table, row by row (any strides).
void CopySinogram(const py::array& sinogram, float* const* P, int m, int n) {
  const auto s = sinogram.unchecked<float, 2>();
  if (sinogram.strides(1) == static_cast<py::ssize_t>(sizeof(float))) {
    for (int j = 0; j < m; ++j) std::memcpy(P[j], s.data(j, 0), static_cast<std::size_t>(n) * sizeof(float));
  } else {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < n; ++i) P[j][i] = s(j, i);
  }
}

// ---- the engine, kept between calls ------------------------------------------------

// A plan, its workspace, a centre and a runner: what one slice of one shape needs.
struct Engine {
  int n = 0, m = 0, k = 0, threads = 0;
  double dr = 0;
  Turn turn = Turn::kHalf;
  double rc = 0;  // a full turn's plan is laid out for its centre
  std::unique_ptr<ShareRunner> runner;
  std::unique_ptr<Plan> plan;
  std::unique_ptr<Centre> centre;
  std::unique_ptr<Workspace> ws;

  bool Fits(int n_, int m_, int k_, int threads_, double dr_, Turn turn_, double rc_) const {
    return n == n_ && m == m_ && k == k_ && threads == threads_ && dr == dr_ && turn == turn_ &&
           (turn == Turn::kHalf || rc == rc_);
  }
};

// The engine of the last reconstruction, taken by a call and given back when it
// ends: calls of the same shape reuse its plan and workspace; calls at the same
// time (the GIL released) each have their own.
class EngineCache {
 public:
  std::unique_ptr<Engine> Take(int n, int m, int k, int threads, double dr, Turn turn, double rc) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ && kept_->Fits(n, m, k, threads, dr, turn, rc)) return std::move(kept_);
    return nullptr;
  }
  void GiveBack(std::unique_ptr<Engine> engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = std::move(engine);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Engine> kept_;
};

EngineCache& Cache() {
  static EngineCache cache;
  return cache;
}

// A new engine; a failure to obtain memory is std::bad_alloc (MemoryError).
// A full turn's plan is the virtual row of W channels about rc (its slice W x W).
std::unique_ptr<Engine> MakeEngine(int n, int m, int k, int threads, double dr, double t0, Turn turn = Turn::kHalf,
                                   double rc = 0) {
  auto e = std::make_unique<Engine>();
  e->n = n;
  e->m = m;
  e->k = k;
  e->threads = threads;
  e->dr = dr;
  e->turn = turn;
  e->rc = rc;
  e->runner = ShareRunner::Make(threads);
  e->plan = turn == Turn::kFull ? MakeFullTurnPlan(n, rc, m, k, dr, t0, DefaultKernels())
                                : MakePlan(n, m, k, dr, t0, DefaultKernels());
  if (!e->runner || !e->plan) throw std::bad_alloc();
  e->centre = MakeCentre(*e->plan, 0.0);
  e->ws = MakeWorkspace(*e->plan);
  if (!e->centre || !e->ws) throw std::bad_alloc();
  return e;
}

// The plan's arguments, checked as quelmo checks its words Dr RC RA0 for a row of
// n channels and m views: the detector interval, the centre and the angle of view
// 0 (view j at RA0 + j 180 / M degrees; a full turn: 360 / M, the plan's step).
struct PlanArguments {
  double dr, rc, t0;
};
PlanArguments CheckPlanArguments(double dr, double rc, double ra0, int n, int m) {
  const std::string words[3] = {WordOf(dr), WordOf(rc), WordOf(ra0)};
  const char* argv[] = {"quelmo", "", words[0].c_str(), words[1].c_str(), words[2].c_str(), "."};
  const RunParams p = Checked([&] { return CheckRunParameters(6, argv, n, 1, m); });
  return PlanArguments{p.Dr, p.RC, p.t0};
}

FloatArray Reconstruct(const py::object& sinogram, double rc, double dr, double ra0, long threads,
                       const py::object& cores, const std::string& turn, const std::string& rings) {
  const SinogramShape shape = CheckSinogram(sinogram);
  const int m = shape.m, n = shape.n;
  const Turn t = ParseTurnArgument(turn);
  const RingRemoval r = ParseRings(rings);
  const PlanArguments args = CheckPlanArguments(dr, rc, ra0, n, m);
  const int k = CheckShares(threads, m);
  const int runners = std::max(1, std::min(k, CheckCores(cores)));
  const py::array input = py::reinterpret_borrow<py::array>(sinogram);

  std::unique_ptr<Engine> engine = Cache().Take(n, m, k, runners, args.dr, t, rc);
  if (!engine) {
    engine = Unlocked([&] { return MakeEngine(n, m, k, runners, args.dr, args.t0, t, rc); });
  }
  // W x W: the row's width, or a full turn's virtual row.
  const int w = engine->plan->N;
  FloatArray slice({static_cast<py::ssize_t>(w), static_cast<py::ssize_t>(w)});
  float* out = slice.mutable_data();
  // The caller's array is read while the GIL is held: another thread may not
  // resize it meanwhile.
  CopySinogram(input, engine->ws->P.rows(), m, n);
  Unlocked([&] {
    if (engine->plan->t0 != args.t0) SetStartAngle(engine->plan.get(), args.t0);
    SetCentre(*engine->plan, -rc, engine->centre.get());
    RemoveRingsStep(r, engine->ws->P.rows(), m, n);
    float** F = ReconstructSlice(*engine->plan, *engine->centre, *engine->ws, *engine->runner);
    for (int i = 0; i < w; ++i)
      std::memcpy(out + static_cast<std::size_t>(i) * w, F[i], static_cast<std::size_t>(w) * sizeof(float));
    return 0;
  });
  Cache().GiveBack(std::move(engine));
  return slice;
}

// The sinogram as QUELMO_RINGS leaves it: a new array.
FloatArray RemoveRingsFrom(const py::object& sinogram, const std::string& mode) {
  const SinogramShape shape = CheckSinogram(sinogram);
  const RingRemoval rings = ParseRings(mode);
  FloatArray out({static_cast<py::ssize_t>(shape.m), static_cast<py::ssize_t>(shape.n)});
  float* data = out.mutable_data();
  std::vector<float*> P(static_cast<std::size_t>(shape.m));
  for (int j = 0; j < shape.m; ++j) P[j] = data + static_cast<std::size_t>(j) * shape.n;
  CopySinogram(py::reinterpret_borrow<py::array>(sinogram), P.data(), shape.m, shape.n);
  Unlocked([&] {
    RemoveRingsStep(rings, P.data(), shape.m, shape.n);
    return 0;
  });
  return out;
}

// For the benchmark: the wall seconds of the engine's slice alone (ReconstructSlice
// on the kept engine, the sinogram already in its table), as reconstruct would run it.
double EngineSeconds(const py::object& sinogram, double rc, long threads) {
  const SinogramShape shape = CheckSinogram(sinogram);
  CheckPlanArguments(1.0, rc, 0.0, shape.n, shape.m);
  const int k = CheckShares(threads, shape.m);
  const int runners = std::max(1, std::min(k, CheckCoreCount(nullptr)));
  std::unique_ptr<Engine> engine = Cache().Take(shape.n, shape.m, k, runners, 1.0, Turn::kHalf, 0.0);
  if (!engine) engine = Unlocked([&] { return MakeEngine(shape.n, shape.m, k, runners, 1.0, 0.0); });
  CopySinogram(py::reinterpret_borrow<py::array>(sinogram), engine->ws->P.rows(), shape.m, shape.n);
  const double seconds = Unlocked([&] {
    if (engine->plan->t0 != 0.0) SetStartAngle(engine->plan.get(), 0.0);
    SetCentre(*engine->plan, -rc, engine->centre.get());
    const auto start = std::chrono::steady_clock::now();
    ReconstructSlice(*engine->plan, *engine->centre, *engine->ws, *engine->runner);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  Cache().GiveBack(std::move(engine));
  return seconds;
}

// ---- the centre -------------------------------------------------------------------

// Pages the module keeps: none (find_centre) or each slice copied into an array.
class ArrayPages final : public CandidatePages {
 public:
  ArrayPages(float* pages, int n, int capacity) : pages_(pages), n_(n), capacity_(capacity) {}
  int AddPage(const float* const* slice, const char* /*description*/) override {
    const int page = count_++;
    if (pages_ && page < capacity_) {
      float* to = pages_ + static_cast<std::size_t>(page) * n_ * n_;
      for (int i = 0; i < n_; ++i)
        std::memcpy(to + static_cast<std::size_t>(i) * n_, slice[i], static_cast<std::size_t>(n_) * sizeof(float));
    }
    return page;
  }

 private:
  float* pages_;
  int n_, capacity_;
  int count_ = 0;
};

// The engine of a centre search, the sinogram in its table.
std::unique_ptr<SliceAtCentres> CentreEngine(const py::object& sinogram, SinogramShape shape, long threads,
                                             const py::object& cores, Turn turn = Turn::kHalf) {
  const int k = CheckShares(threads, shape.m);
  const int runners = std::max(1, std::min(k, CheckCores(cores)));
  std::unique_ptr<SliceAtCentres> engine =
      Unlocked([&] { return SliceAtCentres::Make(shape.n, shape.m, k, runners, DefaultKernels(), turn); });
  if (!engine) throw std::bad_alloc();
  CopySinogram(py::reinterpret_borrow<py::array>(sinogram), engine->Sinogram(), shape.m, shape.n);
  return engine;
}

double FindCentre(const py::object& sinogram, const std::string& turn, long threads, const py::object& cores) {
  const SinogramShape shape = CheckSinogram(sinogram);
  const Turn t = ParseTurnArgument(turn);
  std::unique_ptr<SliceAtCentres> engine = CentreEngine(sinogram, shape, threads, cores, t);
  CentreArgs args;  // the automatic form
  return Unlocked([&] {
    CandidateTable table(CandidateCapacity(args));
    ArrayPages pages(nullptr, shape.n, 0);
    const CentreFound found = SearchCentre(args, shape.n, shape.m, *engine, table, pages, t);
    return CentreValue(found.text);
  });
}

py::tuple CentreScan(const py::object& sinogram, double rc1, double rc2, double step, long threads,
                     const py::object& cores) {
  const SinogramShape shape = CheckSinogram(sinogram);
  // The scan form's words, checked as quelmo_centre checks them: the numbers as
  // text that reads back to the same doubles.
  const std::string words[3] = {WordOf(rc1), WordOf(rc2), WordOf(step)};
  const char* argv[] = {"quelmo_centre", "", "0", words[0].c_str(), words[1].c_str(), words[2].c_str(), "."};
  const CentreArgs args = Checked([&] { return CheckCentreArguments(7, argv, shape.n, 1, shape.m); });
  std::unique_ptr<SliceAtCentres> engine = CentreEngine(sinogram, shape, threads, cores);
  const auto count = static_cast<py::ssize_t>(args.count);
  FloatArray slices({count, static_cast<py::ssize_t>(shape.n), static_cast<py::ssize_t>(shape.n)});
  py::array_t<double> centres(count), scores(count);
  float* pages_out = slices.mutable_data();
  double* centres_out = centres.mutable_data();
  double* scores_out = scores.mutable_data();
  std::vector<int> order;  // page of each candidate in ascending rc
  Unlocked([&] {
    CandidateTable table(CandidateCapacity(args));
    ArrayPages pages(pages_out, shape.n, args.count);
    const CentreFound found = SearchCentre(args, shape.n, shape.m, *engine, table, pages);
    for (std::size_t i = 0; i < found.sorted.size(); ++i) {
      centres_out[i] = found.sorted[i].rc;
      scores_out[i] = found.sorted[i].score;
      order.push_back(found.sorted[i].page);
    }
    return 0;
  });
  // The scan form examines its candidates in ascending rc: page i is candidate i.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] != static_cast<int>(i)) throw std::logic_error("centre scan pages out of order");
  return py::make_tuple(centres, scores, slices);
}

// ---- the acquisition ----------------------------------------------------------------

class Acquisition {
 public:
  Acquisition(const py::object& folder, const std::optional<std::string>& rhp_o,
              const std::optional<std::string>& rhp_d, const std::optional<std::string>& rhp_q,
              const std::optional<std::string>& angles, const std::string& turn) {
    const Turn t = ParseTurnArgument(turn);
    // A str or an os.PathLike naming one.
    const py::object text = py::module_::import("os").attr("fspath")(folder);
    if (!py::isinstance<py::str>(text)) throw py::type_error("path must be a str or a path naming one");
    const std::string path = text.cast<std::string>();
    if (path.find('\0') != std::string::npos) BadValue("path holds a NUL character");
    const SourceSettings settings{ReaderSettings{rhp_o, rhp_d, rhp_q}};
    Unlocked([&] {
      std::unique_ptr<ViewSource> source = OpenScan(path.c_str(), settings);
      if (source->Views() < 2) Error("too few views.");
      angles_ = ReadViewAngles(angles, source->RecordedAngles(), source->Views(), t);
      scan_ = std::make_unique<Scan>(std::move(source), angles_.views);
      return 0;
    });
  }
  Acquisition(const Acquisition&) = delete;
  Acquisition& operator=(const Acquisition&) = delete;

  int width() const { return scan_->width(); }
  int height() const { return scan_->height(); }
  int views() const { return scan_->views(); }
  std::optional<double> first_angle() const { return angles_.stated ? std::optional<double>(angles_.first) : std::nullopt; }

  FloatArray Sinogram(long row, double dz) {
    const int n = scan_->width(), m = scan_->views(), h = scan_->height();
    const double extra = std::ceil(std::fabs(dz));
    if (!(extra < h)) BadValue("too large vertical displacement: |dz| must be a finite number below the height");
    const long slices = h + static_cast<long>(extra);
    if (row < 0 || row >= slices)
      BadValue("bad slice range: row must be from 0 to " + std::to_string(slices - 1) + ", not " +
               std::to_string(row));
    FloatArray out({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(n)});
    float* data = out.mutable_data();
    const int i = static_cast<int>(row);
    Unlocked([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<float*> P(static_cast<std::size_t>(m));
      for (int j = 0; j < m; ++j) P[j] = data + static_cast<std::size_t>(j) * n;
      ProjectionStore store(WorkOutKeptRows(i, i, dz, h), dz, m, n);
      store.Fill(*scan_, kReaders, DefaultKernels().minusLnRow, nullptr);
      store.Gather(i, P.data());
      return 0;
    });
    return out;
  }

 private:
  static constexpr int kReaders = 2;  // reading threads; the rows do not depend on them
  std::mutex mutex_;  // one reading at a time
  std::unique_ptr<Scan> scan_;
  ViewAngles angles_;
};

}  // namespace

PYBIND11_MODULE(quelmo, m) {
  m.doc() =
      "Exact filtered back projection of parallel-beam CT sinograms, and the automatic\n"
      "rotation-centre finder: the engine of the quelmo programs for numpy arrays.\n\n"
      "Sinograms are float32 arrays of shape (views, channels), -ln of the normalised\n"
      "transmission, views over a half turn. Results are bit for bit what the programs\n"
      "write for the same data and arguments.";

  errorType = PyErr_NewException("quelmo.Error", PyExc_Exception, nullptr);
  if (!errorType) throw py::error_already_set();
  m.add_object("Error", py::reinterpret_steal<py::object>(errorType));
  py::setattr(m.attr("Error"), "__doc__",
              py::str("A failure the programs report: the exception's text is their one-line message."));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FailureThrown& failure) {
      PyErr_SetString(errorType, failure.line.c_str());
    }
  });

  py::class_<Acquisition>(m, "Acquisition", R"doc(
A scan (a HiPic acquisition folder, or any format the programs read, told apart
by its content), opened and checked as the programs do.

Acquisition(path, rhp_o=None, rhp_d=None, rhp_q=None, angles=None, turn="half")

path    the scan (for HiPic: the folder with dark image, I0 images, views, log)
rhp_o   the log's path (as RHP_O; default: output.log in the folder)
rhp_d   the dark image's file name in the folder (as RHP_D; default: dark.img)
rhp_q   the images' prefix letter (as RHP_Q; default: q)
angles  a file of one angle in degrees per view (as QUELMO_ANGLES; default: the
        scan's own angles, if it records any)
turn    "half" or "full": what the views span (as QUELMO_TURN), for checking angles

With stated angles, a closing view (one turn after the first) is dropped from
`views`, and `first_angle` is the first view's angle (add it to ra0). A scan the
programs refuse raises quelmo.Error with their message.
)doc")
      .def(py::init<const py::object&, const std::optional<std::string>&, const std::optional<std::string>&,
                    const std::optional<std::string>&, const std::optional<std::string>&, const std::string&>(),
           py::arg("path"), py::arg("rhp_o") = py::none(), py::arg("rhp_d") = py::none(),
           py::arg("rhp_q") = py::none(), py::arg("angles") = py::none(), py::arg("turn") = "half")
      .def_property_readonly("width", &Acquisition::width, "Pixels per image row (channels).")
      .def_property_readonly("height", &Acquisition::height, "Rows per image.")
      .def_property_readonly("views", &Acquisition::views, "Number of views reconstructed (a closing view dropped).")
      .def_property_readonly("first_angle", &Acquisition::first_angle,
                             "The first view's angle in degrees where angles are stated, else None.")
      .def("sinogram", &Acquisition::Sinogram, py::arg("row"), py::arg("dz") = 0.0, R"doc(
The -ln sinogram of slice `row`, a float32 array of shape (views, width), exactly as
the programs gather it: row `row` of every view (with dz, the vertical displacement
of the sample over the scan in rows, row + s(j) of view j, zeros where that leaves
the image; slices then number height + ceil(|dz|)).
)doc");

  m.def("reconstruct", &Reconstruct, py::arg("sinogram"), py::arg("rc"), py::arg("dr") = 1.0,
        py::arg("ra0") = 0.0, py::arg("threads") = 2, py::arg("cores") = py::none(), py::arg("turn") = "half",
        py::arg("rings") = "off", R"doc(
The slice of a sinogram by filtered back projection: a float32 array (width, width),
or (W, W) for a full turn, bit for bit the floats quelmo writes for the same sinogram
and arguments.

sinogram  float32 array (views, width), views over a half (or full) turn
rc        rotation centre in channels (0 is the first), strictly inside the row
dr        detector interval (the slice is attenuation per unit of dr)
ra0       angle of the first view, degrees
threads   view shares of the slice (CBP_THREADS): the values depend on it
cores     processors used (QUELMO_CORES); None: all this process may use.
          The values do not depend on it.
turn      "half" (the views cover 180 degrees) or "full" (360 degrees, as
          QUELMO_TURN=full: the axis anywhere on the row, the slice W x W with
          W = width + 2 ceil(|rc - (width - 1)/2|))
rings     stripe removal as QUELMO_RINGS: "off", "sort", "sort:W" or "all"

The plan and workspace of the last call are kept and reused by the next call of
the same shape, threads, cores, dr and turn (and rc, for a full turn). The GIL is released while reconstructing.
)doc");

  m.def("remove_rings", &RemoveRingsFrom, py::arg("sinogram"), py::arg("mode") = "sort", R"doc(
The sinogram (views, width) with stripes removed as QUELMO_RINGS=mode removes them
before reconstructing ("sort", "sort:W", "all" or "off"): a new float32 array.
reconstruct(remove_rings(s, mode), rc) is reconstruct(s, rc, rings=mode) bit for bit.
)doc");

  m.def("_engine_seconds", &EngineSeconds, py::arg("sinogram"), py::arg("rc"), py::arg("threads") = 2,
        "For the benchmark: seconds of the engine's slice alone, as reconstruct(sinogram, rc) runs it.");

  m.def("find_centre", &FindCentre, py::arg("sinogram"), py::arg("turn") = "half", py::arg("threads") = 2,
        py::arg("cores") = py::none(), R"doc(
The rotation centre of a sinogram as quelmo_centre's automatic form finds it: the
value of its `centre` line (two decimals), as a float.

sinogram  float32 array (views, width), e.g. Acquisition.sinogram(row)
turn      "half" or "full" (as QUELMO_TURN)
threads   view shares of the candidates' slices (CBP_THREADS), as the program's
cores     processors used; None: all
)doc");

  m.def("centre_scan", &CentreScan, py::arg("sinogram"), py::arg("rc1"), py::arg("rc2"), py::arg("step"),
        py::arg("threads") = 2, py::arg("cores") = py::none(), R"doc(
The candidates rc1, rc1 + step, ... <= rc2 scored as quelmo_centre's scan form scores
them: (centres, scores, slices), centres and scores float64 arrays in ascending
centre (lower scores are better), slices a float32 array (candidates, width, width),
slice i reconstructed at centres[i] with dr 1 and ra0 0.
)doc");
}

#endif  // __has_include(<Python.h>)
