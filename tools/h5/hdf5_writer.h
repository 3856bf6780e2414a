// Fixture writer for HDF5 scans: NXtomo and Data Exchange files written with libhdf5
// itself, from counts given frame by frame, contiguous or chunked, plain or compressed.
// The tests, the fuzz corpus writer, the benchmarks and the HDF5-to-HiPic converter
// make their files with it; it also writes the malformed objects the tests refuse.
// Every failure of the library throws std::runtime_error naming the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/hdf5_library.h"

namespace h5w {

// The element type an object is written with. kU16 and kF32 are what scans hold;
// the others are for files the reader must refuse.
enum class Type { kU16, kF32, kI32, kF64, kU16BigEndian, kF32BigEndian };

// How a dataset is stored: contiguous when chunk is empty, else chunked with these
// chunk dimensions and the filters asked for (applied in the order shuffle, deflate, LZ4).
struct Storage {
  std::vector<hsize_t> chunk;
  bool shuffle = false;
  int deflate = 0;  // 1..9: deflate at that level
  bool lz4 = false; // the LZ4 filter (id 32004), from Debian's hdf5-filter-plugin
};

// One open file, created (truncated) at path; closed by the destructor.
class File {
 public:
  explicit File(const std::string& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // A dataset at object (groups on the way created) of the given dimensions; data
  // holds the product of dims values, converted from float to type by the library.
  void Dataset(const std::string& object, const std::vector<hsize_t>& dims, Type type,
               const std::vector<float>& data, const Storage& storage = {});
  // A 1-D dataset of integers or doubles.
  void Integers(const std::string& object, const std::vector<long long>& values);
  void Doubles(const std::string& object, const std::vector<double>& values);
  // A group (and the groups on the way), with an NX_class attribute when nx_class
  // is not empty.
  void Group(const std::string& object, const std::string& nx_class = "");
  void SoftLink(const std::string& target, const std::string& link);
  void ExternalLink(const std::string& file, const std::string& target, const std::string& link);
  hid_t id() const { return file_; }

 private:
  hid_t file_ = -1;
};

// A scan's frames, each height rows of width counts, in the order taken: darks,
// flats before the views, the views, flats after them.
struct ScanCounts {
  int width = 0, height = 0;
  std::vector<std::vector<float>> darks, flats_before, views, flats_after;
  std::vector<double> angles_deg;  // one per view; empty: none written
};

// NXtomo: /entry (NX_class NXentry) with instrument/detector/data (frames x rows x
// channels, frames in the order above), instrument/detector/image_key, sample/
// rotation_angle (degrees; 0 for the references) and data/data linked to the frames.
// entry names the entry group.
void WriteNxtomo(const std::string& path, const ScanCounts& scan, Type type, const Storage& storage,
                 const std::string& entry = "/entry");
// Data Exchange: /exchange/data, data_white (the flats before), data_white_post
// (after, when there are any), data_dark and theta.
void WriteDataExchange(const std::string& path, const ScanCounts& scan, Type type, const Storage& storage);

// Storage chunked along frames only: chunk (frames_per_chunk, rows_per_chunk, width),
// each clipped to the stack's own extent by the writer.
Storage FrameChunks(int frames_per_chunk, int rows_per_chunk, int width, int deflate = 0);

}  // namespace h5w
