// hdf5_to_hipic FILE[:/GROUP] DIR: writes an HDF5 scan (NXtomo or Data Exchange) as a
// HiPic acquisition directory in DIR (made when missing), as the programs read it:
// the counts rounded to whole numbers (0 .. 65535); the dark frames averaged into
// dark.img; each block of flat frames (frames with one time) averaged into one I0
// image at its time; the views in the order the programs serve them, each at its
// time, key its place; and, when the file records angles, angles.txt for
// QUELMO_ANGLES. The tests compare runs on the two forms of one scan.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "input/hdf5_scan.h"
#include "tools/acq/acquisition.h"

namespace {

std::vector<std::uint16_t> Rounded(const std::vector<double>& sum, double n) {
  std::vector<std::uint16_t> out(sum.size());
  for (std::size_t p = 0; p < sum.size(); ++p) {
    const double v = std::nearbyint(sum[p] / n);
    out[p] = static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage : hdf5_to_hipic FILE[:/GROUP] DIR\n");
    return 1;
  }
  const std::unique_ptr<ViewSource> source = OpenHdf5Scan(argv[1]);
  const std::string dir = argv[2];
  mkdir(dir.c_str(), 0755);
  const int width = source->Width(), height = source->Height();
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::byte> scratch(static_cast<std::size_t>(height) * source->ScratchBytesPerRow());
  std::vector<float> frame(pixels);
  std::string failure;
  const auto read = [&](bool view, int k) {
    const bool ok = view ? source->ReadViewRows(k, 0, height, scratch, frame.data(), static_cast<std::size_t>(width), &failure)
                         : source->ReadFrameRows(k, 0, height, scratch, frame.data(), static_cast<std::size_t>(width), &failure);
    if (!ok) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      std::exit(1);
    }
  };
  acq::HiPicHeader header;
  header.width = static_cast<std::uint16_t>(width);
  header.height = static_cast<std::uint16_t>(height);

  std::vector<double> dark(pixels, 0.0);
  int ndark = 0;
  std::map<double, std::pair<std::vector<double>, int>> flats;  // time -> sum, count
  for (int f = 0; f < source->Frames(); ++f) {
    read(false, f);
    const FrameInfo info = source->Frame(f);
    std::vector<double>* sum = &dark;
    if (info.kind == FrameKind::kDark) {
      ++ndark;
    } else {
      auto& entry = flats[info.time];
      if (entry.first.empty()) entry.first.assign(pixels, 0.0);
      ++entry.second;
      sum = &entry.first;
    }
    for (std::size_t p = 0; p < pixels; ++p) (*sum)[p] += frame[p];
  }
  acq::WriteHiPic(dir + "/dark.img", header, Rounded(dark, ndark > 0 ? ndark : 1));
  std::string log;
  int seq = 0;
  for (const auto& [time, entry] : flats) {
    char name[32];
    std::snprintf(name, sizeof name, "/q%04d.img", seq);
    acq::WriteHiPic(dir + name, header, Rounded(entry.first, entry.second));
    log += acq::LogLine(seq++, time, 0.0, 0);
  }
  std::vector<double> one(pixels);
  for (int v = 0; v < source->Views(); ++v) {
    read(true, v);
    for (std::size_t p = 0; p < pixels; ++p) one[p] = frame[p];
    char name[32];
    std::snprintf(name, sizeof name, "/q%04d.img", seq);
    acq::WriteHiPic(dir + name, header, Rounded(one, 1.0));
    log += acq::LogLine(seq++, source->ViewTime(v), static_cast<double>(v), 1);
  }
  acq::WriteBytes(dir + "/output.log", log);
  if (!source->RecordedAngles().empty()) {
    std::string angles;
    char text[40];
    for (double a : source->RecordedAngles()) {
      std::snprintf(text, sizeof text, "%.17g\n", a);
      angles += text;
    }
    acq::WriteBytes(dir + "/angles.txt", angles);
  }
  return 0;
}
