// The Python module `quelmo`: the programs' scan, sinograms, engine and centre
// finder for numpy arrays. Every call runs the same code the programs run, with
// the settings the programs read from the environment taken from keyword
// arguments instead; the module itself reads no variable.
//
// Failures: the code below the module ends the process on a failure (common/error.h).
// Each entry point runs that code under a FailuresThrown scope, so the failure comes
// back as its one line and is raised as quelmo.Error. The module's own checks of
// shapes, types and values raise TypeError / ValueError before anything runs.
//
// Ctrl-C: long work runs on a thread of its own while the calling thread waits and
// runs Python's signal handlers every few hundredths of a second (Interruptible);
// a handler that raises stops the work at its next resting point
// (common/stop_request.h) and its exception is raised once the work has ended.
//
// pybind11 needs Python's own headers (Python.h), which live in a folder of
// their own (/usr/include/python3.X) that CMake adds for this target alone
// (python/CMakeLists.txt). A compile without that folder, as a syntax check of
// every source with the project's include path, sees the project's headers and an
// otherwise empty unit instead of a missing file.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "centre/centre_args.h"
#include "centre/centre_search.h"
#include "centre/estimate_rows.h"
#include "centre/slice_at_centres.h"
#include "common/error.h"
#include "common/progress.h"
#include "common/stop_request.h"
#include "driver/run_params.h"
#include "driver/slice_loop.h"
#include "driver/slice_slots.h"
#include "engine/cbp.h"
#include "engine/engine.h"
#include "engine/kernels.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "output/float_stack.h"
#include "settings/core_count.h"
#include "settings/memory_budget.h"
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

// quelmo.Error and quelmo.UnsureCentre: created once when the module is imported;
// the module holds them.
PyObject* errorType = nullptr;
PyObject* unsureType = nullptr;

[[noreturn]] void BadValue(const std::string& text) { throw py::value_error(text); }

// Runs one of the programs' own checks (of their words or settings) with failures
// thrown: its one line, the programs' message, becomes a ValueError, followed by
// the argument's own terms when `terms` names them.
template <class F>
auto Checked(F&& check, const std::string& terms = std::string()) {
  try {
    FailuresThrown scope;
    return check();
  } catch (const FailureThrown& failure) {
    BadValue(terms.empty() ? failure.line : failure.line + " " + terms);
  }
}

// A number as a word of the command line that reads back to the same double.
std::string WordOf(double value) {
  char word[40];
  std::snprintf(word, sizeof word, "%.17g", value);
  return word;
}

std::string TypeName(const py::handle& value) { return py::str(py::type::of(value).attr("__name__")); }

// ---- interruption ---------------------------------------------------------------

// How often the waiting thread runs Python's signal handlers.
constexpr std::chrono::milliseconds kSignalPoll{40};

// Runs work(stop) with the GIL released and failures thrown (common/error.h), on a
// thread of its own while the calling thread waits: Python runs its signal handlers
// only on the main thread, between its own steps, so a call that ran the work
// itself would hear Ctrl-C only at its end. The waiting thread runs them every
// kSignalPoll; a handler that raises (KeyboardInterrupt) raises the stop flag,
// the work stops at its next resting point, and the handler's exception is raised
// once the work has ended. Asynchronous signals stay with the calling thread. With
// no thread to spare the work runs on the calling thread, heard at its end.
template <class F>
auto Interruptible(F&& work) {
  using Result = decltype(work(std::declval<const StopFlag&>()));
  StopFlag stop;
  std::optional<Result> result;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  auto body = [&] {
    try {
      FailuresThrown scope;
      result.emplace(work(stop));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_all();
  };
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    std::optional<std::thread> worker;
    {
      sigset_t asynchronous, previous;
      sigfillset(&asynchronous);
      for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&asynchronous, synchronous);
      pthread_sigmask(SIG_BLOCK, &asynchronous, &previous);
      try {
        worker.emplace(body);
      } catch (const std::system_error&) {
      }
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (!worker) {
      body();
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      while (!ended.wait_for(lock, kSignalPoll, [&] { return done; })) {
        if (interrupted) continue;
        lock.unlock();
        {
          py::gil_scoped_acquire gil;
          interrupted = PyErr_CheckSignals() != 0;
        }
        if (interrupted) stop.Raise();
        lock.lock();
      }
      lock.unlock();
      worker->join();
    }
  }
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// For the log's wait on the calling thread (a FIFO, a terminal): a signal that
// interrupted it runs Python's handlers; one that raises stops the scan.
bool PythonSignalRaised() {
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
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

// A whole number as Python has it (int, numpy integers, anything with __index__;
// not bool, not float), clamped to the range of long long: a value past it is out
// of every range a caller accepts, and refused by the caller's ValueError.
long long WholeNumber(const py::handle& value, const char* name) {
  if (py::isinstance<py::bool_>(value) || PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be a whole number, not " + TypeName(value));
  const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// What the engine reads from an array: float32, or float64 rounded once to the
// nearest float32 (as numpy's astype(numpy.float32)), in the machine's byte order.
// Dtypes are compared by kind, size and byte order, so an unpickled array's or one
// with metadata is taken like numpy's own float32.
// Counts (normalise) may also be whole numbers of up to 32 bits, each converted to
// the nearest float32 (exact up to 2^24).
enum class Element { kFloat32, kFloat64, kUInt8, kInt8, kUInt16, kInt16, kUInt32, kInt32 };

std::string DtypeText(const py::dtype& dtype) { return py::str(static_cast<const py::handle&>(dtype)); }

bool NativeOrder(const py::dtype& dtype) {
  const char order = dtype.byteorder();
  return order == '=' || order == '|' || order == (std::endian::native == std::endian::little ? '<' : '>');
}

Element CheckElement(const py::array& a, const char* name) {
  const py::dtype dtype = a.dtype();
  const bool native = NativeOrder(dtype);
  if (dtype.kind() == 'f' && native && dtype.itemsize() == 4) return Element::kFloat32;
  if (dtype.kind() == 'f' && native && dtype.itemsize() == 8) return Element::kFloat64;
  throw py::type_error(std::string(name) + " must be float32 (or float64, rounded to float32) in the machine's " +
                       "byte order, not " + DtypeText(dtype));
}

Element CheckCounts(const py::array& a, const char* name) {
  const py::dtype dtype = a.dtype();
  if (NativeOrder(dtype)) {
    const char kind = dtype.kind();
    switch (dtype.itemsize()) {
      case 1:
        if (kind == 'u') return Element::kUInt8;
        if (kind == 'i') return Element::kInt8;
        break;
      case 2:
        if (kind == 'u') return Element::kUInt16;
        if (kind == 'i') return Element::kInt16;
        break;
      case 4:
        if (kind == 'u') return Element::kUInt32;
        if (kind == 'i') return Element::kInt32;
        if (kind == 'f') return Element::kFloat32;
        break;
      case 8:
        if (kind == 'f') return Element::kFloat64;
        break;
    }
  }
  throw py::type_error(std::string(name) + " must hold counts as whole numbers of up to 32 bits, float32 or " +
                       "float64, in the machine's byte order, not " + DtypeText(dtype));
}

template <class T>
void ConvertRow(const char* row, py::ssize_t step, float* out, py::ssize_t count) {
  for (py::ssize_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, row + i * step, sizeof v);
    out[i] = static_cast<float>(v);
  }
}

// An array's elements and steps, read with the GIL released (the caller keeps the
// array alive; numpy refuses to resize an array that is referenced).
struct ArrayView {
  const char* data = nullptr;
  Element element = Element::kFloat32;
  std::vector<py::ssize_t> shape, strides;  // strides in bytes

  // Row (indices of every dimension but the last) into out, `count` floats.
  void CopyRow(const char* row, float* out, py::ssize_t count) const {
    const py::ssize_t step = strides.back();
    if (element == Element::kFloat32) {
      if (step == static_cast<py::ssize_t>(sizeof(float))) {
        std::memcpy(out, row, static_cast<std::size_t>(count) * sizeof(float));
        return;
      }
      for (py::ssize_t i = 0; i < count; ++i) std::memcpy(out + i, row + i * step, sizeof(float));
      return;
    }
    switch (element) {
      case Element::kFloat32: break;
      case Element::kFloat64: return ConvertRow<double>(row, step, out, count);
      case Element::kUInt8: return ConvertRow<std::uint8_t>(row, step, out, count);
      case Element::kInt8: return ConvertRow<std::int8_t>(row, step, out, count);
      case Element::kUInt16: return ConvertRow<std::uint16_t>(row, step, out, count);
      case Element::kInt16: return ConvertRow<std::int16_t>(row, step, out, count);
      case Element::kUInt32: return ConvertRow<std::uint32_t>(row, step, out, count);
      case Element::kInt32: return ConvertRow<std::int32_t>(row, step, out, count);
    }
  }
};

ArrayView ViewOf(const py::array& a, Element element) {
  ArrayView v;
  v.data = static_cast<const char*>(a.data());
  v.element = element;
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    v.shape.push_back(a.shape(d));
    v.strides.push_back(a.strides(d));
  }
  return v;
}

// A (views, channels) or (views, rows, channels) array; its shape after the checks.
struct SinogramShape {
  int m = 0, n = 0;
  int rows = 0;  // 0 for one sinogram
};

py::array AsArray(const py::handle& sinogram, const char* name) {
  if (!py::isinstance<py::array>(sinogram))
    throw py::type_error(std::string(name) + " must be a numpy array of float32, not " + TypeName(sinogram));
  return py::reinterpret_borrow<py::array>(sinogram);
}

SinogramShape CheckSinogram(const py::array& a, bool stack_allowed = false) {
  CheckElement(a, "sinogram");
  const bool stack = stack_allowed && a.ndim() == 3;
  if (a.ndim() != 2 && !stack)
    BadValue(std::string("sinogram must have two dimensions (views, channels)") +
             (stack_allowed ? " or three (views, rows, channels)" : "") + ", not " + std::to_string(a.ndim()));
  const py::ssize_t m = a.shape(0), n = a.shape(a.ndim() - 1), rows = stack ? a.shape(1) : 0;
  if (m < 2) BadValue("too few views: the sinogram needs at least 2 rows (views)");
  if (n < 2) BadValue("the sinogram needs at least 2 channels");
  if (stack && rows < 1) BadValue("the stack of sinograms has no rows");
  if (m > (1 << 28) || n > (1 << 28) || rows > INT_MAX) BadValue("the sinogram is too large for the engine");
  return SinogramShape{static_cast<int>(m), static_cast<int>(n), static_cast<int>(rows)};
}

// CBP_THREADS: the view shares, which the slice's bits depend on; checked as the
// programs check the variable.
int CheckShares(const py::handle& threads, int m) {
  const long long t = WholeNumber(threads, "threads");
  return Checked([&] { return CheckThreadCount(std::to_string(t).c_str(), m); },
                 "(threads must be from 1 to the number of views, " + std::to_string(m) + ", not " +
                     std::string(py::str(threads)) + ")");
}

// QUELMO_CORES: the processors used; None for all this process may use, counted
// and capped as the programs count them when the variable is unset.
int CheckCores(const py::handle& cores) {
  if (cores.is_none()) return CheckCoreCount(nullptr);
  const long long c = WholeNumber(cores, "cores");
  return Checked([&] { return CheckCoreCount(std::to_string(c).c_str()); },
                 "(cores must be from 1 to " + std::to_string(kMaxCores) + ", not " + std::string(py::str(cores)) +
                     ")");
}

// Copies a checked sinogram into the engine's table, row by row (any strides).
void CopySinogram(const py::array& sinogram, float* const* P, int m, int n) {
  const ArrayView view = ViewOf(sinogram, CheckElement(sinogram, "sinogram"));
  for (int j = 0; j < m; ++j) view.CopyRow(view.data + j * view.strides[0], P[j], n);
}

// Row `row` of a viewed stack of sinograms (views, rows, channels): [:, row, :],
// converted as it is read.
void CopyViewRow(const ArrayView& view, py::ssize_t row, float* const* P, py::ssize_t m, py::ssize_t n) {
  for (py::ssize_t j = 0; j < m; ++j) view.CopyRow(view.data + j * view.strides[0] + row * view.strides[1], P[j], n);
}

// Row `row` of a checked stack of sinograms.
void CopyStackRow(const py::array& stack, int row, float* const* P, int m, int n) {
  CopyViewRow(ViewOf(stack, CheckElement(stack, "sinogram")), row, P, m, n);
}

// A path as the system takes it: str (encoded as os.fsencode does, so names that
// are not UTF-8 pass), bytes or an os.PathLike; a NUL inside is refused.
std::string SystemPath(const py::handle& path, const char* name) {
  py::object bytes;
  try {
    bytes = py::module_::import("os").attr("fsencode")(path);
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error(std::string(name) + " must be a str, bytes or os.PathLike, not " + TypeName(path));
  }
  std::string text = py::cast<py::bytes>(bytes);
  if (text.find('\0') != std::string::npos) BadValue(std::string(name) + " holds a NUL character");
  return text;
}

std::optional<std::string> OptionalPath(const py::handle& path, const char* name) {
  if (path.is_none()) return std::nullopt;
  return SystemPath(path, name);
}

// The angles= argument: None, the path of a file of angles (as QUELMO_ANGLES), or
// a sequence or array of one angle in degrees per view.
struct StatedAngles {
  std::optional<std::string> file;
  std::optional<std::vector<double>> list;
};

StatedAngles StatedAnglesOf(const py::handle& angles) {
  if (angles.is_none()) return {};
  if (py::isinstance<py::str>(angles) || py::isinstance<py::bytes>(angles) || py::hasattr(angles, "__fspath__"))
    return StatedAngles{SystemPath(angles, "angles"), std::nullopt};
  py::array_t<double> degrees;
  try {
    degrees = py::module_::import("numpy").attr("asarray")(angles, "float64");
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
    throw py::type_error("angles must be a sequence of numbers (degrees) or a path, not " + TypeName(angles));
  }
  if (degrees.ndim() != 1) BadValue("angles must have one dimension (one angle per view)");
  std::vector<double> list(degrees.data(), degrees.data() + degrees.shape(0));
  for (double a : list)
    if (!std::isfinite(a)) BadValue("angles must be finite numbers of degrees");
  return StatedAngles{std::nullopt, std::move(list)};
}

// The angles of a sinogram of m rows as QUELMO_ANGLES states them (settings/
// view_angles.h): none stated, every row a view.
ViewAngles AnglesOfSinogram(const py::handle& angles, int m, Turn turn) {
  const StatedAngles stated = StatedAnglesOf(angles);
  if (!stated.file && !stated.list) return ViewAngles{false, 0, m};
  try {
    FailuresThrown scope;
    if (stated.list) return CheckViewAngles(*stated.list, m, turn, "angles");
    return ReadViewAngles(stated.file, {}, m, turn);
  } catch (const FailureThrown& failure) {
    BadValue(failure.line);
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

// A workspace watches a call's stop flag while the call runs.
class Watching {
 public:
  Watching(Workspace& ws, const StopFlag& stop) : ws_(ws) { ws_.stop = &stop; }
  ~Watching() { ws_.stop = nullptr; }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  Workspace& ws_;
};

// The plan's arguments, checked as quelmo checks its words Dr RC RA0 for a row of
// n channels and m views: the detector interval, the centre and the angle of view
// 0 (view j at RA0 + j 180 / M degrees; a full turn: 360 / M, the plan's step).
struct PlanArguments {
  double dr, rc, t0;
};
// Stated angles (QUELMO_ANGLES) add their first to RA0, as quelmo adds it.
PlanArguments CheckPlanArguments(double dr, double rc, double ra0, int n, int m,
                                 const ViewAngles& angles = ViewAngles{}) {
  const std::string words[3] = {WordOf(dr), WordOf(rc), WordOf(ra0)};
  const char* argv[] = {"quelmo", "", words[0].c_str(), words[1].c_str(), words[2].c_str(), "."};
  const RunParams p = Checked([&] {
    RunParams checked = CheckRunParameters(6, argv, n, 1, m);
    AddFirstAngle(angles, &checked);
    return checked;
  });
  return PlanArguments{p.Dr, p.RC, p.t0};
}

FloatArray ReconstructOne(const py::array& input, SinogramShape shape, double rc, const PlanArguments& args,
                          int k, int cores, Turn t, const RingRemoval& r) {
  const int m = shape.m, n = shape.n;
  const int runners = std::max(1, std::min(k, cores));
  std::unique_ptr<Engine> engine = Cache().Take(n, m, k, runners, args.dr, t, rc);
  if (!engine) {
    py::gil_scoped_release release;
    engine = MakeEngine(n, m, k, runners, args.dr, args.t0, t, rc);
  }
  // W x W: the row's width, or a full turn's virtual row.
  const int w = engine->plan->N;
  FloatArray slice({static_cast<py::ssize_t>(w), static_cast<py::ssize_t>(w)});
  float* out = slice.mutable_data();
  // The caller's array is read while the GIL is held: another thread may not
  // resize it meanwhile.
  CopySinogram(input, engine->ws->P.rows(), m, n);
  Interruptible([&](const StopFlag& stop) {
    const Watching watching(*engine->ws, stop);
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

// Slice i of a (views, rows, channels) array: [:, i, :], converted as it is read.
class ArrayRows final : public SliceSource {
 public:
  ArrayRows(ArrayView view, int views, const StopFlag& stop) : view_(std::move(view)), views_(views), stop_(stop) {}
  int Gather(int i, float* const* P) override {
    if (stop_.Raised()) return 0;  // no later slice is served
    CopyViewRow(view_, i, P, views_, view_.shape[2]);
    return -1;
  }

 private:
  ArrayView view_;
  int views_;  // the first views of the array (a closing view left out)
  const StopFlag& stop_;
};

// Slices into a (rows, W, W) array.
class ArraySlices final : public SliceSink {
 public:
  explicit ArraySlices(float* out) : out_(out) {}
  void Take(int slice, float* const* rows, int width) override {
    const std::size_t w = static_cast<std::size_t>(width);
    float* to = out_ + static_cast<std::size_t>(slice) * w * w;
    for (std::size_t r = 0; r < w; ++r) std::memcpy(to + r * w, rows[r], w * sizeof(float));
  }

 private:
  float* out_;
};

// Every row of a (views, rows, channels) array, as quelmo reconstructs a range of
// slices: one plan and centre, as many slices in flight as the cores and the memory
// budget allow (PlanFlight), each slot's shares on cores / slots threads.
FloatArray ReconstructStack(const py::array& input, SinogramShape shape, double rc, const PlanArguments& args,
                            int k, int cores, Turn t, const RingRemoval& r) {
  const int m = shape.m, n = shape.n, rows = shape.rows;
  std::unique_ptr<Plan> plan;
  std::unique_ptr<Centre> centre;
  std::optional<std::vector<std::unique_ptr<WorkspaceSlot>>> owned;
  {
    py::gil_scoped_release release;
    plan = t == Turn::kFull ? MakeFullTurnPlan(n, rc, m, k, args.dr, args.t0, DefaultKernels())
                            : MakePlan(n, m, k, args.dr, args.t0, DefaultKernels());
    if (!plan) throw std::bad_alloc();
    centre = MakeCentre(*plan, -rc);
    if (!centre) throw std::bad_alloc();
    // The module reads no variable: no QUELMO_MEMORY, and the process's own limits
    // (control groups) for its budget.
    const std::uint64_t slot_bytes = WorkspaceBytes(*plan) + RingStep::Bytes(r, n, m);
    const Flight flight =
        PlanFlight(cores, k, rows, slot_bytes, 0, MemoryBudget(std::nullopt, std::nullopt, slot_bytes));
    owned = MakeSlots(*plan, *centre, flight, r, rc, 0.0);
    if (!owned) throw std::bad_alloc();
  }
  const int w = plan->N;
  FloatArray slices({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(w), static_cast<py::ssize_t>(w)});
  ArraySlices sink(slices.mutable_data());
  const ArrayView view = ViewOf(input, CheckElement(input, "sinogram"));
  Interruptible([&](const StopFlag& stop) {
    std::vector<SliceSlot*> slots;
    for (const std::unique_ptr<WorkspaceSlot>& slot : *owned) {
      slot->StopOn(&stop);
      slots.push_back(slot.get());
    }
    ArrayRows source(view, m, stop);
    Progress quiet(Progress::Mode::kOff);
    RunSlices(0, rows - 1, w, source, slots, sink, quiet);
    return 0;
  });
  return slices;
}

py::array Reconstruct(const py::object& sinogram, double rc, double dr, double ra0, const py::object& threads,
                      const py::object& cores, const std::string& turn, const std::string& rings,
                      const py::object& angles) {
  const py::array input = AsArray(sinogram, "sinogram");
  SinogramShape shape = CheckSinogram(input, true);
  const Turn t = ParseTurnArgument(turn);
  const RingRemoval r = ParseRings(rings);
  // Stated angles: their first adds to ra0, a closing view (the array's last) is
  // left out.
  const ViewAngles stated = AnglesOfSinogram(angles, shape.m, t);
  shape.m = stated.views;
  const PlanArguments args = CheckPlanArguments(dr, rc, ra0, shape.n, shape.m, stated);
  const int k = CheckShares(threads, shape.m);
  const int c = CheckCores(cores);
  if (shape.rows == 0) return ReconstructOne(input, shape, rc, args, k, c, t, r);
  return ReconstructStack(input, shape, rc, args, k, c, t, r);
}

// The sinogram as QUELMO_RINGS leaves it: a new array.
FloatArray RemoveRingsFrom(const py::object& sinogram, const std::string& mode) {
  const py::array input = AsArray(sinogram, "sinogram");
  const SinogramShape shape = CheckSinogram(input);
  const RingRemoval rings = ParseRings(mode);
  FloatArray out({static_cast<py::ssize_t>(shape.m), static_cast<py::ssize_t>(shape.n)});
  float* data = out.mutable_data();
  std::vector<float*> P(static_cast<std::size_t>(shape.m));
  for (int j = 0; j < shape.m; ++j) P[j] = data + static_cast<std::size_t>(j) * shape.n;
  CopySinogram(input, P.data(), shape.m, shape.n);
  Interruptible([&](const StopFlag&) {
    RemoveRingsStep(rings, P.data(), shape.m, shape.n);
    return 0;
  });
  return out;
}

// For the benchmark: the wall seconds of the engine's slice alone (ReconstructSlice
// on the kept engine, the sinogram already in its table), as reconstruct would run it.
double EngineSeconds(const py::object& sinogram, double rc, const py::object& threads) {
  const py::array input = AsArray(sinogram, "sinogram");
  const SinogramShape shape = CheckSinogram(input);
  CheckPlanArguments(1.0, rc, 0.0, shape.n, shape.m);
  const int k = CheckShares(threads, shape.m);
  const int runners = std::max(1, std::min(k, CheckCoreCount(nullptr)));
  std::unique_ptr<Engine> engine = Cache().Take(shape.n, shape.m, k, runners, 1.0, Turn::kHalf, 0.0);
  if (!engine) {
    py::gil_scoped_release release;
    engine = MakeEngine(shape.n, shape.m, k, runners, 1.0, 0.0);
  }
  CopySinogram(input, engine->ws->P.rows(), shape.m, shape.n);
  double seconds;
  {
    py::gil_scoped_release release;
    if (engine->plan->t0 != 0.0) SetStartAngle(engine->plan.get(), 0.0);
    SetCentre(*engine->plan, -rc, engine->centre.get());
    const auto start = std::chrono::steady_clock::now();
    ReconstructSlice(*engine->plan, *engine->centre, *engine->ws, *engine->runner);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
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
  bool Kept() const override { return pages_ != nullptr; }

 private:
  float* pages_;
  int n_, capacity_;
  int count_ = 0;
};

// The engine of a centre search, the sinogram in its table.
// The engine of find_centre and centre_scan, the sinogram copied in (a stack's
// middle row).
std::unique_ptr<SliceAtCentres> CentreEngine(const py::array& sinogram, SinogramShape shape, const py::object& threads,
                                             const py::object& cores, Turn turn = Turn::kHalf) {
  const int k = CheckShares(threads, shape.m);
  const int runners = std::max(1, std::min(k, CheckCores(cores)));
  std::unique_ptr<SliceAtCentres> engine;
  {
    py::gil_scoped_release release;
    engine = SliceAtCentres::Make(shape.n, shape.m, k, runners, DefaultKernels(), turn);
  }
  if (!engine) throw std::bad_alloc();
  if (shape.rows == 0)
    CopySinogram(sinogram, engine->Sinogram(), shape.m, shape.n);
  else
    CopyStackRow(sinogram, shape.rows / 2, engine->Sinogram(), shape.m, shape.n);
  return engine;
}

// The rows of a stack given to find_centre, each as its own sinogram (views of
// width floats), read while the GIL is held.
std::vector<std::vector<float>> StackRows(const py::array& sinogram, SinogramShape shape) {
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < shape.rows; ++r) {
    rows.emplace_back(static_cast<std::size_t>(shape.m) * static_cast<std::size_t>(shape.n));
    std::vector<float*> P(static_cast<std::size_t>(shape.m));
    for (int j = 0; j < shape.m; ++j) P[j] = rows.back().data() + static_cast<std::size_t>(j) * shape.n;
    CopyStackRow(sinogram, r, P.data(), shape.m, shape.n);
  }
  return rows;
}

double FindCentre(const py::object& sinogram, const std::string& turn, const py::object& threads,
                  const py::object& cores, const std::string& rings) {
  const py::array input = AsArray(sinogram, "sinogram");
  const SinogramShape shape = CheckSinogram(input, true);
  if (shape.rows % 2 == 0 && shape.rows != 0)
    BadValue("a stack of sinograms needs an odd number of rows (the middle one is searched), not " +
             std::to_string(shape.rows));
  const Turn t = ParseTurnArgument(turn);
  const RingRemoval r = ParseRings(rings);
  std::unique_ptr<SliceAtCentres> engine = CentreEngine(input, shape, threads, cores, t);
  std::vector<std::vector<float>> stack = shape.rows > 1 ? StackRows(input, shape) : std::vector<std::vector<float>>{};
  CentreArgs args;  // the automatic form
  std::string unsure;
  const double centre = Interruptible([&](const StopFlag& stop) {
    engine->StopOn(&stop);
    RemoveRingsStep(r, engine->Sinogram(), shape.m, shape.n);
    // A stack's estimates come from the mean of its rows, each taken as quelmo_centre
    // takes the rows around its slice.
    std::optional<MeanSinogram> mean;
    const float* const* estimated_from = engine->Sinogram();
    if (shape.rows > 1) {
      mean.emplace(shape.n, shape.m);
      std::vector<float*> P(static_cast<std::size_t>(shape.m));
      for (std::vector<float>& row : stack) {
        for (int j = 0; j < shape.m; ++j) P[j] = row.data() + static_cast<std::size_t>(j) * shape.n;
        RemoveRingsStep(r, P.data(), shape.m, shape.n);
        mean->Add(P.data());
      }
      estimated_from = mean->Finish();
    }
    SearchTables tables(args);
    ArrayPages pages(nullptr, shape.n, 0);
    const CentreFound found = SearchCentre(args, shape.n, shape.m, *engine, estimated_from, tables, pages, t);
    if (found.lead) unsure = UnsureText(found.fit, *found.lead, *found.mirror, found.doubt, found.centre, shape.n);
    return CentreValue(found.text);
  });
  if (!unsure.empty() && PyErr_WarnEx(unsureType, unsure.c_str(), 1) != 0) throw py::error_already_set();
  return centre;
}

py::tuple CentreScan(const py::object& sinogram, double rc1, double rc2, double step, const py::object& threads,
                     const py::object& cores, bool keep_slices, const std::string& rings) {
  const py::array input = AsArray(sinogram, "sinogram");
  const SinogramShape shape = CheckSinogram(input);
  const RingRemoval r = ParseRings(rings);
  // The scan form's words, checked as quelmo_centre checks them: the numbers as
  // text that reads back to the same doubles.
  const std::string words[3] = {WordOf(rc1), WordOf(rc2), WordOf(step)};
  const char* argv[] = {"quelmo_centre", "", "0", words[0].c_str(), words[1].c_str(), words[2].c_str(), "."};
  const CentreArgs args = Checked([&] { return CheckCentreArguments(7, argv, shape.n, 1, shape.m); });
  // The pages are bounded as quelmo_centre bounds its stack (32-bit offsets, about
  // 4 GiB); slices=False keeps none.
  if (keep_slices && !FloatStack::Addressable(shape.n, shape.n, args.count))
    BadValue("too many pages: " + std::to_string(args.count) + " slices of " + std::to_string(shape.n) + " x " +
             std::to_string(shape.n) + " floats pass the 4 GiB quelmo_centre's stack holds; "
             "take a coarser step, a shorter range, or slices=False");
  std::unique_ptr<SliceAtCentres> engine = CentreEngine(input, shape, threads, cores);
  const auto count = static_cast<py::ssize_t>(args.count);
  const py::ssize_t side = keep_slices ? shape.n : 0;
  FloatArray slices({keep_slices ? count : py::ssize_t{0}, side, side});
  py::array_t<double> centres(count), scores(count);
  float* pages_out = keep_slices ? slices.mutable_data() : nullptr;
  double* centres_out = centres.mutable_data();
  double* scores_out = scores.mutable_data();
  std::vector<int> order;  // page of each candidate in ascending rc
  Interruptible([&](const StopFlag& stop) {
    engine->StopOn(&stop);
    RemoveRingsStep(r, engine->Sinogram(), shape.m, shape.n);
    SearchTables tables(args);
    ArrayPages pages(pages_out, shape.n, keep_slices ? args.count : 0);
    const CentreFound found = SearchCentre(args, shape.n, shape.m, *engine, engine->Sinogram(), tables, pages);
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

// ---- counts in arrays ---------------------------------------------------------------

// Counts held in numpy arrays as a view source: the views and the reference frames
// normalise() is given, each with its time. Everything above the source (the
// references, the normalisation, -ln) is the programs' own.
class ArrayCounts final : public ViewSource {
 public:
  struct Images {
    ArrayView pixels;           // (frames, rows, width)
    std::vector<double> times;  // one per frame
  };
  ArrayCounts(Images views, Images flats, Images darks)
      : views_(std::move(views)), flats_(std::move(flats)), darks_(std::move(darks)) {}

  int Width() const override { return static_cast<int>(views_.pixels.shape[2]); }
  int Height() const override { return static_cast<int>(views_.pixels.shape[1]); }
  int Views() const override { return static_cast<int>(views_.times.size()); }
  double ViewTime(int v) const override { return views_.times[static_cast<std::size_t>(v)]; }
  std::span<const double> RecordedAngles() const override { return {}; }
  int Frames() const override { return static_cast<int>(flats_.times.size() + darks_.times.size()); }
  FrameInfo Frame(int f) const override {
    const auto nflats = static_cast<int>(flats_.times.size());
    if (f < nflats) return FrameInfo{FrameKind::kFlat, flats_.times[static_cast<std::size_t>(f)]};
    return FrameInfo{FrameKind::kDark, darks_.times[static_cast<std::size_t>(f - nflats)]};
  }
  std::size_t ScratchBytesPerRow() const override { return 0; }
  bool ReadViewRows(int v, int row_first, int row_count, std::span<std::byte> /*scratch*/, float* out,
                    std::size_t out_stride, std::string* /*failure*/) const override {
    Copy(views_.pixels, v, row_first, row_count, out, out_stride);
    return true;
  }
  bool ReadFrameRows(int f, int row_first, int row_count, std::span<std::byte> /*scratch*/, float* out,
                     std::size_t out_stride, std::string* /*failure*/) const override {
    const auto nflats = static_cast<int>(flats_.times.size());
    if (f < nflats) {
      Copy(flats_.pixels, f, row_first, row_count, out, out_stride);
    } else {
      Copy(darks_.pixels, f - nflats, row_first, row_count, out, out_stride);
    }
    return true;
  }

 private:
  static void Copy(const ArrayView& a, int image, int row_first, int row_count, float* out, std::size_t stride) {
    for (int r = 0; r < row_count; ++r)
      a.CopyRow(a.data + image * a.strides[0] + (row_first + r) * a.strides[1], out + r * stride, a.shape[2]);
  }
  Images views_, flats_, darks_;
};

// One (frames, rows, width) array of counts (or (frames, width), one row), checked
// against the projections' rows and width.
ArrayView CountsOf(const py::handle& arg, const char* name, int ndim, py::ssize_t rows, py::ssize_t width,
                   bool frames_needed) {
  const py::array a = AsArray(arg, name);
  const Element element = CheckCounts(a, name);
  if (a.ndim() != ndim)
    BadValue(std::string(name) + " must have " + std::to_string(ndim) + " dimensions as the projections, not " +
             std::to_string(a.ndim()));
  ArrayView view = ViewOf(a, element);
  if (ndim == 2) {  // one row: (frames, 1, width)
    view.shape.insert(view.shape.begin() + 1, 1);
    view.strides.insert(view.strides.begin() + 1, 0);
  }
  if (view.shape[1] != rows || view.shape[2] != width)
    BadValue(std::string(name) + " must have the projections' rows and width");
  if (frames_needed && view.shape[0] < 1) BadValue(std::string(name) + " must hold at least one frame");
  if (view.shape[0] > INT_MAX / 2) BadValue(std::string(name) + " holds too many frames");
  return view;
}

std::vector<double> TimesOf(const py::handle& times, std::size_t count, const char* name) {
  py::array_t<double> t;
  try {
    t = py::module_::import("numpy").attr("asarray")(times, "float64");
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
    throw py::type_error(std::string(name) + " must be a sequence of numbers (seconds)");
  }
  if (t.ndim() != 1 || static_cast<std::size_t>(t.shape(0)) != count)
    BadValue(std::string(name) + " must hold one time per frame (" + std::to_string(count) + ")");
  std::vector<double> out(t.data(), t.data() + count);
  for (double v : out)
    if (!std::isfinite(v)) BadValue(std::string(name) + " must be finite numbers");
  return out;
}

py::array Normalise(const py::object& projections, const py::object& flats, const py::object& darks,
                    const py::object& times, const py::object& cores, const std::string& rings) {
  const RingRemoval r = ParseRings(rings);
  const py::array p = AsArray(projections, "projections");
  const Element element = CheckCounts(p, "projections");
  if (p.ndim() != 2 && p.ndim() != 3)
    BadValue("projections must have three dimensions (views, rows, width) or two (views, width), not " +
             std::to_string(p.ndim()));
  ArrayView views = ViewOf(p, element);
  const int ndim = static_cast<int>(p.ndim());
  if (ndim == 2) {
    views.shape.insert(views.shape.begin() + 1, 1);
    views.strides.insert(views.strides.begin() + 1, 0);
  }
  const py::ssize_t m = views.shape[0], h = views.shape[1], n = views.shape[2];
  if (m < 1 || h < 1 || n < 1) BadValue("projections must hold at least one view of one row of one pixel");
  if (m > (1 << 28) || n > (1 << 28) || h > (1 << 28)) BadValue("the projections are too large");
  ArrayView flat = CountsOf(flats, "flats", ndim, h, n, true);
  std::optional<ArrayView> dark;
  if (!darks.is_none()) dark = CountsOf(darks, "darks", ndim, h, n, false);
  const auto nflats = static_cast<std::size_t>(flat.shape[0]);
  const std::size_t ndarks = dark ? static_cast<std::size_t>(dark->shape[0]) : 0;
  // Without times every flat is taken together and every dark together: their
  // means serve every view.
  std::vector<double> view_times(static_cast<std::size_t>(m)), flat_times(nflats, 0.0), dark_times(ndarks, 0.0);
  for (std::size_t j = 0; j < view_times.size(); ++j) view_times[j] = static_cast<double>(j);
  if (!times.is_none()) {
    if (!py::isinstance<py::tuple>(times) || (py::len(times) != 3 && !(py::len(times) == 2 && ndarks == 0)))
      throw py::type_error("times must be None or a tuple (projection_times, flat_times, dark_times)");
    const py::tuple t = py::reinterpret_borrow<py::tuple>(times);
    view_times = TimesOf(t[0], static_cast<std::size_t>(m), "projection_times");
    flat_times = TimesOf(t[1], nflats, "flat_times");
    if (py::len(t) == 3 && !(ndarks == 0 && t[2].is_none())) dark_times = TimesOf(t[2], ndarks, "dark_times");
  }
  const int readers = CheckCores(cores);
  std::vector<py::ssize_t> shape{m, h, n};
  if (ndim == 2) shape = {m, n};
  FloatArray out(shape);
  float* data = out.mutable_data();
  auto source = std::make_unique<ArrayCounts>(ArrayCounts::Images{views, std::move(view_times)},
                                              ArrayCounts::Images{flat, std::move(flat_times)},
                                              ArrayCounts::Images{dark.value_or(ArrayView{}), std::move(dark_times)});
  Interruptible([&](const StopFlag& stop) {
    // The programs' road from counts to -ln rows: the references built from the
    // frames, each view normalised at its time, -ln taken; then each row's sinogram
    // gathered into its place.
    const Scan scan(std::move(source), static_cast<int>(m));
    const int rows = static_cast<int>(h), nviews = static_cast<int>(m), width = static_cast<int>(n);
    ProjectionStore store(WorkOutKeptRows(0, rows - 1, 0.0, rows), 0.0, nviews, width);
    store.RepairPixels(r.on());
    store.Fill(scan, readers, DefaultKernels().minusLnRow, nullptr, &stop);
    std::vector<float*> P(static_cast<std::size_t>(m));
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < nviews; ++j)
        P[j] = data + (static_cast<std::size_t>(j) * static_cast<std::size_t>(rows) + i) * static_cast<std::size_t>(width);
      store.Gather(i, P.data());
    }
    return 0;
  });
  return out;
}

// ---- the acquisition ----------------------------------------------------------------

class Acquisition {
 public:
  Acquisition(const py::object& folder, const py::object& rhp_o, const py::object& rhp_d, const py::object& rhp_q,
              const py::object& angles, const std::string& turn) {
    const Turn t = ParseTurnArgument(turn);
    const std::string path = SystemPath(folder, "path");
    const SourceSettings settings{
        ReaderSettings{OptionalPath(rhp_o, "rhp_o"), OptionalPath(rhp_d, "rhp_d"), OptionalPath(rhp_q, "rhp_q")}};
    const StatedAngles stated = StatedAnglesOf(angles);
    // On the calling thread: a log on a FIFO or a terminal is waited for there, and
    // Ctrl-C during the wait runs Python's handler (PythonSignalRaised).
    bool stopped = false;
    try {
      py::gil_scoped_release release;
      const SignalChecks checks(PythonSignalRaised);
      FailuresThrown scope;
      std::unique_ptr<ViewSource> source = OpenScan(path.c_str(), settings);
      if (source->Views() < 2) Error("too few views.");
      angles_ = stated.list ? CheckViewAngles(*stated.list, source->Views(), t, "angles")
                            : ReadViewAngles(stated.file, source->RecordedAngles(), source->Views(), t);
      scan_ = std::make_unique<Scan>(std::move(source), angles_.views);
    } catch (const FailureThrown&) {
      stopped = PyErr_Occurred() != nullptr;
      if (!stopped) throw;
    }
    if (stopped) throw py::error_already_set();
  }
  Acquisition(const Acquisition&) = delete;
  Acquisition& operator=(const Acquisition&) = delete;

  int width() const { return scan_->width(); }
  int height() const { return scan_->height(); }
  int views() const { return scan_->views(); }
  std::optional<double> first_angle() const { return angles_.stated ? std::optional<double>(angles_.first) : std::nullopt; }

  // Slices first..last (rows with dz) as a (views, slices, width) array, every view
  // read once.
  // With ring removal (any mode but off) the unusable pixels are repaired as the
  // rows are read, as the programs read them under QUELMO_RINGS.
  FloatArray Sinograms(const py::handle& first_arg, const py::handle& last_arg, double dz, const py::handle& cores,
                       const std::string& rings) {
    const RingRemoval r = ParseRings(rings);
    const int n = scan_->width(), m = scan_->views(), h = scan_->height();
    const double extra = std::ceil(std::fabs(dz));
    if (!(extra < h)) BadValue("too large vertical displacement: |dz| must be a finite number below the height");
    const long long slices = h + static_cast<long long>(extra);
    const long long first = WholeNumber(first_arg, "first"), last = WholeNumber(last_arg, "last");
    if (first < 0 || last < first || last >= slices)
      BadValue("bad slice range: rows must be from 0 to " + std::to_string(slices - 1) + ", first <= last, not " +
               std::to_string(first) + " .. " + std::to_string(last));
    const int readers = CheckCores(cores);
    const auto count = static_cast<py::ssize_t>(last - first + 1);
    FloatArray out({static_cast<py::ssize_t>(m), count, static_cast<py::ssize_t>(n)});
    float* data = out.mutable_data();
    const int i0 = static_cast<int>(first), i1 = static_cast<int>(last);
    Interruptible([&](const StopFlag& stop) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<float*> P(static_cast<std::size_t>(m));
      ProjectionStore store(WorkOutKeptRows(i0, i1, dz, h), dz, m, n);
      store.RepairPixels(r.on());
      store.Fill(*scan_, readers, DefaultKernels().minusLnRow, nullptr, &stop);
      for (int i = i0; i <= i1; ++i) {
        for (int j = 0; j < m; ++j)
          P[j] = data + (static_cast<std::size_t>(j) * static_cast<std::size_t>(count) + (i - i0)) * n;
        store.Gather(i, P.data());
      }
      return 0;
    });
    return out;
  }

 private:
  std::mutex mutex_;  // one reading at a time
  std::unique_ptr<Scan> scan_;
  ViewAngles angles_;
};

// An Acquisition whose __init__ has run: Acquisition.__new__(Acquisition) makes one
// whose C++ object was never constructed.
Acquisition& Opened(const py::handle& self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  if (!instance->get_value_and_holder().holder_constructed())
    throw py::type_error("the Acquisition was not initialised: make it with quelmo.Acquisition(path)");
  return py::cast<Acquisition&>(self);
}

}  // namespace

PYBIND11_MODULE(quelmo, m) {
  m.doc() = R"doc(Exact filtered back projection of parallel-beam CT sinograms, and the automatic
rotation-centre finder: the engine of the quelmo programs for numpy arrays.

A sinogram is an array of shape (views, channels): -ln of the normalised
transmission of one detector row, view j at ra0 + j * 180 / views degrees (360 for
a full turn), channel i at i * dr. A stack of sinograms is (views, rows, channels),
as Acquisition.sinograms gives it. Arrays are float32; float64 is rounded once to
the nearest float32 (as numpy's astype(numpy.float32)). Slices are float32
(channels, channels): attenuation per unit of dr, row 0 at the top. Results are bit
for bit what the programs write for the same data and arguments.

Failures the programs report raise quelmo.Error with their one-line message;
wrong types raise TypeError, wrong shapes and values ValueError. Ctrl-C stops a
call within a fraction of a second (KeyboardInterrupt); the module stays usable.

Acquisition      a scan (a HiPic folder, or any format the programs read): its sinograms
reconstruct      slices of a sinogram or a stack of them
remove_rings     a sinogram with its stripes evened out
find_centre      the rotation centre, as quelmo_centre finds it
centre_scan      candidates of centres and their scores and slices
normalise        -ln sinograms from raw counts, flats and darks
Error            the programs' failures
UnsureCentre     the warning find_centre gives when it is unsure
)doc";
  m.attr("__version__") = QUELMO_VERSION;

  errorType = PyErr_NewException("quelmo.Error", PyExc_Exception, nullptr);
  if (!errorType) throw py::error_already_set();
  m.add_object("Error", py::reinterpret_steal<py::object>(errorType));
  py::setattr(m.attr("Error"), "__doc__",
              py::str("A failure the programs report: the exception's text is their one-line message."));
  unsureType = PyErr_NewException("quelmo.UnsureCentre", PyExc_UserWarning, nullptr);
  if (!unsureType) throw py::error_already_set();
  m.add_object("UnsureCentre", py::reinterpret_steal<py::object>(unsureType));
  py::setattr(m.attr("UnsureCentre"), "__doc__",
              py::str("find_centre is unsure of the centre it returns: the text is the line quelmo_centre prints "
                      "(why, and a scan form to try around it)."));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FailureThrown& failure) {
      // The line's bytes as os.fsdecode gives them: a name that is not UTF-8 keeps
      // its bytes (os.fsencode(str(error)) is the line the program prints).
      PyObject* text = PyUnicode_DecodeFSDefaultAndSize(failure.line.data(),
                                                        static_cast<Py_ssize_t>(failure.line.size()));
      if (text) {
        PyErr_SetObject(errorType, text);
        Py_DECREF(text);
      }
    }
  });

  py::class_<Acquisition>(m, "Acquisition", R"doc(
A scan (a HiPic acquisition folder, or any format the programs read, told apart
by its content), opened and checked as the programs do.

Acquisition(path, rhp_o=None, rhp_d=None, rhp_q=None, angles=None, turn="half")

path    the scan (for HiPic: the folder with dark image, I0 images, views, log):
        str, bytes or os.PathLike
rhp_o   the log's path (as RHP_O; default: output.log in the folder; "-": standard
        input). A log on a FIFO is waited for; Ctrl-C ends the wait.
rhp_d   the dark image's file name in the folder (as RHP_D; default: dark.img)
rhp_q   the images' prefix letter (as RHP_Q; default: q)
angles  the views' angles in degrees: a sequence or array of one per view, or the
        path of a file of them (as QUELMO_ANGLES); default: the scan's own angles,
        if it records any
turn    "half" or "full": what the views span (as QUELMO_TURN), for checking angles

With stated angles, a closing view (one turn after the first) is dropped from
`views`, and `first_angle` is the first view's angle (add it to ra0). A scan the
programs refuse raises quelmo.Error with their message.
)doc")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&, const py::object&,
                    const std::string&>(),
           py::arg("path"), py::arg("rhp_o") = py::none(), py::arg("rhp_d") = py::none(),
           py::arg("rhp_q") = py::none(), py::arg("angles") = py::none(), py::arg("turn") = "half")
      .def_property_readonly(
          "width", [](const py::object& self) { return Opened(self).width(); }, "Pixels per image row (channels).")
      .def_property_readonly(
          "height", [](const py::object& self) { return Opened(self).height(); }, "Rows per image.")
      .def_property_readonly(
          "views", [](const py::object& self) { return Opened(self).views(); },
          "Number of views reconstructed (a closing view dropped).")
      .def_property_readonly(
          "first_angle", [](const py::object& self) { return Opened(self).first_angle(); },
          "The first view's angle in degrees where angles are stated, else None (add it to ra0).")
      .def(
          "sinogram",
          [](const py::object& self, const py::object& row, double dz, const py::object& cores,
             const std::string& rings) {
            Acquisition& a = Opened(self);
            FloatArray stack = a.Sinograms(row, row, dz, cores, rings);
            return FloatArray(stack.reshape({stack.shape(0), stack.shape(2)}));
          },
          py::arg("row"), py::arg("dz") = 0.0, py::arg("cores") = py::none(), py::arg("rings") = "off", R"doc(
The -ln sinogram of slice `row`: float32 (views, width), exactly as the programs
gather it: row `row` of every view. With dz, the vertical displacement of the
sample over the scan in rows, view j gives row row + s(j) (zeros where that leaves
the image), and slices number height + ceil(|dz|). cores: reading threads (None:
every processor the process may use); the values do not depend on it.
rings: the ring removal the sinogram is for (as QUELMO_RINGS): with any mode but
"off" the unusable pixels (zero or saturated counts) are repaired as the rows are
read, as the programs read them; the stripes themselves are removed by
reconstruct's, find_centre's or centre_scan's rings= (or remove_rings), so that
reconstruct(a.sinogram(row, rings=mode), rc, rings=mode) is quelmo's slice under
QUELMO_RINGS=mode bit for bit.
)doc")
      .def(
          "sinograms",
          [](const py::object& self, const py::object& first, const py::object& last, double dz,
             const py::object& cores, const std::string& rings) {
            return Opened(self).Sinograms(first, last, dz, cores, rings);
          },
          py::arg("first"), py::arg("last"), py::arg("dz") = 0.0, py::arg("cores") = py::none(),
          py::arg("rings") = "off", R"doc(
The -ln sinograms of slices first .. last (inclusive): float32 (views, slices, width),
[:, i, :] being sinogram(first + i, dz, rings=rings), every view read once for the
range (as quelmo reads it). reconstruct() takes the array as it is.
)doc");

  m.def("reconstruct", &Reconstruct, py::arg("sinogram"), py::arg("rc"), py::arg("dr") = 1.0,
        py::arg("ra0") = 0.0, py::arg("threads") = 2, py::arg("cores") = py::none(), py::arg("turn") = "half",
        py::arg("rings") = "off", py::arg("angles") = py::none(), R"doc(
Slices by filtered back projection, bit for bit the floats quelmo writes for the
same sinograms and arguments.

sinogram  (views, width): one slice, float32 (width, width) back;
          (views, rows, width): every row, float32 (rows, width, width) back, the
          slices reconstructed side by side as quelmo runs a range (as many in
          flight as cores and memory allow). float32, or float64 rounded once.
rc        rotation centre in channels (0 is the first), strictly inside the row
dr        detector interval (the slice is attenuation per unit of dr; > 0)
ra0       angle of the first view, degrees
threads   view shares of a slice (CBP_THREADS, 1 .. views): the values depend on it
cores     processors used (QUELMO_CORES, 1 .. 1024); None: all this process may
          use. The values do not depend on it.
turn      "half" (the views cover 180 degrees) or "full" (360 degrees, as
          QUELMO_TURN=full: the axis anywhere on the row, the slice W x W with
          W = width + 2 ceil(|rc - (width - 1)/2|))
rings     stripe removal as QUELMO_RINGS: "off", "sort", "sort:W" or "all" (with
          Acquisition's sinograms read with the same rings=, so that their
          unusable pixels are repaired as the programs repair them)
angles    the views' angles in degrees, one per row of the sinogram (a sequence,
          an array, or the path of a file as QUELMO_ANGLES), checked as quelmo
          checks QUELMO_ANGLES: equally spaced over the turn within a tenth of the
          step; a closing view (one turn after the first) is left out; the first
          angle adds to ra0. None: view j at ra0 + j * 180 / views degrees.

One slice: the plan and workspace of the last call are kept and reused by the next
call of the same shape, threads, cores, dr and turn (and rc, for a full turn). The
GIL is released while reconstructing.
)doc");

  m.def("remove_rings", &RemoveRingsFrom, py::arg("sinogram"), py::arg("mode") = "sort", R"doc(
The sinogram (views, width) with stripes removed as QUELMO_RINGS=mode removes them
before reconstructing ("sort", "sort:W", "all" or "off"): a new float32 array.
reconstruct(remove_rings(s, mode), rc) is reconstruct(s, rc, rings=mode) bit for bit.
)doc");

  m.def("_engine_seconds", &EngineSeconds, py::arg("sinogram"), py::arg("rc"), py::arg("threads") = 2,
        "For the benchmark: seconds of the engine's slice alone, as reconstruct(sinogram, rc) runs it.");

  m.def("normalise", &Normalise, py::arg("projections"), py::arg("flats"), py::arg("darks") = py::none(),
        py::arg("times") = py::none(), py::arg("cores") = py::none(), py::arg("rings") = "off", R"doc(
The -ln sinograms of raw counts, made exactly as the programs make them from a scan
(the same bytes as an acquisition of those counts read through Acquisition):
float32 (views, rows, width), ready for reconstruct() ((views, width) for
two-dimensional counts).

projections  counts of the views, (views, rows, width) or (views, width): whole
             numbers of up to 32 bits, float32 or float64 (each converted once to
             the nearest float32), e.g. from h5py or tifffile
flats        counts of the flat frames (beam, no sample): (frames, rows, width)
darks        counts of the dark frames (no beam): (frames, rows, width); None:
             a dark of 0
times        None: every flat frame was taken together and every dark together,
             and their means serve every view. Or a tuple (projection_times,
             flat_times, dark_times) of seconds on one clock: frames taken
             together (no view between them, closer than the median view
             interval) are averaged, and each view takes the line between the
             blocks around its time (the block itself before the first block or
             after the last)
cores        reading threads (None: every processor); the values do not depend
             on it
rings        the ring removal the sinograms are for (as QUELMO_RINGS): with any
             mode but "off" the unusable pixels are repaired, as
             Acquisition.sinograms(rings=) repairs them

Per pixel, in double: R = flat - dark, N = view - dark, transmission = N / R
rounded to float32 where R > 0 and N > 0, else 0; the sinogram is -ln of it (0
where the transmission is 0), correctly rounded.
)doc");

  m.def("find_centre", &FindCentre, py::arg("sinogram"), py::arg("turn") = "half", py::arg("threads") = 2,
        py::arg("cores") = py::none(), py::arg("rings") = "off", R"doc(
The rotation centre of a sinogram as quelmo_centre's automatic form finds it: the
value of its `centre` line (channels, two decimals), as a float. When the program
would say it is unsure, a quelmo.UnsureCentre warning carries its line.

sinogram  (views, width), float32 or float64, e.g. Acquisition.sinogram(row); or a
          stack (views, rows, width) of an odd number of rows, whose middle row is
          searched and whose mean gives the sinogram estimates, as quelmo_centre
          takes up to two rows on each side of its slice (as many on both sides):
          find_centre(a.sinograms(row - k, row + k)) with k = min(2, row,
          a.height - 1 - row) is the program's line for slice row
turn      "half" or "full" (as QUELMO_TURN)
threads   view shares of the candidates' slices (CBP_THREADS), as the program's
cores     processors used; None: all
rings     stripe removal on the sinogram before the search (as QUELMO_RINGS)
)doc");

  m.def("centre_scan", &CentreScan, py::arg("sinogram"), py::arg("rc1"), py::arg("rc2"), py::arg("step"),
        py::arg("threads") = 2, py::arg("cores") = py::none(), py::arg("slices") = true, py::arg("rings") = "off",
        R"doc(
The candidates rc1, rc1 + step, ... <= rc2 (channels) scored as quelmo_centre's scan
form scores them: (centres, scores, slices). centres and scores are float64
(candidates,) in ascending centre (lower scores are better); slices is float32
(candidates, width, width), slice i reconstructed at centres[i] with dr 1 and ra0 0.
The slices are bounded as the program's stack is (about 4 GiB: a larger scan raises
ValueError); slices=False keeps none (slices is then (0, 0, 0)). rings: stripe
removal on the sinogram first (as QUELMO_RINGS), as the program takes it.
)doc");
}

#endif  // __has_include(<Python.h>)
