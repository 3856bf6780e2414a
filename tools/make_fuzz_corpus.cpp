// make_fuzz_corpus CORPUS_DIR: writes the seed corpora of the fuzz targets,
// CORPUS_DIR/<target>/<seed>, from the fixture writer: valid and invalid HiPic
// files, logs of the fuzz_log folder, directory entry names, whole packed
// acquisitions (fuzz/fuzz_inputs.h), TIFF files (with libtiff) and small HDF5 scan
// files (with libhdf5). The committed seeds in fuzz/corpus/ come
// from here: cmake --build --preset release --target make_fuzz_corpus &&
// build/release/tools/make_fuzz_corpus fuzz/corpus
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"
#ifdef QUELMO_HAVE_HDF5
#include "tools/h5/hdf5_writer.h"
#endif
#ifdef QUELMO_HAVE_LIBTIFF
#include <tiffio.h>

#include "tools/acq/tiff_folder.h"
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  // A path that cannot be opened yields an empty string, because the iterators then read nothing.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  // Makes the seed folder as needed, then writes the bytes unchanged under `name`.
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A scratch folder, removed with its contents at the end of the scope.
struct Scratch {
  Scratch() {
    // `mkdtemp` replaces the trailing XXXXXX in place and creates the folder, so it needs the
    // writable buffer of `pattern`.
    std::string pattern = (fs::temp_directory_path() / "quelmo-corpus-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  // Removes the folder and everything written in it, also when a helper throws before returning.
  ~Scratch() { fs::remove_all(path); }
  fs::path path;
};

// Writes one file through the fixture writer into a scratch folder and returns its bytes. `keep`
// and `extra` pass straight through to `WriteHiPic`.
std::string HiPicBytes(const acq::HiPicHeader& h, std::size_t pixels,
                       std::optional<std::size_t> keep = std::nullopt, std::size_t extra = 0) {
  Scratch s;
  std::vector<std::uint16_t> px(pixels);
  // Pixel values are distinct for small images: 100, 137, 174 and so on.
  for (std::size_t i = 0; i < pixels; ++i) px[i] = static_cast<std::uint16_t>(100 + 37 * i);
  acq::WriteHiPic((s.path / "f.img").string(), h, px, keep, extra);
  return ReadBytes(s.path / "f.img");
}

void Headers(const fs::path& out) {
  acq::HiPicHeader h;
  h.width = 4;
  h.height = 3;
  // Every seed shares this 4x3 header with 12 pixels, and each variant changes a single field or
  // length.
  Put(out, "valid", HiPicBytes(h, 12));
  acq::HiPicHeader commented = h;
  commented.comment_length = 10;
  Put(out, "comment", HiPicBytes(commented, 12));
  Put(out, "extra_bytes", HiPicBytes(h, 12, std::nullopt, 5));
  Put(out, "short_pixels", HiPicBytes(h, 12, 64 + 23));
  Put(out, "short_header", HiPicBytes(h, 12, 13));
  acq::HiPicHeader magic = h;
  magic.magic = "MI";
  Put(out, "bad_magic", HiPicBytes(magic, 12));
  acq::HiPicHeader type = h;
  type.type = 1;
  Put(out, "bad_type", HiPicBytes(type, 12));
  acq::HiPicHeader empty = h;
  empty.width = 0;
  // A zero width with zero pixel values given.
  Put(out, "no_pixels", HiPicBytes(empty, 0));
}

void Logs(const fs::path& out) {
  Scratch s;
  // The valid log is whatever the writer produces for the fuzz log folder. Later seeds append
  // lines to it or replace it with hand-written text.
  const acq::WrittenAcquisition w = acq::WriteAcquisition(s.path.string(), fuzz_inputs::LogFolder());
  Put(out, "valid", w.log_text);
  acq::Acquisition shuffled = fuzz_inputs::LogFolder();
  shuffled.log_order = acq::Acquisition::LogOrder::kShuffled;
  // A second scratch folder, so the shuffled acquisition does not write over the first one's
  // files.
  Scratch s2;
  Put(out, "shuffled", acq::WriteAcquisition(s2.path.string(), shuffled).log_text);
  Put(out, "heading", "seq time key kind\n" + w.log_text);
  Put(out, "crlf", "0 0 0 0\r\n1 4 0 0\r\n2 0.5 0 1\r\n3 1.5 1 1\r\n4 2.5 2 1\r\n");
  Put(out, "kind_2", w.log_text + "2 9 9 2\n");
  Put(out, "not_a_number", "0 nan 0 0\n1 4 inf 0\n");
  Put(out, "duplicated", w.log_text + "3  7 7   1\n");
  Put(out, "no_file", "7 3 3 1 trailing text\n");
  Put(out, "equal_i0_times", "0 1 0 0\n1 1 0 0\n2 0.5 0 1\n");
  Put(out, "single_i0", "0 1 0 0\n2 0.5 0 1\n3 1e-3 -2 1\n4 0x1p3 2 1\n");
  Put(out, "long_line", std::string(3000, ' ') + "0 0 0 0\n");
  Put(out, "overflow", "4294967298 0 0 0\n0 0 0 99999999999\n");
  // Numbers whose exponent has no digits: the field still ends after the letter.
  Put(out, "dangling_exponent", "0 0 0e 0\n1 4E+ 0 0\n2 0.5 0x1p 1\n3 1.5 0x. 1\n");
}

void Names(const fs::path& out) {
  // `'q' - 'a'` is 16. Each seed is that byte followed by the entry name, for example byte 16 then
  // `q0007.img`.
  const char q = 'q' - 'a';  // the first byte picks the letter
  const std::map<std::string, std::string> names = {
      {"q0007", "q0007.img"}, {"upper", "Q7.IMG"},       {"short", "q.img"},
      {"negative", "q-3.img"}, {"spaced", "q \t12.img"}, {"too_large", "q2147483648.img"},
      {"junk_between", "q0012x.img"}, {"log", "OUTPUT.LOG"}, {"dark", "Dark.img"},
      {"newline", "q\n5.img"}, {"escape", "q\x1b[1m9.img\x7f"},
  };
  for (const auto& [seed, name] : names) Put(out, seed, std::string(1, q) + name);
}

fuzz_inputs::Scan Packed(const acq::Acquisition& a, std::uint8_t flags = 0) {
  Scratch s;
  // Packs every file except the log as a plain file entry. The log text goes into `scan.log`
  // instead.
  const acq::WrittenAcquisition w = acq::WriteAcquisition(s.path.string(), a);
  fuzz_inputs::Scan scan;
  scan.flags = flags;
  scan.log = w.log_text;
  std::vector<fs::path> files(fs::directory_iterator(s.path), fs::directory_iterator{});
  // Sorting fixes the entry order, which would otherwise follow the directory's listing order, so
  // the packed bytes come out the same on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    if (f.filename() == a.log_name) continue;
    scan.entries.push_back({fuzz_inputs::Entry::kFile, f.filename().string(), ReadBytes(f)});
  }
  return scan;
}

// The small acquisition each seed in `Scans` starts from.
acq::Acquisition Small() { return MakeScan(6, 3, 3, 2.5, {acq::Ellipse{0, 0, 1.5, 1, 0, 0.1}}); }

void Scans(const fs::path& out) {
  using fuzz_inputs::Entry;
  Put(out, "valid", Pack(Packed(Small())));
  acq::Acquisition single = Small();
  single.i0_times = {2};
  Put(out, "single_i0", Pack(Packed(single)));
  acq::Acquisition z = Small();
  z.name_of = [](int seq) { return std::string("Z").append(std::to_string(seq)).append(".IMG"); };
  z.comment_length = 7;
  Put(out, "letter_z_and_comments", Pack(Packed(z, fuzz_inputs::kLetterZ)));
  Put(out, "log_through_RHP_O", Pack(Packed(Small(), fuzz_inputs::kLogThroughRhpO)));

  // Each variant starts from the valid packed scan and edits its entries. Variants drop
  // `dark.img`, put a pipe or a folder at the front, add a file whose name holds control
  // characters, or cut one view to 70 bytes.
  fuzz_inputs::Scan no_dark = Packed(Small());
  std::erase_if(no_dark.entries, [](const Entry& e) { return e.name == "dark.img"; });
  Put(out, "no_dark", Pack(no_dark));
  fuzz_inputs::Scan pipe_view = Packed(Small());
  pipe_view.entries.insert(pipe_view.entries.begin(), {Entry::kFifo, "q0003.img", ""});
  Put(out, "view_is_a_pipe", Pack(pipe_view));
  fuzz_inputs::Scan folder_dark = Packed(Small());
  folder_dark.entries.insert(folder_dark.entries.begin(), {Entry::kFolder, "dark.img", ""});
  Put(out, "dark_is_a_folder", Pack(folder_dark));
  fuzz_inputs::Scan odd_name = Packed(Small());
  odd_name.entries.push_back({Entry::kFile, "q\n\r 2.img", "IM"});
  Put(out, "duplicate_with_newline", Pack(odd_name));
  fuzz_inputs::Scan truncated = Packed(Small());
  for (Entry& e : truncated.entries)
    if (e.name == "q0004.img") e.bytes.resize(70);
  Put(out, "short_view", Pack(truncated));
}

#ifdef QUELMO_HAVE_HDF5
// Small HDF5 scans of both layouts and every storage the reader takes, and a few it
// refuses: the fuzz_hdf5 target mutates their bytes.
void Hdf5Scans(const fs::path& out) {
  Scratch s;
  h5w::ScanCounts counts;
  counts.width = 4;
  counts.height = 2;
  float v = 100;
  // Each frame holds 8 = 4x2 values. `v` keeps counting across calls, so the darks hold 100..107,
  // the flats before 108..123, the views 124..147 and the flat after 148..155.
  const auto frame = [&] {
    std::vector<float> f(8);
    for (float& x : f) x = v++;
    return f;
  };
  counts.darks = {frame()};
  counts.flats_before = {frame(), frame()};
  counts.views = {frame(), frame(), frame()};
  counts.flats_after = {frame()};
  // One path is reused: each write truncates it, and `put` copies its bytes into the corpus before
  // the next write.
  const std::string file = (s.path / "scan.h5").string();
  const auto put = [&](const std::string& name) { Put(out, name, ReadBytes(file)); };
  h5w::WriteNxtomo(file, counts, h5w::Type::kU16, {});
  put("nxtomo_contiguous");
  // Chunks of `{2,1,4}`, with shuffle on and deflate at level 4.
  h5w::WriteNxtomo(file, counts, h5w::Type::kF32, {{2, 1, 4}, true, 4});
  put("nxtomo_shuffle_deflate_f32");
  // Chunks of `{1,2,4}` with only LZ4. The write throws if the filter cannot be set.
  h5w::WriteNxtomo(file, counts, h5w::Type::kU16, {{1, 2, 4}, false, 0, true});
  put("nxtomo_lz4");
  h5w::WriteNxtomo(file, counts, h5w::Type::kU16, {}, "/scan");
  put("nxtomo_other_entry");
  // From here on angles are recorded, so the Data Exchange files get `theta`. The NXtomo files
  // above store evenly spread angles instead.
  counts.angles_deg = {0, 60, 120};
  // Chunks smaller than every extent split each dataset into many chunks; the 3x2x4 views, for
  // example, become 3*2*2 = 12 chunks.
  h5w::WriteDataExchange(file, counts, h5w::Type::kU16, {{1, 1, 2}});
  put("dx_chunked_theta");
  // Deflate at level 9. On the single-frame darks the chunk is clamped to `{1,2,4}`.
  h5w::WriteDataExchange(file, counts, h5w::Type::kF32BigEndian, {{3, 2, 4}, false, 9});
  put("dx_deflate_big_endian");
  // Without flats after, `dx_int32` has no `data_white_post`.
  counts.flats_after.clear();
  h5w::WriteDataExchange(file, counts, h5w::Type::kI32, {});
  put("dx_int32");
}
#endif

#ifdef QUELMO_HAVE_LIBTIFF
// One TIFF file of pages of width x height values (distinct, 65535 among them).
std::string TiffBytes(const acq::TiffLayout& layout, int width, int height, int pages = 1) {
  Scratch s;
  std::vector<std::vector<std::uint16_t>> values;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Value `i` of page `p` is 1000p + 37i + 5, and the first value of every page is replaced by
    // 65535.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(1000 * p + 37 * i + 5);
    v[0] = 65535;
    values.push_back(v);
  }
  acq::WriteTiffPages((s.path / "f.tif").string(), values, width, height, layout);
  return ReadBytes(s.path / "f.tif");
}

// Single TIFF files: the layouts a folder may hold (no deflate: its bytes depend on
// zlib's version) and a few it may not.
void Tiffs(const fs::path& out) {
  acq::TiffLayout strips;
  strips.rows_per_strip = 2;
  Put(out, "u16_le_strips", TiffBytes(strips, 5, 3));
  acq::TiffLayout f32;
  f32.f32 = true;
  f32.big_endian = true;
  Put(out, "f32_be_one_strip", TiffBytes(f32, 4, 3));
  acq::TiffLayout tiles;
  tiles.tile = 16;
  tiles.big_endian = true;
  Put(out, "u16_be_tiles", TiffBytes(tiles, 20, 3));
  acq::TiffLayout lzw;
  lzw.compression = COMPRESSION_LZW;
  lzw.rows_per_strip = 2;
  Put(out, "u16_lzw_strips", TiffBytes(lzw, 5, 5));
  acq::TiffLayout lzw_tiles = tiles;
  lzw_tiles.compression = COMPRESSION_LZW;
  lzw_tiles.f32 = true;
  Put(out, "f32_lzw_tiles", TiffBytes(lzw_tiles, 17, 2));
  acq::TiffLayout pages;
  pages.rows_per_strip = 1;
  Put(out, "u16_three_pages", TiffBytes(pages, 3, 2, 3));
  acq::TiffLayout eight;
  eight.bits = 8;
  Put(out, "eight_bits", TiffBytes(eight, 4, 3));
  // The same 5x3 strip file with its last 20 bytes cut off.
  std::string cut = TiffBytes(strips, 5, 3);
  cut.resize(cut.size() - 20);
  Put(out, "cut_short", cut);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_corpus CORPUS_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  // Each writer fills its own subfolder of the corpus directory. The HDF5 and TIFF seeds are
  // written only when the build has those libraries.
  Headers(out / "header");
  Logs(out / "log");
  Names(out / "names");
  Scans(out / "scan");
#ifdef QUELMO_HAVE_HDF5
  Hdf5Scans(out / "hdf5");
#endif
#ifdef QUELMO_HAVE_LIBTIFF
  Tiffs(out / "tiff");
#endif
  return 0;
}
