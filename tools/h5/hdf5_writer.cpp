// Writing HDF5 scans with libhdf5 (see hdf5_writer.h).
#include "tools/h5/hdf5_writer.h"

#include <algorithm>
#include <stdexcept>

namespace h5w {
namespace {

// The filter id that `Storage::lz4` asks for. A negative result from `H5Pset_filter` for it is
// reported as the filter being unavailable, and the write fails because the filter is mandatory.
constexpr H5Z_filter_t kLz4Filter = 32004;

// Every failure in this file ends here, so the exception text carries the "HDF5 writer: " prefix
// and, where the caller gives one, the object's path.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("HDF5 writer: " + what); }

// Picks the on-disk type with an explicit byte order. The big-endian members store big-endian
// bytes whatever the host is, and `H5Dwrite` converts from the memory type given with the data.
hid_t FileType(Type type) {
  switch (type) {
    case Type::kU16: return H5T_STD_U16LE;
    case Type::kF32: return H5T_IEEE_F32LE;
    case Type::kI32: return H5T_STD_I32LE;
    case Type::kF64: return H5T_IEEE_F64LE;
    case Type::kU16BigEndian: return H5T_STD_U16BE;
    case Type::kF32BigEndian: return H5T_IEEE_F32BE;
  }
  // Reached only for a value outside the six enumerators, all of which the switch handles.
  return H5T_STD_U16LE;
}

// Link creation properties that create the groups on the way.
hid_t Intermediate() {
  // The caller owns the returned property list and must `H5Pclose` it after the create call that
  // uses it.
  const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  return lcpl;
}

// Shared by `Dataset`, `Integers` and `Doubles`. It builds a simple dataspace of `dims` and a
// creation list (chunked and filtered only when `storage.chunk` is set), creates the dataset with
// any missing groups on its path, then writes the whole buffer in one call. `memory_type` says how
// to read `data`; `file_type` says how to store it.
void Write(hid_t file, const std::string& object, const std::vector<hsize_t>& dims, hid_t file_type,
           hid_t memory_type, const void* data, const Storage& storage) {
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_obj_track_times(dcpl, 0);  // the same file on every run
  if (!storage.chunk.empty()) {
    // Fits the chunk to the dataset. Missing trailing entries become 1, extra entries are dropped,
    // and each is clamped to 1..`dims[d]`. For example, `{3,2,4}` on a 1-frame 2x4 stack becomes
    // `{1,2,4}`, and a zero extent still gets a chunk of 1.
    std::vector<hsize_t> chunk = storage.chunk;
    chunk.resize(dims.size(), 1);
    for (std::size_t d = 0; d < dims.size(); ++d) chunk[d] = std::max<hsize_t>(1, std::min(chunk[d], dims[d]));
    H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
    // Filters are set only inside this branch, so `shuffle`, `deflate` and `lz4` have no effect on
    // contiguous storage.
    if (storage.shuffle) H5Pset_shuffle(dcpl);
    if (storage.deflate > 0) H5Pset_deflate(dcpl, static_cast<unsigned>(storage.deflate));
    if (storage.lz4 && H5Pset_filter(dcpl, kLz4Filter, H5Z_FLAG_MANDATORY, 0, nullptr) < 0)
      Fail(object + ": the LZ4 filter is not available");
  }
  // The property lists and dataspace are closed before the result is checked, so a throw from
  // `Fail` leaves none of them open.
  const hid_t lcpl = Intermediate();
  const hid_t set = H5Dcreate2(file, object.c_str(), file_type, space, lcpl, dcpl, H5P_DEFAULT);
  H5Pclose(lcpl);
  H5Pclose(dcpl);
  H5Sclose(space);
  if (set < 0) Fail(object + ": not created");
  // `H5S_ALL` for both spaces writes the full extent, so `data` must hold the product of `dims`
  // elements of `memory_type`. `Dataset` checks this; `Integers` and `Doubles` take `dims` from
  // the vector's own size.
  const herr_t written = H5Dwrite(set, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
  H5Dclose(set);
  if (written < 0) Fail(object + ": not written");
}

// Stores `text` as a scalar fixed-length C string attribute sized to include the terminating null;
// "NXentry", for example, takes 8 bytes.
void Attribute(hid_t object, const char* name, const std::string& text) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, text.size() + 1);
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attribute, type, text.c_str());
  H5Aclose(attribute);
  H5Sclose(space);
  H5Tclose(type);
}

// The frames of several lists one after another.
std::vector<float> Stack(std::initializer_list<const std::vector<std::vector<float>>*> lists, std::size_t frame) {
  // Frames are appended list by list in the order given, each checked to hold exactly `frame`
  // values, giving one buffer laid out frames x rows x channels.
  std::vector<float> out;
  for (const auto* list : lists)
    for (const auto& f : *list) {
      if (f.size() != frame) Fail("a frame of the wrong size");
      out.insert(out.end(), f.begin(), f.end());
    }
  return out;
}

}  // namespace

File::File(const std::string& path) {
  // `H5F_ACC_TRUNC` replaces any existing file at `path`, which lets one path be rewritten for
  // each new file.
  file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file_ < 0) Fail(path + ": not created");
}

File::~File() {
  if (file_ >= 0) H5Fclose(file_);
}

void File::Dataset(const std::string& object, const std::vector<hsize_t>& dims, Type type,
                   const std::vector<float>& data, const Storage& storage) {
  // `count` is the product of `dims`. For example, `{6,2,4}` needs 48 floats, and any zero extent
  // needs empty data.
  hsize_t count = 1;
  for (hsize_t d : dims) count *= d;
  if (count != data.size()) Fail(object + ": data of the wrong size");
  Write(file_, object, dims, FileType(type), H5T_NATIVE_FLOAT, data.data(), storage);
}

void File::Integers(const std::string& object, const std::vector<long long>& values) {
  // One dimension of `values.size()` with default (contiguous) storage, stored as little-endian
  // 64-bit integers.
  Write(file_, object, {values.size()}, H5T_STD_I64LE, H5T_NATIVE_LLONG, values.data(), {});
}

void File::Doubles(const std::string& object, const std::vector<double>& values) {
  Write(file_, object, {values.size()}, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.data(), {});
}

void File::Group(const std::string& object, const std::string& nx_class) {
  hid_t group = -1;
  // An existing link is opened instead of created, so a group already made by an earlier call on
  // some path can still get its `NX_class` here.
  if (H5Lexists(file_, object.c_str(), H5P_DEFAULT) > 0) {
    group = H5Gopen2(file_, object.c_str(), H5P_DEFAULT);
  } else {
    const hid_t lcpl = Intermediate();
    const hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
    H5Pset_obj_track_times(gcpl, 0);
    group = H5Gcreate2(file_, object.c_str(), lcpl, gcpl, H5P_DEFAULT);
    H5Pclose(gcpl);
    H5Pclose(lcpl);
  }
  if (group < 0) Fail(object + ": group not created");
  if (!nx_class.empty()) Attribute(group, "NX_class", nx_class);
  H5Gclose(group);
}

void File::SoftLink(const std::string& target, const std::string& link) {
  const hid_t lcpl = Intermediate();
  // A soft link stores `target` as a path resolved only when followed, so the target need not
  // exist yet.
  const herr_t made = H5Lcreate_soft(target.c_str(), file_, link.c_str(), lcpl, H5P_DEFAULT);
  H5Pclose(lcpl);
  if (made < 0) Fail(link + ": link not created");
}

void File::ExternalLink(const std::string& file, const std::string& target, const std::string& link) {
  const hid_t lcpl = Intermediate();
  // Records the other file's name and a path inside it; neither is opened or checked here.
  const herr_t made = H5Lcreate_external(file.c_str(), target.c_str(), file_, link.c_str(), lcpl, H5P_DEFAULT);
  H5Pclose(lcpl);
  if (made < 0) Fail(link + ": link not created");
}

void WriteNxtomo(const std::string& path, const ScanCounts& scan, Type type, const Storage& storage,
                 const std::string& entry) {
  // The product is taken in `size_t` so `width` times `height` cannot overflow `int`.
  const std::size_t frame = static_cast<std::size_t>(scan.width) * static_cast<std::size_t>(scan.height);
  const std::vector<float> data = Stack({&scan.darks, &scan.flats_before, &scan.views, &scan.flats_after}, frame);
  std::vector<long long> keys;
  std::vector<double> angles;
  // Appends `n` reference frames with one image key and angle 0. The keys follow NXtomo's
  // `image_key`: 2 for dark, 1 for flat, 0 for projection.
  const auto add = [&](std::size_t n, long long key) {
    for (std::size_t k = 0; k < n; ++k) {
      keys.push_back(key);
      angles.push_back(0.0);
    }
  };
  add(scan.darks.size(), 2);
  add(scan.flats_before.size(), 1);
  for (std::size_t j = 0; j < scan.views.size(); ++j) {
    keys.push_back(0);
    // Without recorded angles the views are spread evenly over 180 degrees, so 3 views give 0, 60
    // and 120. With recorded angles, each view takes the entry at its index.
    angles.push_back(scan.angles_deg.empty() ? 180.0 * static_cast<double>(j) / static_cast<double>(scan.views.size())
                                             : scan.angles_deg[j]);
  }
  add(scan.flats_after.size(), 1);
  File file(path);
  // The groups are made first so each gets its `NX_class` before datasets are written under it.
  // The data's first extent, `keys.size()`, counts every frame of all four lists.
  file.Group(entry, "NXentry");
  file.Group(entry + "/instrument", "NXinstrument");
  file.Group(entry + "/instrument/detector", "NXdetector");
  file.Group(entry + "/sample", "NXsample");
  file.Group(entry + "/data", "NXdata");
  const std::string detector = entry + "/instrument/detector";
  file.Dataset(detector + "/data", {keys.size(), static_cast<hsize_t>(scan.height), static_cast<hsize_t>(scan.width)},
               type, data, storage);
  file.Integers(detector + "/image_key", keys);
  file.Doubles(entry + "/sample/rotation_angle", angles);
  // `data/data` points at the detector's frames rather than holding a second copy.
  file.SoftLink(detector + "/data", entry + "/data/data");
}

void WriteDataExchange(const std::string& path, const ScanCounts& scan, Type type, const Storage& storage) {
  const std::size_t frame = static_cast<std::size_t>(scan.width) * static_cast<std::size_t>(scan.height);
  File file(path);
  // Each non-empty list becomes its own dataset with the same type and storage. An empty list
  // writes nothing, so a scan with no flats after has no `data_white_post`.
  const auto stack = [&](const char* object, const std::vector<std::vector<float>>& frames) {
    if (frames.empty()) return;
    file.Dataset(object, {frames.size(), static_cast<hsize_t>(scan.height), static_cast<hsize_t>(scan.width)}, type,
                 Stack({&frames}, frame), storage);
  };
  stack("/exchange/data", scan.views);
  stack("/exchange/data_white", scan.flats_before);
  stack("/exchange/data_white_post", scan.flats_after);
  stack("/exchange/data_dark", scan.darks);
  // `theta` is written only when angles were recorded.
  if (!scan.angles_deg.empty()) file.Doubles("/exchange/theta", scan.angles_deg);
}

Storage FrameChunks(int frames_per_chunk, int rows_per_chunk, int width, int deflate) {
  Storage storage;
  // Used with `(4,2,256)` on a 3-frame stack of 8 rows by 256 channels, for example, `Write`
  // clamps the chunks to 3x2x256. Shuffle and LZ4 stay off.
  storage.chunk = {static_cast<hsize_t>(frames_per_chunk), static_cast<hsize_t>(rows_per_chunk),
                   static_cast<hsize_t>(width)};
  storage.deflate = deflate;
  return storage;
}

}  // namespace h5w
