// The HDF5 scan source on files written with libhdf5 itself: both layouts and every
// storage read back exactly, the frames' roles, times and angles, every refusal with
// its exact line, hostile chunks, and the child process that contains the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "input/hdf5_check.h"
#include "input/hdf5_inflate.h"
#include "input/hdf5_library.h"
#include "input/hdf5_scan.h"
#include "input/hdf5_scan_file.h"
#include "tests/support/temp_dir.h"
#include "tools/h5/hdf5_writer.h"

namespace {

using h5w::ScanCounts;
using h5w::Storage;
using h5w::Type;

// A frame of width x height counts drawn from seed (whole numbers, or with fractions).
std::vector<float> Frame(int width, int height, std::uint32_t seed, bool fractions = false) {
  // Each frame gets its own generator from its seed, so a seed always yields the same frame and
  // the expected data can be rebuilt at will.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> counts(0, 65535);
  std::vector<float> f(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Counts run from 0 to 65535, which fits a 16-bit unsigned sample exactly; with the added 0.25 a
  // value needs at most 18 significant bits, well within a float's 24, so float files also read
  // back bit for bit.
  for (float& v : f) v = static_cast<float>(counts(rng)) + (fractions ? 0.25f : 0.0f);
  return f;
}

// Seeds count up from 1 across darks, flats before, views and flats after in that order, so no two
// frames are alike. With 2 darks and 3 flats before, for example, the darks take seeds 1 and 2,
// the flats 3 to 5 and the first view 6.
ScanCounts Counts(int width, int height, int darks, int before, int views, int after, bool fractions = false) {
  ScanCounts s;
  s.width = width;
  s.height = height;
  std::uint32_t seed = 1;
  for (int k = 0; k < darks; ++k) s.darks.push_back(Frame(width, height, seed++, fractions));
  for (int k = 0; k < before; ++k) s.flats_before.push_back(Frame(width, height, seed++, fractions));
  for (int k = 0; k < views; ++k) s.views.push_back(Frame(width, height, seed++, fractions));
  for (int k = 0; k < after; ++k) s.flats_after.push_back(Frame(width, height, seed++, fractions));
  return s;
}

// The frames as the file orders them in time.
std::vector<const std::vector<float>*> TimeOrder(const ScanCounts& s) {
  // The result points into s, so s must outlive it.
  std::vector<const std::vector<float>*> all;
  for (const auto* list : {&s.darks, &s.flats_before, &s.views, &s.flats_after})
    for (const auto& f : *list) all.push_back(&f);
  return all;
}

// EXPECT rather than ASSERT, so a failed open prints the refusal line and still returns null; each
// caller asserts on the result itself.
std::unique_ptr<h5scan::ScanFile> OpenOrFail(const std::string& file, const std::string& group = "") {
  std::string line;
  auto scan = h5scan::ScanFile::Open(file, group, &line);
  EXPECT_TRUE(scan) << line;
  return scan;
}

// Every frame read back in row bands of each size, compared bit for bit.
void ExpectFramesRead(const h5scan::ScanFile& scan, const ScanCounts& s) {
  // Positions in this list are the frame indices compared against layout().frames, so the writer's
  // frame order must match darks, flats before, views, flats after.
  const auto frames = TimeOrder(s);
  ASSERT_EQ(scan.layout().frames.size(), frames.size());
  const std::size_t w = static_cast<std::size_t>(s.width);
  // Bands of 1, 2 and the full height; with height 5 a band of 2 reads rows 0-1, 2-3 and a short
  // last band of row 4 alone.
  for (int band : {1, 2, s.height}) {
    // Four bytes per pixel, room for one band of the widest sample type read here.
    std::vector<std::byte> scratch(static_cast<std::size_t>(band) * w * 4);
    // Output rows are spaced twice the width apart, so ReadRows must honour the row stride instead
    // of packing rows; the gaps keep their -1 and are never compared.
    std::vector<float> out(static_cast<std::size_t>(band) * w * 2, -1.0f);
    for (std::size_t k = 0; k < frames.size(); ++k)
      for (int r0 = 0; r0 < s.height; r0 += band) {
        // Rows left in the frame, for the short last band.
        const int n = std::min(band, s.height - r0);
        std::string line;
        // Arguments: the frame, its first row, the row count, the scratch, the output and the
        // output's row stride in floats.
        ASSERT_TRUE(scan.ReadRows(scan.layout().frames[k], r0, n, scratch.data(), out.data(), 2 * w, &line)) << line;
        for (int r = 0; r < n; ++r)
          ASSERT_EQ(0, std::memcmp(out.data() + static_cast<std::size_t>(r) * 2 * w,
                                   frames[k]->data() + static_cast<std::size_t>(r0 + r) * w, w * sizeof(float)))
              << "frame " << k << " row " << r0 + r << " band " << band;
      }
  }
}

// One parameter row: the sample type on disk and the storage (chunk shape, filters) the writer
// uses.
struct StorageCase {
  const char* name;
  Type type;
  Storage storage;
};

// Each way a detector stores its frames; each row catches a fault of one read path.
const StorageCase kStorages[] = {
    {"contiguous_u16", Type::kU16, {}},
    {"contiguous_f32", Type::kF32, {}},
    {"contiguous_big_endian", Type::kU16BigEndian, {}},
    {"chunk_per_frame", Type::kU16, {{1, 5, 7}}},
    {"chunks_of_rows", Type::kU16, {{1, 2, 7}}},                  // a band crossing chunk rows
    {"chunks_split_channels", Type::kF32, {{1, 2, 3}}},           // edge chunks wider than the frame's end
    {"chunks_of_frames", Type::kU16, {{3, 2, 7}}},                // several frames per chunk
    {"deflate", Type::kU16, {{1, 5, 7}, false, 4}},
    {"deflate_bands", Type::kF32, {{2, 2, 3}, false, 6}},
    {"shuffle_deflate", Type::kU16, {{1, 3, 7}, true, 4}},
    {"shuffle_deflate_f32_big_endian", Type::kF32BigEndian, {{2, 2, 4}, true, 1}},
    {"lz4", Type::kU16, {{1, 2, 7}, false, 0, true}},
};

// Parameterised over kStorages; each case writes both layouts from the same frames.
class Storages : public testing::TestWithParam<StorageCase> {};

TEST_P(Storages, BothLayoutsReadBackBitForBit) {
  TempDir dir;
  // A 7 x 5 frame with 2 darks, 3 flats before, 6 views and 2 flats after; fractions only for
  // float types, since a 16-bit sample cannot hold them.
  ScanCounts s = Counts(7, 5, 2, 3, 6, 2, GetParam().type == Type::kF32 || GetParam().type == Type::kF32BigEndian);
  h5w::WriteNxtomo(dir / "nx.h5", s, GetParam().type, GetParam().storage);
  h5w::WriteDataExchange(dir / "dx.h5", s, GetParam().type, GetParam().storage);
  for (const char* name : {"nx.h5", "dx.h5"}) {
    SCOPED_TRACE(name);
    auto scan = OpenOrFail(dir / name);
    ASSERT_TRUE(scan);
    // Width is the channel count and height the row count, as passed to Counts.
    EXPECT_EQ(7, scan->layout().width);
    EXPECT_EQ(5, scan->layout().height);
    ExpectFramesRead(*scan, s);
  }
}

// Each case is named after its name field, so a failure shows which storage broke.
INSTANTIATE_TEST_SUITE_P(Hdf5, Storages, testing::ValuesIn(kStorages),
                         [](const testing::TestParamInfo<StorageCase>& info) { return std::string(info.param.name); });

TEST(Hdf5Source, RolesTimesAndAnglesOfAnNxtomoScan) {
  TempDir dir;
  // Nine frames in time: darks at places 0 and 1, flats at 2 and 3, views at 4 to 7, one flat at
  // 8.
  ScanCounts s = Counts(4, 3, 2, 2, 4, 1);
  s.angles_deg = {90, 0, 135, 45};  // recorded out of order: views are served by angle
  h5w::WriteNxtomo(dir / "nx.h5", s, Type::kU16, {});
  auto source = OpenHdf5Scan((dir / "nx.h5").c_str());
  // Views are served sorted by angle: view 0 is the 0-degree frame at place 5, view 1 the
  // 45-degree one at place 7, view 2 the 90-degree one at place 4.
  ASSERT_EQ(4, source->Views());
  // Frames 0,1 dark; 2,3 flat; views at 4..7; one flat at 8.
  EXPECT_EQ(std::vector<double>({0, 45, 90, 135}),
            std::vector<double>(source->RecordedAngles().begin(), source->RecordedAngles().end()));
  // A view's time is its frame's place in the file.
  EXPECT_EQ(5.0, source->ViewTime(0));
  EXPECT_EQ(7.0, source->ViewTime(1));
  EXPECT_EQ(4.0, source->ViewTime(2));
  // Frame() lists only the darks and flats, two plus three here; projections are reached through
  // the view calls.
  ASSERT_EQ(5, source->Frames());
  const FrameKind kinds[] = {FrameKind::kDark, FrameKind::kDark, FrameKind::kFlat, FrameKind::kFlat, FrameKind::kFlat};
  // Darks at places 0 and 1 give 0.5, the first flat block at 2 and 3 gives 2.5, and the lone flat
  // after keeps its place 8.
  const double times[] = {0.5, 0.5, 2.5, 2.5, 8};  // a block at the mean of its places
  for (int f = 0; f < 5; ++f) {
    EXPECT_EQ(kinds[f], source->Frame(f).kind) << f;
    EXPECT_EQ(times[f], source->Frame(f).time) << f;
  }
  // Room for three rows, the whole 4 x 3 frame.
  std::vector<std::byte> scratch(3 * source->ScratchBytesPerRow());
  std::vector<float> out(12);
  std::string line;
  // View 1 sorts to 45 degrees, which is the fourth frame written as a view.
  ASSERT_TRUE(source->ReadViewRows(1, 0, 3, scratch, out.data(), 4, &line)) << line;
  EXPECT_EQ(s.views[3], out);  // 45 degrees
  // Frame 4 is the flat after; rows 1 and 2 start one row (4 floats) into its data and span 8
  // floats.
  ASSERT_TRUE(source->ReadFrameRows(4, 1, 2, scratch, out.data(), 4, &line)) << line;
  EXPECT_EQ(0, std::memcmp(out.data(), s.flats_after[0].data() + 4, 8 * sizeof(float)));
}

TEST(Hdf5Source, InvalidFramesLeftOutAndEntriesChosen) {
  TempDir dir;
  // Five 3 x 2 frames: one dark, one flat and three views.
  ScanCounts s = Counts(3, 2, 1, 1, 3, 0);
  const std::string file = dir / "two.h5";
  // Two entries, the second with its middle view marked invalid (image_key 3).
  {
    h5w::File f(file);
    // All frames in time order as one block, the data of both entries.
    const std::vector<float> data = [&] {
      std::vector<float> d;
      for (const auto* fr : TimeOrder(s)) d.insert(d.end(), fr->begin(), fr->end());
      return d;
    }();
    for (const char* entry : {"/scan_a", "/scan_b"}) {
      const std::string e = entry;
      f.Group(e, "NXentry");
      f.Dataset(e + "/instrument/detector/data", {5, 2, 3}, Type::kU16, data);
      // Key 2 marks a dark, 1 a flat, 0 a projection and 3 an invalid frame.
      f.Integers(e + "/instrument/detector/image_key", e == "/scan_a" ? std::vector<long long>{2, 1, 0, 0, 0}
                                                                      : std::vector<long long>{2, 1, 0, 3, 0});
    }
  }
  std::string line;
  // With two entries and no group named, opening is refused and the line lists the first entry as
  // an example.
  EXPECT_FALSE(h5scan::ScanFile::Open(file, "", &line));
  EXPECT_EQ(file + " : bad HDF5 scan: there are 2 NXtomo entries; name one as FILE:/scan_a.", line);
  // A group is chosen by appending a colon and its path to the file name.
  ASSERT_TRUE(IsHdf5Scan((file + ":/scan_b").c_str()));
  auto source = OpenHdf5Scan((file + ":/scan_b").c_str());
  ASSERT_EQ(2, source->Views());
  // The views are frames 2 and 4; the invalid frame 3 is dropped but its place is not reused.
  EXPECT_EQ(2.0, source->ViewTime(0));
  EXPECT_EQ(4.0, source->ViewTime(1));  // frame 3 left out, its place kept
  // No rotation_angle was written, so no angles are recorded.
  EXPECT_TRUE(source->RecordedAngles().empty());
  // A trailing slash on the group is accepted; scan_a has all three views.
  EXPECT_EQ(3, OpenHdf5Scan((file + ":/scan_a/").c_str())->Views());
}

// Darks are optional in both layouts (the references then take a dark of 0).
TEST(Hdf5Source, ScansWithoutDarks) {
  TempDir dir;
  // No darks, one flat before, two views and one flat after, so the only frames are the two flats.
  ScanCounts s = Counts(3, 2, 0, 1, 2, 1);
  h5w::WriteDataExchange(dir / "dx.h5", s, Type::kU16, {});
  h5w::WriteNxtomo(dir / "nx.h5", s, Type::kU16, {});
  for (const char* name : {"dx.h5", "nx.h5"}) {
    auto source = OpenHdf5Scan((dir / name).c_str());
    EXPECT_EQ(2, source->Views()) << name;
    ASSERT_EQ(2, source->Frames()) << name;
    EXPECT_EQ(FrameKind::kFlat, source->Frame(0).kind);
    EXPECT_EQ(FrameKind::kFlat, source->Frame(1).kind);
  }
}

TEST(Hdf5Signature, ByContentNotName) {
  TempDir dir;
  ScanCounts s = Counts(3, 2, 1, 1, 2, 0);
  // The extension is not what makes a file a scan.
  h5w::WriteDataExchange(dir / "scan.bin", s, Type::kU16, {});
  EXPECT_TRUE(IsHdf5Scan((dir / "scan.bin").c_str()));
  {
    // After a user block of 512 bytes, where the library also finds it.
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    // The superblock then lies 512 bytes into the file rather than at its start.
    H5Pset_userblock(fcpl, 512);
    const hid_t f = H5Fcreate((dir / "ub.h5").c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    H5Fclose(f);
    H5Pclose(fcpl);
  }
  // The file holds no datasets, so this check looks at the signature only, not at whether a scan
  // can be opened.
  EXPECT_TRUE(IsHdf5Scan((dir / "ub.h5").c_str()));
  std::ofstream(dir / "fake.h5") << "not hdf5 at all, though named so";
  EXPECT_FALSE(IsHdf5Scan((dir / "fake.h5").c_str()));
  // A directory and a missing file are both answered false rather than refused.
  EXPECT_FALSE(IsHdf5Scan(dir.path().c_str()));
  EXPECT_FALSE(IsHdf5Scan((dir / "missing.h5:/entry").c_str()));
  std::string file, group;
  // The path splits at the group suffix and the group loses its trailing slash.
  SplitHdf5Path(dir / "scan.bin:/entry/", &file, &group);
  EXPECT_EQ(dir / "scan.bin", file);
  EXPECT_EQ("/entry", group);
}

// ---- Refusals ----

struct Mutation {
  const char* name;
  // Called with the target path; writes the whole file, good parts and bad.
  std::function<void(const std::string& file)> write;  // writes the file
  const char* text;                                     // the line after "FILE : bad HDF5 scan: "
  // Passed both to the child check and to the in-process open; empty lets the file choose.
  const char* group = "";
};

// Contiguous 16-bit storage unless the caller gives another.
void WriteDx(const std::string& file, const ScanCounts& s, Type type = Type::kU16, const Storage& st = {}) {
  h5w::WriteDataExchange(file, s, type, st);
}

std::vector<float> Zeros(std::size_t n) { return std::vector<float>(n, 1.0f); }

// Writes a raw chunk over chunk 0 of object (its bytes as they lie in the file).
void OverwriteChunk(const std::string& file, const char* object, const std::string& bytes, std::uint32_t mask = 0) {
  // Opened read-write so the chunk can be replaced in place.
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  const hid_t set = H5Dopen2(f, object, H5P_DEFAULT);
  const hsize_t at[3] = {0, 0, 0};
  // With the default mask of 0 the chunk is recorded as having passed through every filter, so
  // readers must undo the filters on these raw bytes.
  ASSERT_GE(H5Dwrite_chunk(set, H5P_DEFAULT, mask, at, bytes.size(), bytes.data()), 0);
  H5Dclose(set);
  H5Fclose(f);
}

// A zlib stream of size bytes, each of value 1; a 16-bit sample made of two such bytes reads as
// 257 in either byte order.
std::string Deflated(std::size_t size) {
  std::string raw(size, '\1');
  // The bound is only room for the worst case; compress2 sets n to the stream's real length, kept
  // by the resize below.
  uLongf n = compressBound(static_cast<uLong>(size));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(size), 6);
  out.resize(n);
  return out;
}

// Frames of 4 x 2 pixels, 16 bytes each at 16 bits, the size the chunk refusals quote; one dark,
// one flat, three views.
const ScanCounts kSmall = Counts(4, 2, 1, 1, 3, 0);

const Mutation kRefusals[] = {
    {"data_two_dimensions",
     [](const std::string& f) {
       // The projection stack has two dimensions while darks and flats have three.
       h5w::File h(f);
       h.Dataset("/exchange/data", {2, 4}, Type::kU16, Zeros(8));
       h.Dataset("/exchange/data_dark", {1, 2, 4}, Type::kU16, Zeros(8));
       h.Dataset("/exchange/data_white", {1, 2, 4}, Type::kU16, Zeros(8));
     },
     "/exchange/data has 2 dimensions."},
    {"int32_counts", [](const std::string& f) { WriteDx(f, kSmall, Type::kI32); },
     "/exchange/data holds neither 16-bit unsigned integers nor 32-bit floats."},
    {"double_counts", [](const std::string& f) { WriteDx(f, kSmall, Type::kF64); },
     "/exchange/data holds neither 16-bit unsigned integers nor 32-bit floats."},
    {"flats_of_another_size",
     [](const std::string& f) {
       // The flats are 2 x 3 and the projections 2 x 4; the line names the flats first.
       h5w::File h(f);
       h.Dataset("/exchange/data_dark", {1, 2, 4}, Type::kU16, Zeros(8));
       h.Dataset("/exchange/data_white", {1, 2, 3}, Type::kU16, Zeros(6));
       h.Dataset("/exchange/data", {1, 2, 4}, Type::kU16, Zeros(8));
     },
     "/exchange/data_white has frames of 2 x 3 pixels, /exchange/data of 2 x 4."},
    {"no_flats",
     [](const std::string& f) {
       // Darks may be missing, flats may not: without flats the scan is refused.
       ScanCounts s = kSmall;
       s.flats_before.clear();
       WriteDx(f, s);
     },
     "there is no /exchange/data_white."},
    {"nxtomo_no_flat_frame",
     [](const std::string& f) {
       // The same rule in the NXtomo layout, where flats are found by key.
       ScanCounts s = kSmall;
       s.flats_before.clear();
       h5w::WriteNxtomo(f, s, Type::kU16, {});
     },
     "there is no flat field (image_key 1)."},
    {"image_key_out_of_range",
     [](const std::string& f) {
       // 7 is neither a dark, flat, projection nor invalid key.
       h5w::File h(f);
       h.Dataset("/entry/instrument/detector/data", {3, 2, 4}, Type::kU16, Zeros(24));
       h.Integers("/entry/instrument/detector/image_key", {2, 1, 7});
     },
     "/entry/instrument/detector/image_key has the value 7 at frame 2."},
    {"image_key_missing",
     [](const std::string& f) {
       h5w::File h(f);
       h.Dataset("/entry/instrument/detector/data", {3, 2, 4}, Type::kU16, Zeros(24));
     },
     "there is no /entry/instrument/detector/image_key."},
    {"image_key_of_floats",
     [](const std::string& f) {
       h5w::File h(f);
       h.Dataset("/entry/instrument/detector/data", {3, 2, 4}, Type::kU16, Zeros(24));
       h.Doubles("/entry/instrument/detector/image_key", {2, 1, 0});
     },
     "/entry/instrument/detector/image_key does not hold integers."},
    {"image_key_too_short",
     [](const std::string& f) {
       h5w::File h(f);
       h.Dataset("/entry/instrument/detector/data", {3, 2, 4}, Type::kU16, Zeros(24));
       h.Integers("/entry/instrument/detector/image_key", {2, 1});
     },
     "/entry/instrument/detector/image_key has 2 values for 3 frames."},
    {"angle_not_a_number",
     [](const std::string& f) {
       // Keys 2, 1, 0 make only frame 2 a projection, so the NaN at frame 2 is reported as
       // projection 0.
       h5w::File h(f);
       h.Dataset("/entry/instrument/detector/data", {3, 2, 4}, Type::kU16, Zeros(24));
       h.Integers("/entry/instrument/detector/image_key", {2, 1, 0});
       h.Doubles("/entry/sample/rotation_angle", {0, 0, NAN});
     },
     "/entry/sample/rotation_angle holds a value that is not a finite number, for projection 0."},
    {"no_layout",
     [](const std::string& f) {
       // The stack sits under a name neither layout uses.
       h5w::File h(f);
       h.Dataset("/images", {3, 2, 4}, Type::kU16, Zeros(24));
     },
     "there is neither /exchange/data nor an NXtomo entry."},
    {"group_named_missing", [](const std::string& f) { WriteDx(f, kSmall); }, "there is no /entry.", "/entry"},
    {"group_named_without_stack", [](const std::string& f) { h5w::File(f).Group("/other"); },
     "/other holds neither instrument/detector/data (NXtomo) nor data (Data Exchange).", "/other"},
    {"external_link",
     [](const std::string& f) {
       // The other file is a valid scan; the refusal comes from the link itself.
       WriteDx(f + ".other", kSmall);
       h5w::File h(f);
       h.ExternalLink(f + ".other", "/exchange", "/exchange");
     },
     "/exchange is a link to another file."},
    {"szip",
     [](const std::string& f) {
       h5w::File h(f);
       const hsize_t dims[3] = {1, 2, 4}, chunk[3] = {1, 2, 4};
       const hid_t space = H5Screate_simple(3, dims, nullptr);
       const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
       H5Pset_chunk(dcpl, 3, chunk);
       H5Pset_szip(dcpl, H5_SZIP_NN_OPTION_MASK, 8);
       const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
       // Creates /exchange on the way, since the file starts empty.
       H5Pset_create_intermediate_group(lcpl, 1);
       H5Dclose(H5Dcreate2(h.id(), "/exchange/data", H5T_STD_U16LE, space, lcpl, dcpl, H5P_DEFAULT));
       H5Pclose(lcpl);
       H5Pclose(dcpl);
       H5Sclose(space);
     },
     "/exchange/data is compressed with filter 4 (szip), which this program does not read."},
    {"chunk_over_the_limit",
     [](const std::string& f) {
       // No data is written; the refusal comes from the chunk shape alone: 5000 x 5000 floats are
       // 100000000 bytes, past the 67108864 allowed.
       h5w::File h(f);
       h.Group("/exchange");
       const hsize_t dims[3] = {2, 5000, 5000}, chunk[3] = {1, 5000, 5000};
       const hid_t space = H5Screate_simple(3, dims, nullptr);
       const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
       H5Pset_chunk(dcpl, 3, chunk);
       H5Dclose(H5Dcreate2(h.id(), "/exchange/data", H5T_IEEE_F32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
       H5Pclose(dcpl);
       H5Sclose(space);
     },
     "/exchange/data has chunks larger than 67108864 bytes."},
    {"chunks_not_written",
     [](const std::string& f) {
       // Darks and flats are complete, so only the projection stack is at fault.
       h5w::File h(f);
       h.Dataset("/exchange/data_dark", {1, 2, 4}, Type::kU16, Zeros(8));
       h.Dataset("/exchange/data_white", {1, 2, 4}, Type::kU16, Zeros(8));
       const hsize_t dims[3] = {3, 2, 4}, chunk[3] = {1, 2, 4};
       const hid_t space = H5Screate_simple(3, dims, nullptr);
       const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
       H5Pset_chunk(dcpl, 3, chunk);
       const hid_t set = H5Dcreate2(h.id(), "/exchange/data", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
       // Only frame 1 written.
       const hsize_t start[3] = {1, 0, 0}, count[3] = {1, 2, 4};
       H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
       // The 8 floats of one frame; the library converts them to 16-bit samples on write.
       const hsize_t n = 8;
       const hid_t memory = H5Screate_simple(1, &n, nullptr);
       const std::vector<float> v(8, 3.0f);
       H5Dwrite(set, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, v.data());
       H5Sclose(memory);
       H5Dclose(set);
       H5Pclose(dcpl);
       H5Sclose(space);
     },
     "/exchange/data has chunks not written."},
    {"deflated_chunk_stored_far_larger",
     [](const std::string& f) {
       // Deflate at level 1 with one frame per chunk, 16 bytes inflated.
       WriteDx(f, kSmall, Type::kU16, {{1, 2, 4}, false, 1});
       // The stored size alone is refused at open, before any inflating.
       OverwriteChunk(f, "/exchange/data", std::string(8000, 'x'));
     },
     "/exchange/data chunk at frame 0, row 0, channel 0 is stored in 8000 bytes, for 16."},
    {"lz4_header_lies",
     [](const std::string& f) {
       WriteDx(f, kSmall, Type::kU16, {{1, 2, 4}, false, 0, true});
       std::string chunk(24, '\0');
       chunk[2] = 1;  // 2^40 bytes declared
       chunk[11] = 16;
       // Refused on the declared size against the chunk's 16 bytes, before anything is
       // decompressed.
       OverwriteChunk(f, "/exchange/data", chunk);
     },
     "/exchange/data chunk at frame 0, row 0, channel 0 declares 1099511627776 bytes, for 16."},
};

class Refusals : public testing::TestWithParam<Mutation> {};

TEST_P(Refusals, InTheChildAndHereWithTheSameLine) {
  // A case without a text is skipped rather than compared.
  if (!GetParam().text) GTEST_SKIP();
  TempDir dir;
  const std::string file = dir / "scan.h5";
  GetParam().write(file);
  const std::string expected = file + " : bad HDF5 scan: " + GetParam().text;
  // The forked check must return exactly the line the in-process open gives.
  EXPECT_EQ(expected, h5scan::CheckInChild(file, GetParam().group));
  std::string line;
  EXPECT_FALSE(h5scan::ScanFile::Open(file, GetParam().group, &line));
  EXPECT_EQ(expected, line);
}

INSTANTIATE_TEST_SUITE_P(Hdf5, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

// Errors found by the source end the program with status 1, the line on standard error.
TEST(Hdf5Refusals, ProgramsEndWithTheLine) {
  TempDir dir;
  ScanCounts s = kSmall;
  // Two angles in theta for the three projections of kSmall.
  s.angles_deg = {0, 60};  // three projections
  WriteDx(dir / "scan.h5", s);
  EXPECT_EXIT(OpenHdf5Scan((dir / "scan.h5").c_str()), testing::ExitedWithCode(1),
              testing::Eq(dir / "scan.h5" + " : bad HDF5 scan: /exchange/theta has 2 values for 3 projections.\n"));
  // The first 600 bytes of a valid file: the library itself refuses it.
  std::ofstream(dir / "cut.h5") << ReadWholeFile(dir / "scan.h5").substr(0, 600);
  EXPECT_EXIT(OpenHdf5Scan((dir / "cut.h5").c_str()), testing::ExitedWithCode(1),
              testing::Eq(dir / "cut.h5" + " : bad HDF5 scan: the HDF5 library cannot open the file.\n"));
}

// ---- Hostile chunks met while reading ----

struct ChunkCase {
  // One damaged replacement for chunk 0, and the end of the expected line.
  const char* name;
  std::string bytes;  // chunk 0 of /exchange/data (16 bytes inflated)
  const char* text;
};

TEST(Hdf5HostileChunks, ReadEndsWithTheLineAndNothingPastTheSize) {
  // A valid stream of 16 bytes of value 1, then damaged in its middle and in its first byte after
  // zlib's two-byte header.
  std::string damaged = Deflated(16);
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[2] ^= 0x0f;
  const ChunkCase cases[] = {
      {"inflates_past", Deflated(1 << 20), " has a chunk that inflates past its size."},  // a bomb, stopped at 16 bytes
      {"inflates_short", Deflated(10), " has a chunk that inflates short of its size."},
      {"damaged", damaged, " cannot be read."},
      {"not_zlib", std::string(20, '\x55'), " cannot be read."},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "scan.h5";
    // Deflate at level 5, one chunk per frame of 16 bytes.
    WriteDx(file, kSmall, Type::kU16, {{1, 2, 4}, false, 5});
    OverwriteChunk(file, "/exchange/data", c.bytes);
    auto scan = OpenOrFail(file);
    ASSERT_TRUE(scan);
    // Two rows of four channels at up to four bytes each.
    std::vector<std::byte> scratch(2 * 4 * 4);
    std::vector<float> out(8);
    std::string line;
    // Frame 2 of the time order is projection 0, whose chunk was replaced; reading
    // all its rows verifies nothing past them, so the last row is asked for.
    const h5scan::Frame frame = scan->layout().frames[2];
    ASSERT_EQ(h5scan::Role::kProjection, frame.role);
    ASSERT_EQ(0, frame.index);
    // Both rows of the frame, so the whole chunk is needed.
    bool ok = scan->ReadRows(frame, 0, 2, scratch.data(), out.data(), 4, &line);
    if (std::string(c.name) == "inflates_past") {
      // The rows are all there at 16 bytes; the stream's rest is never inflated.
      EXPECT_TRUE(ok);
      // Every sample is two bytes of value 1, that is 257.
      EXPECT_EQ(std::vector<float>(8, 257.0f), out);
      continue;
    }
    EXPECT_FALSE(ok);
    // The line counts projections, so it says frame 0 where the time order says frame 2.
    EXPECT_EQ(file + " : bad HDF5 scan: /exchange/data frame 0" + c.text, line);
  }
}

// Inflating with verification catches a stream that goes on past the size.
TEST(Hdf5Inflate, RangesAndVerification) {
  TempDir dir;
  const std::string stream = Deflated(1000);
  // Three bytes of padding put the stream at offset 3.
  std::ofstream(dir / "z", std::ios::binary) << "pad" << stream;
  const int fd = open((dir / "z").c_str(), O_RDONLY);
  unsigned char a[10], b[5];
  // Inflated bytes 100 to 109 go to a and 995 to 999 to b; the rest is inflated and dropped.
  const h5scan::InflateRange ranges[] = {{100, std::span<unsigned char>(a)}, {995, std::span<unsigned char>(b)}};
  EXPECT_EQ(h5scan::InflateResult::kOk, h5scan::InflateChunk(fd, 3, stream.size(), 1000, ranges, true));
  EXPECT_EQ(std::vector<unsigned char>(10, 1), std::vector<unsigned char>(a, a + 10));
  EXPECT_EQ(std::vector<unsigned char>(5, 1), std::vector<unsigned char>(b, b + 5));
  // The stream holds 1000 bytes, one past the 999 asked: verifying catches it, not verifying stops
  // at 999 and succeeds.
  EXPECT_EQ(h5scan::InflateResult::kPastSize, h5scan::InflateChunk(fd, 3, stream.size(), 999, {}, true));
  EXPECT_EQ(h5scan::InflateResult::kOk, h5scan::InflateChunk(fd, 3, stream.size(), 999, {}, false));
  // Asking for 1001 bytes leaves the stream one short.
  EXPECT_EQ(h5scan::InflateResult::kShort, h5scan::InflateChunk(fd, 3, stream.size(), 1001, {}, true));
  // The stored length runs 100 bytes past the end of the file, so the read itself fails.
  EXPECT_EQ(h5scan::InflateResult::kReadFailed, h5scan::InflateChunk(fd, 3, stream.size() + 100, 5000, {}, true));
  close(fd);
}

// ---- The child process ----

bool Crashes(const std::string&, const std::string&, std::string*) {
  // Stands in for the library crashing inside the child; SIGSEGV is signal 11, as the line
  // reports.
  raise(SIGSEGV);
  return true;
}
bool Hangs(const std::string&, const std::string&, std::string*) {
  // Never returns; the parent must end the child when its time runs out.
  for (;;) pause();
}
// A check that refuses: its line is handed back from the child unchanged.
bool Refuses(const std::string& file, const std::string&, std::string* line) {
  *line = h5scan::BadScanLine(file, "some object is wrong.");
  return false;
}

TEST(Hdf5Containment, ACrashOrHangOfTheLibraryEndsOnlyTheChild) {
  TempDir dir;
  WriteDx(dir / "scan.h5", kSmall);
  const std::string file = dir / "scan.h5";
  // The default check on a good file gives an empty line.
  EXPECT_EQ("", h5scan::CheckInChild(file, ""));
  EXPECT_EQ(file + " : bad HDF5 scan: the HDF5 library crashed reading the file (signal 11).",
            h5scan::CheckInChild(file, "", Crashes, 10));
  EXPECT_EQ(file + " : bad HDF5 scan: the HDF5 library did not finish reading the file in 1 s.",
            h5scan::CheckInChild(file, "", Hangs, 1));
  EXPECT_EQ(file + " : bad HDF5 scan: some object is wrong.", h5scan::CheckInChild(file, "", Refuses, 10));
}

}  // namespace
