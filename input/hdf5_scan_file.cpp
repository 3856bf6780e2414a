// The libhdf5 layer of the HDF5 scan source (see hdf5_scan_file.h).
#include "input/hdf5_scan_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "common/printable.h"
#include "input/hdf5_inflate.h"
#include "input/hdf5_library.h"
#include "input/read_exactly_at.h"

namespace h5scan {
namespace {

// Every call into the library holds this lock (the library serialises its calls
// anyway). Recursive: a scan that fails while being opened is closed under it.
// Never destroyed: a failure may end the process while a reading thread holds it.
std::recursive_mutex& LibraryLock() {
  // The first call creates the lock, and every later call returns that same one, so the threads
  // that open, read and close scans all share one lock.
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// The lock, with the library's error printing silenced on this thread (the library
// keeps that setting per thread).
class Library {
 public:
  // The lock is the only member, so it is held before the body runs, and the silencing call below
  // is itself made under it.
  Library() : hold_(LibraryLock()) {
    // One flag per thread: each thread silences the library on its first Library and skips the
    // call afterwards.
    thread_local bool silenced = false;
    if (!silenced) {
      // With no function set, the library prints nothing when a call fails; failures reach this
      // layer only through return values and turn into its own lines.
      H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
      silenced = true;
    }
  }

 private:
  // Released when the Library goes out of scope, so the lock covers the whole scope that declares
  // one.
  std::lock_guard<std::recursive_mutex> hold_;
};

// An identifier of the library, closed by its own close function.
class Id {
 public:
  Id() = default;
  // A negative id, such as a failed library call returns, is never closed, so the result of any
  // call can be wrapped before it is tested.
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Id() { Reset(); }
  // The moved-from Id is left at -1, so only the new owner closes the identifier.
  Id(Id&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = -1; }
  Id& operator=(Id&& o) noexcept {
    if (this != &o) {
      // Whatever this Id held is closed before it takes the other's identifier.
      Reset();
      id_ = o.id_;
      close_ = o.close_;
      o.id_ = -1;
    }
    return *this;
  }
  hid_t get() const { return id_; }
  // Library calls return a negative identifier when they fail.
  bool ok() const { return id_ >= 0; }

 private:
  void Reset() {
    // Resetting to -1 makes a second Reset, or the destructor after a move, do nothing.
    if (id_ >= 0 && close_) close_(id_);
    id_ = -1;
  }
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// The close function for identifiers that H5Oopen returns, whatever kind of object they name.
herr_t CloseObject(hid_t id) { return H5Oclose(id); }

// External links are never followed: their traversal fails.
herr_t RefuseExternalLink(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) { return -1; }

// The filter id Storage compares against each entry of a dataset's filter list; ids of unknown
// filters appear only in failure lines.
constexpr H5Z_filter_t kLz4Filter = 32004;

std::string Number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// The destructor body closes fd first; then the members go in reverse order: spaces, sets, lapl,
// and the file last, after its datasets. ~ScanFile destroys these under the library lock.
struct ScanFile::Handles {
  ~Handles() {
    if (fd >= 0) close(fd);
  }
  // Opened before the library opens the file and used by ReadExactlyAt for contiguous,
  // uncompressed and deflated reads and for the LZ4 header checks.
  int fd = -1;  // the file, for this layer's own reads
  Id file;
  Id lapl;
  // sets[s] and spaces[s] belong to layout.stacks[s]; Open pushes all three together, and Walk may
  // later swap sets[s] for a dataset opened with its own access list.
  std::vector<Id> sets;    // one per stack
  std::vector<Id> spaces;  // each stack's file space, its selection set per read
  // Taken from fstat, it bounds every offset and size check made while opening.
  std::uint64_t file_size = 0;
};

// Example: file "scan.h5" and text "there is no /entry." give "scan.h5 : bad HDF5 scan: there is
// no /entry.", both parts passed through AppendPrintable.
std::string BadScanLine(const std::string& file, std::string_view text) {
  std::string line;
  AppendPrintable(&line, file);
  line += " : bad HDF5 scan: ";
  AppendPrintable(&line, text);
  return line;
}

namespace {

// What opening needs besides the handles: the file's name for messages and the
// failure line once there is one.
struct Context {
  // A reference: the Context must not outlive the string, which is the caller's name in Open and
  // file_ in Walk.
  const std::string& file;
  hid_t file_id;
  hid_t lapl;
  std::uint64_t file_size;
  std::string* line;
  // Returns false so that bool functions can end with return c.Fail(...); each call overwrites the
  // line, so the last failure is the one reported.
  bool Fail(const std::string& text) {
    *line = BadScanLine(file, text);
    return false;
  }
};

// Whether object exists, following soft links inside the file; a link to another
// file on the way is a failure.
enum class Found { kYes, kNo, kFailed };
// Each prefix of the path is checked in turn. For "/entry/data": at 0, the '/' found from 1 is at
// 6, giving "/entry"; then none is found, giving "/entry/data". So each link's type is seen before
// the next step traverses it.
Found Exists(Context& c, const std::string& object) {
  std::size_t at = 0;
  while (at < object.size()) {
    std::size_t next = object.find('/', at + 1);
    if (next == std::string::npos) next = object.size();
    const std::string prefix = object.substr(0, next);
    at = next;
    // The root has no link of its own to test.
    if (prefix.empty() || prefix == "/") continue;
    const htri_t exists = H5Lexists(c.file_id, prefix.c_str(), c.lapl);
    // A lookup error counts as absent, not as a failure line.
    if (exists <= 0) return Found::kNo;
    H5L_info_t info;
    if (H5Lget_info(c.file_id, prefix.c_str(), &info, c.lapl) < 0) return Found::kNo;
    // Only hard and soft links pass; external and user-defined links end the open here, before
    // H5Oexists_by_name could traverse them.
    if (info.type != H5L_TYPE_HARD && info.type != H5L_TYPE_SOFT) {
      c.Fail(prefix + " is a link to another file.");
      return Found::kFailed;
    }
    // A soft link whose target is missing counts as absent.
    if (H5Oexists_by_name(c.file_id, prefix.c_str(), c.lapl) <= 0) return Found::kNo;
  }
  return Found::kYes;
}

// The object as a dataset, or a failure line.
bool OpenDataset(Context& c, const std::string& object, Id* set) {
  *set = Id(H5Oopen(c.file_id, object.c_str(), c.lapl), CloseObject);
  // H5Oopen opens an object of any kind, so the type is checked next.
  if (!set->ok()) return c.Fail(object + " cannot be opened.");
  if (H5Iget_type(set->get()) != H5I_DATASET) return c.Fail(object + " is not a dataset.");
  return true;
}

// The dimensions of a simple data space of the given rank.
bool Dimensions(Context& c, const std::string& object, hid_t set, int rank, hsize_t* dims) {
  Id space(H5Dget_space(set), H5Sclose);
  if (!space.ok()) return c.Fail(object + " cannot be read.");
  // A scalar or empty data space has no dimension.
  const int n = H5Sget_simple_extent_type(space.get()) == H5S_SIMPLE ? H5Sget_simple_extent_ndims(space.get()) : 0;
  // Example: a 2-D dataset where rank 3 is wanted gives "… has 2 dimensions."
  if (n != rank)
    return c.Fail(object + " has " + std::to_string(n) + (n == 1 ? " dimension." : " dimensions."));
  // dims must have room for rank entries; the library returns the rank it wrote.
  if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) != rank) return c.Fail(object + " cannot be read.");
  return true;
}

// The storage of a dataset: contiguous inside the file, or chunked with filters
// this layer reads. chunk gets the chunk's dimensions (0: contiguous).
bool Storage(Context& c, const std::string& object, hid_t set, int rank, std::uint64_t element,
             const hsize_t* dims, hsize_t* chunk, std::uint64_t* chunk_bytes, Stack* stack = nullptr) {
  // The creation property list gives the external file list, the layout, the chunk shape and the
  // filters.
  Id dcpl(H5Dget_create_plist(set), H5Pclose);
  if (!dcpl.ok()) return c.Fail(object + " cannot be read.");
  // Data kept in external files is refused, so every byte read lies inside this file and the
  // file_size checks bound it.
  if (H5Pget_external_count(dcpl.get()) != 0) return c.Fail(object + " is stored in other files.");
  const H5D_layout_t layout = H5Pget_layout(dcpl.get());
  std::uint64_t total = element;
  for (int d = 0; d < rank; ++d) {
    // Each dimension is at most 2^40, and dividing by dims[d] + 1 keeps the multiply below from
    // overflowing, even when a dimension is 0. Example: element 2 and dims {1000, 2048, 2048} give
    // 8,388,608,000 bytes.
    if (dims[d] > (std::uint64_t{1} << 40) || total > UINT64_MAX / (dims[d] + 1))
      return c.Fail(object + " is larger than the file.");
    total *= dims[d];
  }
  *chunk_bytes = 0;
  std::fill(chunk, chunk + rank, 0);
  if (layout == H5D_CONTIGUOUS || layout == H5D_COMPACT) {
    // Compact data is checked against the file's size too, though it has no offset.
    if (total > c.file_size) return c.Fail(object + " is larger than the file.");
    // An empty dataset needs no offset.
    if (layout == H5D_CONTIGUOUS && total > 0) {
      const haddr_t offset = H5Dget_offset(set);
      if (offset == HADDR_UNDEF) return c.Fail(object + " has no data written.");
      // Written as total > size - offset, after offset <= size, so the sum can never overflow.
      if (offset > c.file_size || total > c.file_size - offset) return c.Fail(object + " lies outside the file.");
      // Only stacks get an address; ReadVector passes no stack and lets the library read its data.
      if (stack) stack->address = offset;
    }
    // Compact storage passes for a 1-D vector the library reads, but not for a stack this layer
    // reads itself.
    if (layout == H5D_COMPACT && stack) return c.Fail(object + " is stored in a layout this program does not read.");
    return true;
  }
  if (layout != H5D_CHUNKED) return c.Fail(object + " is stored in a layout this program does not read.");
  // H5Pget_chunk returns the chunk's rank, which must equal the dataset's.
  if (H5Pget_chunk(dcpl.get(), rank, chunk) != rank) return c.Fail(object + " cannot be read.");
  std::uint64_t bytes = element;
  // A chunk may hold more frames than the stack, but no more rows or channels than a frame, so a
  // chunk row of chunk[2] elements never exceeds width.
  for (int d = 1; d < rank; ++d)
    if (chunk[d] > dims[d]) return c.Fail(object + " has chunks larger than its frames.");
  for (int d = 0; d < rank; ++d) {
    // Every factor is bounded alone and the product after each multiply, so bytes is never more
    // than kMaxChunkBytes once the loop ends; chunk[d] is nonzero from here on.
    if (chunk[d] == 0 || chunk[d] > kMaxChunkBytes) return c.Fail(object + " has chunks larger than " + Number(kMaxChunkBytes) + " bytes.");
    bytes *= chunk[d];
    if (bytes > kMaxChunkBytes) return c.Fail(object + " has chunks larger than " + Number(kMaxChunkBytes) + " bytes.");
  }
  // Every chunk takes an entry of its own in the index, far more than 8 bytes.
  std::uint64_t nchunks = 1;
  for (int d = 0; d < rank; ++d) {
    // Ceiling division per dimension. Example: dims {100, 2048, 2048} and chunk {1, 256, 2048}
    // give 100 × 8 × 1 = 800 chunks, which needs a file of at least 6400 bytes.
    nchunks *= (dims[d] + chunk[d] - 1) / chunk[d];
    if (nchunks > c.file_size / 8) return c.Fail(object + " has more chunks than the file can hold.");
  }
  const int nfilters = H5Pget_nfilters(dcpl.get());
  // A negative count is the library's error; more than eight filters is refused too.
  if (nfilters < 0 || nfilters > 8) return c.Fail(object + " has a filter list this program does not read.");
  for (int k = 0; k < nfilters; ++k) {
    unsigned flags = 0, config = 0;
    std::size_t nvalues = 0;
    char name[64] = {};
    // The name buffer and nvalues are only places for the library to write; no filter values are
    // asked for.
    const H5Z_filter_t id = H5Pget_filter2(dcpl.get(), static_cast<unsigned>(k), &flags, &nvalues, nullptr,
                                           sizeof name, name, &config);
    // The known filter's label, used in the messages below.
    const char* known = id == H5Z_FILTER_DEFLATE ? "deflate"
                        : id == H5Z_FILTER_SHUFFLE ? "shuffle"
                        : id == kLz4Filter ? "LZ4"
                                           : nullptr;
    if (!known) {
      return c.Fail(object + " is compressed with filter " + std::to_string(id) +
                    (id == 32008 ? " (Bitshuffle)" : id == H5Z_FILTER_SZIP ? " (szip)" : "") +
                    ", which this program does not read.");
    }
    // H5Zfilter_avail tells whether the library can apply the filter, built in or loaded as a
    // plugin.
    if (H5Zfilter_avail(id) <= 0) {
      return c.Fail(object + " is compressed with filter " + std::to_string(id) + " (" + known +
                    "), which is not installed (Debian: hdf5-filter-plugin).");
    }
    // Examples: shuffle then deflate sets shuffle and kDeflate; deflate alone sets kDeflate;
    // shuffle alone fails, being both first and last; shuffle with LZ4 fails. Without a stack, any
    // order of known filters passes, since the library decodes vectors itself.
    if (stack) {
      // This layer reads shuffle then deflate, or deflate, or LZ4 alone.
      const bool first = k == 0, last = k == nfilters - 1;
      if (id == H5Z_FILTER_SHUFFLE && first && !last) {
        stack->shuffle = true;
      } else if (id == H5Z_FILTER_DEFLATE && last) {
        stack->coding = Coding::kDeflate;
      } else if (id == kLz4Filter && first && last) {
        stack->coding = Coding::kLz4;
      } else {
        return c.Fail(object + " has a filter list this program does not read.");
      }
    }
  }
  // A chunked stack with no filters has plain chunks, each exactly chunk_bytes long.
  if (stack && nfilters == 0) stack->coding = Coding::kChunked;
  *chunk_bytes = bytes;
  return true;
}

// Reads a 1-D dataset of length n as memory_type (its class must be one of the
// classes given) into out.
template <typename T>
bool ReadVector(Context& c, const std::string& object, hid_t memory_type, bool floats_allowed, std::uint64_t n,
                std::vector<T>* out) {
  // n is the count expected; the message wording takes a float vector to be angles per projection
  // and an integer one to be keys per frame.
  Id set;
  if (!OpenDataset(c, object, &set)) return false;
  hsize_t dims[1];
  if (!Dimensions(c, object, set.get(), 1, dims)) return false;
  if (dims[0] != n) {
    return c.Fail(object + " has " + Number(dims[0]) + " values for " + Number(n) +
                  (floats_allowed ? " projections." : " frames."));
  }
  Id type(H5Dget_type(set.get()), H5Tclose);
  const H5T_class_t cls = type.ok() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
  const std::size_t size = type.ok() ? H5Tget_size(type.get()) : 0;
  // The file's type only has to be in the right class and size; H5Dread converts it to
  // memory_type.
  const bool integer = cls == H5T_INTEGER && size >= 1 && size <= 8;
  const bool floating = floats_allowed && cls == H5T_FLOAT && (size == 4 || size == 8);
  if (!integer && !floating) {
    return c.Fail(object + (floats_allowed ? " does not hold numbers." : " does not hold integers."));
  }
  hsize_t chunk[1];
  std::uint64_t chunk_bytes = 0;
  // Storage measures the file's own element size, so a vector gets the same external, layout, size
  // and filter checks as a stack.
  if (!Storage(c, object, set.get(), 1, size, dims, chunk, &chunk_bytes)) return false;
  // With n of 0 the vector is empty and nothing is read.
  out->assign(n, T{});
  if (n > 0 && H5Dread(set.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) < 0)
    return c.Fail(object + " cannot be read.");
  return true;
}

}  // namespace

// Steps in order: a regular file and its size, the library's open, the group, the stacks, the
// frames and angles, the counts, then Walk. Every failure returns nullptr with *line set, and the
// partly built scan is then destroyed.
std::unique_ptr<ScanFile> ScanFile::Open(const std::string& file, const std::string& group, std::string* line) {
  // Declared first, so destroyed last: a scan that fails is destroyed while this lock is still
  // held, and ~ScanFile takes it again.
  Library library;
  std::unique_ptr<ScanFile> scan(new ScanFile());
  scan->file_ = file;
  scan->handles_ = std::make_unique<Handles>();
  Handles& h = *scan->handles_;
  ScanLayout& layout = scan->layout_;

  // A regular file (never waiting on a named pipe), its size known before the library opens it.
  {
    // O_NONBLOCK keeps a named pipe from blocking the open, and fstat then refuses it; O_CLOEXEC
    // keeps the descriptor from passing to programs this process runs.
    h.fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool regular = h.fd >= 0 && fstat(h.fd, &st) == 0 && S_ISREG(st.st_mode);
    // A descriptor that was opened but is not a regular file is closed by ~Handles when the scan
    // is destroyed.
    if (!regular) {
      *line = BadScanLine(file, "the file cannot be opened.");
      return nullptr;
    }
    h.file_size = static_cast<std::uint64_t>(st.st_size);
  }
  Id fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // The library takes no lock on the file, and does not fail where file locking is disabled.
  H5Pset_file_locking(fapl.get(), 0, 1);
  // fapl is closed when Open returns; the file identifier does not depend on it.
  h.file = Id(H5Fopen(file.c_str(), H5F_ACC_RDONLY, fapl.get()), H5Fclose);
  if (!h.file.ok()) {
    *line = BadScanLine(file, "the HDF5 library cannot open the file.");
    return nullptr;
  }
  h.lapl = Id(H5Pcreate(H5P_LINK_ACCESS), H5Pclose);
  // Every lookup made with lapl calls RefuseExternalLink when it meets an external link, which
  // makes that traversal fail.
  H5Pset_elink_cb(h.lapl.get(), RefuseExternalLink, nullptr);
  // The Context holds bare identifiers; Handles keeps owning them.
  Context c{file, h.file.get(), h.lapl.get(), h.file_size, line};

  // The layout: the group named, /exchange, "entry", or the one entry there is.
  const auto has = [&](const std::string& object, bool* yes) {
    // has returns false only when a link to another file was met (the line is set); an object that
    // is absent gives true, with *yes false.
    const Found f = Exists(c, object);
    *yes = f == Found::kYes;
    return f != Found::kFailed;
  };
  bool yes = false;
  std::string g = group;
  // A named group must exist and be either NXtomo (instrument/detector/data) or Data Exchange
  // (data), tried in that order.
  if (!g.empty()) {
    if (!has(g, &yes)) return nullptr;
    if (!yes) {
      c.Fail("there is no " + g + ".");
      return nullptr;
    }
    if (!has(g + "/instrument/detector/data", &yes)) return nullptr;
    layout.nxtomo = yes;
    if (!yes) {
      if (!has(g + "/data", &yes)) return nullptr;
      if (!yes) {
        c.Fail(g + " holds neither instrument/detector/data (NXtomo) nor data (Data Exchange).");
        return nullptr;
      }
    }
  } else {
    // With no group named, /exchange/data comes first, so a file holding both forms is read as
    // Data Exchange.
    if (!has("/exchange/data", &yes)) return nullptr;
    if (yes) {
      g = "/exchange";
    } else {
      if (!has("/entry/instrument/detector/data", &yes)) return nullptr;
      if (yes) {
        g = "/entry";
      } else {
        // Any root group holding an NXtomo stack, when there is exactly one.
        std::vector<std::string> names;
        // A lambda without captures converts to the library's callback pointer; returning 1 stops
        // the walk at 1024 names, and 0 goes on.
        const auto collect = [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
          auto& list = *static_cast<std::vector<std::string>*>(data);
          if (list.size() >= 1024) return 1;
          list.emplace_back(name);
          return 0;
        };
        // The result is not tested: the names gathered before any stop or error are used.
        H5Literate(h.file.get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, collect, &names);
        std::vector<std::string> entries;
        for (const std::string& name : names) {
          // Names longer than 1024 characters are not considered.
          if (name.size() > 1024) continue;
          if (!has("/" + name + "/instrument/detector/data", &yes)) return nullptr;
          if (yes) entries.push_back("/" + name);
        }
        if (entries.empty()) {
          c.Fail("there is neither /exchange/data nor an NXtomo entry.");
          return nullptr;
        }
        if (entries.size() > 1) {
          // Example: entries "/a" and "/b" give "there are 2 NXtomo entries; name one as FILE:/a."
          c.Fail("there are " + std::to_string(entries.size()) + " NXtomo entries; name one as FILE:" +
                 entries[0] + ".");
          return nullptr;
        }
        g = entries[0];
      }
      // Both the /entry case and the root search read the file as NXtomo.
      layout.nxtomo = true;
    }
  }
  layout.group = g;

  // The stacks, the projections first; time: their place in the time order.
  struct Wanted {
    // The path of the dataset.
    std::string object;
    // The role each frame of the stack takes.
    Role role;
    // The stack's rank in the Data Exchange time order: darks 0, flats before 1, projections 2,
    // flats after 3. NXtomo uses 0 only.
    int time;
  };
  std::vector<Wanted> wanted;
  if (layout.nxtomo) {
    wanted.push_back({g + "/instrument/detector/data", Role::kProjection, 0});
  } else {
    // data_white is used when it exists or when data_white_pre does not; in the second case its
    // absence fails below as a required stack.
    bool white = false, pre = false;
    if (!has(g + "/data_white", &white) || !has(g + "/data_white_pre", &pre)) return nullptr;
    wanted.push_back({g + "/data", Role::kProjection, 2});
    wanted.push_back({g + "/data_dark", Role::kDark, 0});
    wanted.push_back({g + (white || !pre ? "/data_white" : "/data_white_pre"), Role::kFlat, 1});
    wanted.push_back({g + "/data_white_post", Role::kFlat, 3});
  }
  std::vector<Role> roles;
  std::vector<int> times;
  // Stacks, sets, spaces, roles and times are pushed together only for datasets found, so a
  // skipped optional stack leaves no gap in the indices.
  for (const Wanted& w : wanted) {
    if (!has(w.object, &yes)) return nullptr;
    if (!yes) {
      // Flats after the views and darks are optional (without darks the dark is 0).
      if (w.object == g + "/data_white_post" || w.object == g + "/data_dark") continue;
      c.Fail("there is no " + w.object + ".");
      return nullptr;
    }
    Id set;
    if (!OpenDataset(c, w.object, &set)) return nullptr;
    hsize_t dims[3];
    if (!Dimensions(c, w.object, set.get(), 3, dims)) return nullptr;
    if (dims[0] < 1) {
      c.Fail(w.object + " has no frames.");
      return nullptr;
    }
    if (dims[0] > static_cast<hsize_t>(kMaxFrames)) {
      c.Fail(w.object + " has more than " + Number(kMaxFrames) + " frames.");
      return nullptr;
    }
    if (dims[1] < 1 || dims[2] < 1 || dims[1] > static_cast<hsize_t>(kMaxSide) ||
        dims[2] > static_cast<hsize_t>(kMaxSide)) {
      c.Fail(w.object + " has frames of " + Number(dims[1]) + " x " + Number(dims[2]) +
             " pixels (1 to 65535 each way).");
      return nullptr;
    }
    // The projections come first in wanted and are required, so their frames set the size every
    // later stack must match.
    if (h.sets.empty()) {
      layout.height = static_cast<int>(dims[1]);
      layout.width = static_cast<int>(dims[2]);
    } else if (dims[1] != static_cast<hsize_t>(layout.height) || dims[2] != static_cast<hsize_t>(layout.width)) {
      c.Fail(w.object + " has frames of " + Number(dims[1]) + " x " + Number(dims[2]) + " pixels, " +
             layout.stacks[0].object + " of " + std::to_string(layout.height) + " x " + std::to_string(layout.width) + ".");
      return nullptr;
    }
    Id type(H5Dget_type(set.get()), H5Tclose);
    bool floats = false;
    // H5Tequal compares the whole type, so only 16-bit unsigned integers or 32-bit floats pass, in
    // either byte order.
    if (type.ok() && (H5Tequal(type.get(), H5T_IEEE_F32LE) > 0 || H5Tequal(type.get(), H5T_IEEE_F32BE) > 0)) {
      floats = true;
    } else if (!(type.ok() && (H5Tequal(type.get(), H5T_STD_U16LE) > 0 || H5Tequal(type.get(), H5T_STD_U16BE) > 0))) {
      c.Fail(w.object + " holds neither 16-bit unsigned integers nor 32-bit floats.");
      return nullptr;
    }
    Stack stack;
    stack.object = w.object;
    stack.frames = static_cast<std::int64_t>(dims[0]);
    stack.floats = floats;
    // type is valid here, since both passing branches above required it.
    stack.big_endian = H5Tget_order(type.get()) == H5T_ORDER_BE;
    hsize_t chunk[3];
    if (!Storage(c, w.object, set.get(), 3, floats ? 4 : 2, dims, chunk, &stack.chunk_bytes, &stack)) return nullptr;
    stack.chunk_frames = chunk[0];
    stack.chunk_rows = chunk[1];
    stack.chunk_channels = chunk[2];
    // Each stack keeps its file space; an LZ4 read sets its selection under the library lock, then
    // reads.
    Id space(H5Dget_space(set.get()), H5Sclose);
    if (!space.ok()) {
      c.Fail(w.object + " cannot be read.");
      return nullptr;
    }
    layout.stacks.push_back(stack);
    // The moved-from Ids are left at -1, so the loop's locals close nothing.
    h.sets.push_back(std::move(set));
    h.spaces.push_back(std::move(space));
    roles.push_back(w.role);
    times.push_back(w.time);
  }

  // The frames in time order, and the angles.
  if (layout.nxtomo) {
    const Stack& data = layout.stacks[0];
    const std::string detector = g + "/instrument/detector";
    std::vector<long long> keys;
    if (!has(detector + "/image_key", &yes)) return nullptr;
    if (!yes) {
      c.Fail("there is no " + detector + "/image_key.");
      return nullptr;
    }
    // One key per frame of the projection stack, read as long long whatever integer type the file
    // holds.
    if (!ReadVector(c, detector + "/image_key", H5T_NATIVE_LLONG, false, static_cast<std::uint64_t>(data.frames), &keys))
      return nullptr;
    std::vector<double> angles;
    layout.angles_object = g + "/sample/rotation_angle";
    // From here on yes tells whether angles exist; nothing before its use in the loop below
    // changes it.
    if (!has(layout.angles_object, &yes)) return nullptr;
    if (yes && !ReadVector(c, layout.angles_object, H5T_NATIVE_DOUBLE, true,
                           static_cast<std::uint64_t>(data.frames), &angles))
      return nullptr;
    for (std::int64_t f = 0; f < data.frames; ++f) {
      const long long key = keys[static_cast<std::size_t>(f)];
      if (key < 0 || key > 3) {
        c.Fail(detector + "/image_key has the value " + std::to_string(key) + " at frame " + std::to_string(f) + ".");
        return nullptr;
      }
      if (key == 3) continue;
      const Role kind = key == 0 ? Role::kProjection : key == 1 ? Role::kFlat : Role::kDark;
      // The frame's place is f, its index in the stack, so skipped key-3 frames leave gaps in the
      // places.
      layout.frames.push_back(Frame{0, f, kind, f});
      // Angles are kept only for projections, in frame order, so angles_deg[k] belongs to the k-th
      // projection.
      if (kind == Role::kProjection && yes) layout.angles_deg.push_back(angles[static_cast<std::size_t>(f)]);
    }
  } else {
    const std::int64_t projections = layout.stacks[0].frames;
    // Stacks are laid out by rank. Example: 10 darks, 20 flats before and 1800 projections give
    // places 0–9 dark, 10–29 flat and 30–1829 projection, with any flats after following from
    // 1830.
    for (int t = 0; t < 4; ++t)
      for (std::size_t s = 0; s < layout.stacks.size(); ++s)
        if (times[s] == t)
          for (std::int64_t f = 0; f < layout.stacks[s].frames; ++f)
            layout.frames.push_back(Frame{static_cast<int>(s), f, roles[s],
                                          static_cast<std::int64_t>(layout.frames.size())});
    layout.angles_object = g + "/theta";
    if (!has(layout.angles_object, &yes)) return nullptr;
    // theta must hold one value per frame of the projection stack.
    if (yes && !ReadVector(c, layout.angles_object, H5T_NATIVE_DOUBLE, true, static_cast<std::uint64_t>(projections),
                           &layout.angles_deg))
      return nullptr;
  }
  for (std::size_t k = 0; k < layout.angles_deg.size(); ++k) {
    // NaN or an infinite angle is refused, since the views are later sorted by angle with <.
    if (!std::isfinite(layout.angles_deg[k])) {
      c.Fail(layout.angles_object + " holds a value that is not a finite number, for projection " + std::to_string(k) + ".");
      return nullptr;
    }
  }
  const auto count = [&](Role kind) {
    return std::count_if(layout.frames.begin(), layout.frames.end(), [&](const Frame& f) { return f.role == kind; });
  };
  // An NXtomo file whose keys are all 1, 2 or 3 leaves no projection.
  if (count(Role::kProjection) == 0) {
    c.Fail(layout.stacks[0].object + " holds no projection.");
    return nullptr;
  }
  // Flats are required here; darks are not.
  if (count(Role::kFlat) == 0) {
    c.Fail("there is no flat field" + std::string(layout.nxtomo ? " (image_key 1)." : "."));
    return nullptr;
  }
  // The scan is returned only once every chunk index has been walked and checked.
  if (!scan->Walk(line)) return nullptr;
  return scan;
}

ScanFile::~ScanFile() {
  // Closing every identifier happens under the lock, as every library call here does.
  if (handles_) {
    Library library;
    handles_.reset();
  }
}

namespace {

// Walks the chunk index of a chunked stack into stack->chunks, checking every chunk
// (see the header); false with the line.
bool WalkChunks(Context& c, hid_t set, int fd, int height, int width, Stack* stack) {
  const hsize_t dims[3] = {static_cast<hsize_t>(stack->frames), static_cast<hsize_t>(height),
                           static_cast<hsize_t>(width)};
  const hsize_t chunk[3] = {stack->chunk_frames, stack->chunk_rows, stack->chunk_channels};
  // A compressed chunk may come out a little larger than the chunk itself.
  const std::uint64_t stored_bound = stack->chunk_bytes + stack->chunk_bytes / 8 + 4096;
  hsize_t at[3];
  // Chunks are pushed frames, then rows, then channels, which is the order ReadRows indexes
  // stack.chunks by.
  for (at[0] = 0; at[0] < dims[0]; at[0] += chunk[0])
    for (at[1] = 0; at[1] < dims[1]; at[1] += chunk[1])
      for (at[2] = 0; at[2] < dims[2]; at[2] += chunk[2]) {
        unsigned mask = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        const std::string where = stack->object + " chunk at frame " + Number(at[0]) + ", row " + Number(at[1]) +
                                  ", channel " + Number(at[2]);
        // at is always a chunk's first coordinate, stepping by the chunk's size.
        if (H5Dget_chunk_info_by_coord(set, at, &mask, &address, &size) < 0)
          return c.Fail(where + " cannot be read.");
        // A chunk never written has no address.
        if (address == HADDR_UNDEF) return c.Fail(stack->object + " has chunks not written.");
        if (address > c.file_size || size > c.file_size - address) return c.Fail(where + " lies outside the file.");
        // A chunk stored as it is holds exactly the chunk's bytes.
        const bool plain = stack->coding == Coding::kChunked || (mask & (stack->shuffle ? 2u : 1u)) != 0;
        // A plain chunk must hold exactly chunk_bytes; a compressed one at most the bound.
        if (plain ? size != stack->chunk_bytes : size > stored_bound) {
          return c.Fail(where + " is stored in " + Number(size) + " bytes, for " + Number(stack->chunk_bytes) + ".");
        }
        // An LZ4 chunk begins with the size it decompresses to (big-endian, 8 bytes)
        // and the block size (4 bytes): the plugin allocates what they say.
        if (stack->coding == Coding::kLz4 && (mask & 1u) == 0) {
          unsigned char head[12];
          if (size < 12 || !ReadExactlyAt(fd, head, 12, address))
            return c.Fail(where + " cannot be read.");
          std::uint64_t total = 0, block = 0;
          // Big-endian bytes 00 00 00 00 00 10 00 00 give 1,048,576.
          for (int b = 0; b < 8; ++b) total = total << 8 | head[b];
          for (int b = 8; b < 12; ++b) block = block << 8 | head[b];
          // The declared size must be exactly the chunk's bytes, and the block size 1 to that
          // size.
          if (total != stack->chunk_bytes || block == 0 || block > total) {
            return c.Fail(where + " declares " + Number(total) + " bytes, for " + Number(stack->chunk_bytes) + ".");
          }
        }
        // Kept for ReadRows: where the chunk lies, its stored size and its filter mask.
        stack->chunks.push_back(Stack::Chunk{address, size, mask});
      }
  return true;
}

// A pixel of the file's type as a float, on any host.
inline float Pixel(const unsigned char* p, bool floats, bool big_endian) {
  // Example: the big-endian bytes 0x01 0x02 give 258.
  if (!floats) return static_cast<float>(big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
  // The 32-bit pattern is assembled in the host's integers from the file's byte order and then
  // copied into the float, so the host's own order never matters.
  const std::uint32_t bits = big_endian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                           std::uint32_t{p[2]} << 8 | p[3])
                                        : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                           std::uint32_t{p[1]} << 8 | p[0]);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// Runs within Open's lock; contiguous stacks, with chunk_bytes 0, have no index to walk.
bool ScanFile::Walk(std::string* line) {
  Library library;
  Handles& h = *handles_;
  Context c{file_, h.file.get(), h.lapl.get(), h.file_size, line};
  for (std::size_t s = 0; s < layout_.stacks.size(); ++s) {
    Stack& stack = layout_.stacks[s];
    if (stack.chunk_bytes == 0) continue;
    if (!WalkChunks(c, h.sets[s].get(), h.fd, layout_.height, layout_.width, &stack)) return false;
    if (stack.coding == Coding::kLz4) {
      // Read through the library one chunk at a time, the chunk cache holding none.
      Id dapl(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
      H5Pset_elink_cb(dapl.get(), RefuseExternalLink, nullptr);
      // No slots and no bytes of chunk cache, so the library keeps no decoded chunk between reads.
      H5Pset_chunk_cache(dapl.get(), 0, 0, 1.0);
      Id set(H5Dopen2(h.file.get(), stack.object.c_str(), dapl.get()), H5Dclose);
      if (!set.ok()) return c.Fail(stack.object + " cannot be opened.");
      // The moved-in dataset replaces the one H5Oopen gave, which is closed; spaces[s] stays the
      // space taken earlier.
      h.sets[s] = std::move(set);
    }
  }
  return true;
}

// Rows row_first .. row_first + row_count - 1 of frame f.index go to out, row r at out + r *
// stride. scratch needs row_count × width × 4 bytes, which is what each path below uses at most.
// Only the LZ4 path calls the library and takes its lock; the others read through fd.
bool ScanFile::ReadRows(const Frame& f, int row_first, int row_count, void* scratch, float* out, std::size_t stride,
                        std::string* line) const {
  const Stack& stack = layout_.stacks[static_cast<std::size_t>(f.stack)];
  const Handles& h = *handles_;
  const std::uint64_t width = static_cast<std::uint64_t>(layout_.width);
  const std::uint64_t height = static_cast<std::uint64_t>(layout_.height);
  const std::uint64_t element = stack.floats ? 4 : 2;
  unsigned char* bytes = static_cast<unsigned char*>(scratch);
  const auto failed = [&](const char* what) {
    *line = BadScanLine(file_, stack.object + " frame " + std::to_string(f.index) + what);
    return false;
  };
  // Row r of the read, channels c0 .. c0+n-1, from pixels laid out at src one after another.
  const auto put = [&](std::uint64_t r, std::uint64_t c0, std::uint64_t n, const unsigned char* src) {
    float* row = out + r * stride + c0;
    for (std::uint64_t x = 0; x < n; ++x) row[x] = Pixel(src + x * element, stack.floats, stack.big_endian);
  };
  const std::uint64_t rows = static_cast<std::uint64_t>(row_count);
  const std::uint64_t first = static_cast<std::uint64_t>(row_first);
  const std::uint64_t frame = static_cast<std::uint64_t>(f.index);

  switch (stack.coding) {
    case Coding::kContiguous: {
      // The rows are one run of bytes.
      const std::uint64_t offset = stack.address + ((frame * height + first) * width) * element;
      if (!ReadExactlyAt(h.fd, bytes, static_cast<std::size_t>(rows * width * element), offset))
        return failed(" cannot be read.");
      for (std::uint64_t r = 0; r < rows; ++r) put(r, 0, width, bytes + r * width * element);
      return true;
    }
    case Coding::kLz4: {
      Library library;
      const hid_t space = h.spaces[static_cast<std::size_t>(f.stack)].get();
      const hsize_t start[3] = {frame, first, 0};
      // One frame, the rows wanted, every channel.
      const hsize_t count[3] = {1, rows, width};
      const hsize_t elements = rows * width;
      // The memory side is one run of rows × width values, and the library converts to native
      // floats or unsigned shorts.
      Id memory(H5Screate_simple(1, &elements, nullptr), H5Sclose);
      if (!memory.ok() || H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
          H5Dread(h.sets[static_cast<std::size_t>(f.stack)].get(), stack.floats ? H5T_NATIVE_FLOAT : H5T_NATIVE_USHORT,
                  memory.get(), space, H5P_DEFAULT, scratch) < 0)
        return failed(" cannot be read.");
      for (std::uint64_t r = 0; r < rows; ++r) {
        float* row = out + r * stride;
        if (stack.floats) {
          // Already native floats, so the row is copied as it is.
          std::memcpy(row, static_cast<const float*>(scratch) + r * width, width * sizeof(float));
        } else {
          const std::uint16_t* in = static_cast<const std::uint16_t*>(scratch) + r * width;
          for (std::uint64_t x = 0; x < width; ++x) row[x] = static_cast<float>(in[x]);
        }
      }
      return true;
    }
    case Coding::kChunked:
    case Coding::kDeflate:
      break;
  }

  // Chunked: each chunk the rows cross, rows r0 .. r1-1 of the frame within it.
  const std::uint64_t cf = stack.chunk_frames, cr = stack.chunk_rows, cc = stack.chunk_channels;
  // Chunk columns across a frame and bands of chunk rows down it, each rounded up for edge chunks.
  const std::uint64_t across = (width + cc - 1) / cc;
  const std::uint64_t down = (height + cr - 1) / cr;
  // The frame's place inside its chunk.
  const std::uint64_t df = frame % cf;
  // Example: rows 100 to 399 with 256-row chunks give band 0 with rows 100–255 (n 156) and band 1
  // with rows 256–399 (n 144).
  for (std::uint64_t band = first / cr; band * cr < first + rows; ++band) {
    const std::uint64_t r0 = std::max(first, band * cr), r1 = std::min(first + rows, (band + 1) * cr);
    const std::uint64_t n = r1 - r0;
    for (std::uint64_t k = 0; k < across; ++k) {
      // The same index order WalkChunks pushed the chunks in.
      const Stack::Chunk& chunk = stack.chunks[((frame / cf) * down + band) * across + k];
      // The last column of chunks may pass the frame's edge. Example: width 2000 and cc 512 give
      // c0 1536 and nc 464; each chunk row still holds cc elements.
      const std::uint64_t c0 = k * cc, nc = std::min(cc, width - c0);
      // The rows wanted are one run of elements in the chunk.
      const std::uint64_t at = (df * cr + (r0 - band * cr)) * cc;
      const std::uint64_t count = n * cc;
      // Deflate is undone unless it was skipped; shuffle is undone unless it was skipped.
      const bool inflate = stack.coding == Coding::kDeflate && (chunk.skipped & (stack.shuffle ? 2u : 1u)) == 0;
      const bool shuffled = stack.shuffle && (chunk.skipped & 1u) == 0;
      if (!inflate) {
        // A chunk whose shuffle was applied but whose deflate was skipped is not read by this
        // layer; the read fails with its line.
        if (shuffled) return failed(" cannot be read.");
        if (!ReadExactlyAt(h.fd, bytes, static_cast<std::size_t>(count * element), chunk.address + at * element))
          return failed(" cannot be read.");
        // Rows in the chunk lie cc elements apart; only the nc channels inside the frame are kept.
        for (std::uint64_t r = 0; r < n; ++r) put(r0 - first + r, c0, nc, bytes + r * cc * element);
        continue;
      }
      // Shuffled: byte b of every element lies in plane b (chunk elements apart).
      const std::uint64_t planes = shuffled ? element : 1;
      const std::uint64_t per_plane = shuffled ? count : count * element;
      const std::uint64_t chunk_elements = stack.chunk_bytes / element;
      // At most four: one range per byte of a pixel when shuffled, else one.
      InflateRange ranges[4];
      for (std::uint64_t p = 0; p < planes; ++p) {
        // Example: 2-byte pixels, 524,288 elements a chunk, at 1000 and count 2048 give the ranges
        // [1000, 3048) and [525288, 527336).
        ranges[p].first = shuffled ? p * chunk_elements + at : at * element;
        ranges[p].out = std::span<unsigned char>(bytes + p * per_plane, static_cast<std::size_t>(per_plane));
      }
      const InflateResult result = InflateChunk(h.fd, chunk.address, chunk.stored, stack.chunk_bytes,
                                                std::span<const InflateRange>(ranges, planes), false);
      if (result == InflateResult::kPastSize) return failed(" has a chunk that inflates past its size.");
      if (result == InflateResult::kShort) return failed(" has a chunk that inflates short of its size.");
      if (result != InflateResult::kOk) return failed(" cannot be read.");
      unsigned char pixel[4];
      for (std::uint64_t r = 0; r < n; ++r) {
        float* row = out + (r0 - first + r) * stride + c0;
        for (std::uint64_t x = 0; x < nc; ++x) {
          const std::uint64_t e = r * cc + x;
          if (shuffled) {
            // The pixel's bytes gathered from the planes, per_plane bytes apart in scratch.
            for (std::uint64_t b = 0; b < element; ++b) pixel[b] = bytes[b * per_plane + e];
            row[x] = Pixel(pixel, stack.floats, stack.big_endian);
          } else {
            // Unshuffled, the inflated elements lie together in the file's order.
            row[x] = Pixel(bytes + e * element, stack.floats, stack.big_endian);
          }
        }
      }
    }
  }
  return true;
}

}  // namespace h5scan
