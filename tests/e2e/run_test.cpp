// Whole runs of both programs on generated acquisitions: the files and lines they
// produce, agreement between the programs and between runs, the reconstruction of
// a known object, and failures that happen once slices are being written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/reconstruction.h"
#include "tests/support/slice_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

class Runs : public testing::Test {
 protected:
  void SetUp() override {
    dir = tmp / "acq";
    out = tmp / "out";
    mkdir(dir.c_str(), 0755);
  }
  // Runs a program with the words between the acquisition and the output
  // directory, in a fresh output directory.
  Outcome Reconstruct(const std::string& program, const std::vector<std::string>& middle,
                      RunOptions options = {}) {
    return RunReconstruction(program, dir, middle, out, options);
  }
  TempDir tmp;
  std::string dir, out;
};

acq::Acquisition Object(int width, int height, int nviews) {
  acq::Acquisition a = ObjectScan(width, height, nviews);
  a.i0_times = {0, nviews / 2.0, nviews + 1.0};
  a.i0_slope = 20;
  a.noise_seed = 5;
  a.noise_sigma = 20;
  return a;
}

std::string Line(int slice, const TiffView& v) {
  char text[128];
  std::snprintf(text, sizeof text, "%d\t%lf\t%lf\n", slice, v.smin, v.smax);
  return text;
}

TEST_F(Runs, BothProgramsWriteIdenticalFilesAndMatchingLines) {
  acq::WriteAcquisition(dir, Object(24, 5, 30));
  const Outcome mapped = Reconstruct("quelmo", {"1", "11.8", "30"});
  const Outcome plain = Reconstruct("quelmo_ii", {"1", "11.8", "30"});
  ASSERT_EQ(0, mapped.run.status) << mapped.run.err;
  EXPECT_EQ("", mapped.run.err);
  EXPECT_EQ(mapped.run.out, plain.run.out);
  EXPECT_EQ(mapped.files, plain.files);

  std::string lines;
  ASSERT_EQ(5u, mapped.files.size());
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::to_string(i) + ".tif";
    ASSERT_TRUE(mapped.files.count(name)) << name;
    const TiffView v = ReadWithLibtiff(out + "/" + name);
    EXPECT_EQ("", v.complaints);
    EXPECT_EQ(24u, v.width);
    EXPECT_EQ(24u, v.length);
    EXPECT_EQ(32, v.bits);
    EXPECT_EQ(3, v.sample_format);
    float lo = v.samples[0], hi = v.samples[0];
    for (float x : v.samples) {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    EXPECT_EQ(lo, v.smin);
    EXPECT_EQ(hi, v.smax);
    lines += Line(i, v);
  }
  EXPECT_EQ(lines, mapped.run.out);
}

TEST_F(Runs, CommentsInTheImagesChangeNoSlice) {
  // Every file carries a comment. 513 (bytes 01 02) read in the wrong byte order
  // is 258, which would take the pixels 255 bytes early; 1 read so is 256, which
  // would make every file look short.
  const acq::Acquisition a = Object(24, 5, 30);
  acq::WriteAcquisition(dir, a);
  const Outcome want = Reconstruct("quelmo", {"1", "11.8", "30"});
  ASSERT_EQ(0, want.run.status) << want.run.err;
  for (std::uint16_t length : {513, 1}) {
    acq::Acquisition commented = a;
    commented.comment_length = length;
    fs::remove_all(dir);
    fs::create_directory(dir);
    acq::WriteAcquisition(dir, commented);
    for (const char* program : {"quelmo", "quelmo_ii"}) {
      const Outcome o = Reconstruct(program, {"1", "11.8", "30"});
      EXPECT_EQ(0, o.run.status) << program << " comment " << length;
      EXPECT_EQ("", o.run.err) << program << " comment " << length;
      EXPECT_EQ(want.run.out, o.run.out) << program << " comment " << length;
      EXPECT_TRUE(want.files == o.files) << program << " comment " << length;
    }
  }
}

TEST_F(Runs, LogOnStandardInputGivesTheSameSlices) {
  acq::Acquisition a = Object(16, 3, 12);
  a.log_name = "";
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir, a);
  RunOptions from_stdin;
  from_stdin.env["RHP_O"] = "-";
  from_stdin.stdin_text = w.log_text;
  const Outcome piped = Reconstruct("quelmo", {"1", "7.8", "0"}, from_stdin);
  ASSERT_EQ(0, piped.run.status) << piped.run.err;
  acq::WriteBytes(dir + "/output.log", w.log_text);
  const Outcome filed = Reconstruct("quelmo_ii", {"1", "7.8", "0"});
  EXPECT_EQ(filed.run.out, piped.run.out);
  EXPECT_EQ(filed.files, piped.files);
}

// A log that is a named pipe is read as it comes, from the directory or through
// RHP_O: reading it is its job (image files must be regular files, the log not).
TEST_F(Runs, NamedPipeLogWithAWriterWorks) {
  acq::Acquisition a = Object(16, 3, 12);
  a.log_name = "";
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir, a);
  const std::string elsewhere = tmp / "pipe.log";
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    for (const bool in_directory : {true, false}) {
      const std::string fifo = in_directory ? dir + "/output.log" : elsewhere;
      ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
      // The writer opens without waiting, retrying until the program has opened
      // the pipe for reading (ENXIO until then), and gives up after a minute.
      std::thread writer([&] {
        for (int tries = 0; tries < 60000; ++tries) {
          const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            for (std::size_t done = 0; done < w.log_text.size();) {
              const ssize_t put = write(fd, w.log_text.data() + done, w.log_text.size() - done);
              if (put <= 0) break;
              done += static_cast<std::size_t>(put);
            }
            close(fd);
            return;
          }
          usleep(1000);
        }
      });
      RunOptions options;
      if (!in_directory) options.env["RHP_O"] = elsewhere;
      const Outcome piped = Reconstruct(program, {"1", "7.8", "0"}, options);
      writer.join();
      unlink(fifo.c_str());
      EXPECT_EQ(0, piped.run.status) << program << " " << piped.run.err;
      EXPECT_EQ(3u, piped.files.size()) << program;
      EXPECT_EQ(3, std::count(piped.run.out.begin(), piped.run.out.end(), '\n')) << program;
    }
  }
}

struct RangeCase {
  const char* name;
  int height;
  std::vector<std::string> middle;  // between the directory and the output directory
  std::vector<std::string> files;
};

TEST_F(Runs, SliceRangesDigitsAndDisplacement) {
  const RangeCase cases[] = {
      {"range_5_7", 12, {"1", "7.6", "5", "7", "0"}, {"05.tif", "06.tif", "07.tif"}},
      {"one_slice", 12, {"1", "7.6", "11", "11", "0"}, {"11.tif"}},
      {"dz_up_past_last_row", 4, {"1", "7.6", "2.5", "0"}, {"0.tif", "1.tif", "2.tif", "3.tif", "4.tif", "5.tif", "6.tif"}},
      {"dz_down_range", 4, {"1", "7.6", "-2.5", "5", "6", "0"}, {"5.tif", "6.tif"}},
      {"eleven_slices", 9, {"1", "7.6", "-1.2", "9", "10", "0"}, {"09.tif", "10.tif"}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    acq::Acquisition a = Object(16, c.height, 12);
    a.dz = c.middle.size() == 4 || c.middle.size() == 6 ? std::stod(c.middle[2]) : 0.0;
    acq::WriteAcquisition(dir, a);
    const Outcome o = Reconstruct("quelmo", c.middle);
    ASSERT_EQ(0, o.run.status) << o.run.err;
    std::vector<std::string> names;
    std::string lines;
    for (const auto& [name, bytes] : o.files) {
      names.push_back(name);
      lines += Line(std::stoi(name), ReadWithLibtiff(out + "/" + name));
    }
    EXPECT_EQ(c.files, names);
    EXPECT_EQ(lines, o.run.out);
  }
}

TEST_F(Runs, SlicePastEveryRowIsReconstructedFromZeros) {
  acq::WriteAcquisition(dir, Object(12, 6, 8));
  const Outcome o = Reconstruct("quelmo_ii", {"1", "5.8", "0.3", "6", "6", "0"});
  ASSERT_EQ(0, o.run.status) << o.run.err;
  EXPECT_EQ("6\t0.000000\t0.000000\n", o.run.out);
  const TiffView v = ReadWithLibtiff(out + "/6.tif");
  for (float x : v.samples) ASSERT_EQ(0.0f, x);
}

TEST_F(Runs, DiscReconstructsToItsAttenuation) {
  // A centred disc of radius 19.2 pixels and attenuation 0.01 per unit of Dr,
  // scanned with Dr = 2. Inside (away from the edge, where the smoothed ramp blurs
  // over a pixel or two) the slice must hold 0.01 within 3%; outside, near 0.
  acq::Acquisition a = MakeScan(64, 1, 180, 31.5, {acq::Ellipse{0, 0, 19.2, 19.2, 0, 0.01}});
  a.dr = 2.0;
  a.i0_level = 60000;
  acq::WriteAcquisition(dir, a);
  const Outcome o = Reconstruct("quelmo", {"2", "31.5", "0"});
  ASSERT_EQ(0, o.run.status) << o.run.err;
  const TiffView v = ReadWithLibtiff(out + "/0.tif");
  double inside = 0, worst_outside = 0;
  int count = 0;
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      const double radius = std::hypot(r - 31.5, c - 31.5);
      const float x = v.samples[r * 64 + c];
      if (radius < 15) {
        EXPECT_NEAR(0.01, x, 3e-4) << r << " " << c;
        inside += x;
        ++count;
      } else if (radius > 23 && radius < 30) {
        worst_outside = std::max(worst_outside, std::fabs(double(x)));
      } else if (radius > 32) {
        ASSERT_EQ(0.0f, x) << "outside the reconstructed disc";
      }
    }
  EXPECT_NEAR(0.01, inside / count, 1e-4);
  EXPECT_LT(worst_outside, 5e-4);
}

TEST_F(Runs, EachThreadCountGivesTheSameFilesRunAfterRun) {
  acq::WriteAcquisition(dir, Object(20, 2, 17));  // 17 views: no thread count divides them
  for (const char* threads : {"1", "2", "3"}) {
    RunOptions options;
    options.env["CBP_THREADS"] = threads;
    const Outcome first = Reconstruct("quelmo", {"1", "9.7", "0"}, options);
    const Outcome second = Reconstruct("quelmo_ii", {"1", "9.7", "0"}, options);
    ASSERT_EQ(0, first.run.status) << first.run.err;
    EXPECT_EQ(first.files, second.files) << threads;
    EXPECT_EQ(first.run.out, second.run.out) << threads;
  }
}

TEST_F(Runs, EveryInstructionSetWritesTheSameFiles) {
  // Wide enough for full blocks and tails of every kernel, more views than one
  // group, K = 3 so that the workers' shares differ.
  acq::WriteAcquisition(dir, Object(70, 2, 150));
  RunOptions options;
  options.env["CBP_THREADS"] = "3";
  options.env["QUELMO_ISA"] = "portable";
  const Outcome portable = Reconstruct("quelmo", {"1", "34.8", "0"}, options);
  ASSERT_EQ(0, portable.run.status) << portable.run.err;
  for (const char* isa : {"avx2", "avx512"}) {
    options.env["QUELMO_ISA"] = isa;
    const Outcome other = Reconstruct("quelmo", {"1", "34.8", "0"}, options);
    EXPECT_EQ(portable.files, other.files) << isa;
    EXPECT_EQ(portable.run.out, other.run.out) << isa;
  }
}

TEST_F(Runs, OutputDirectoryNamedLikeAFormatWorks) {
  acq::WriteAcquisition(dir, Object(12, 2, 8));
  const std::string odd = tmp / "o%s%n";
  fs::create_directory(odd);
  const RunResult r = RunProgram(ProgramPath("quelmo"), {dir, "1", "5.8", "0", odd});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(fs::exists(odd + "/0.tif"));
  EXPECT_TRUE(fs::exists(odd + "/1.tif"));
}

TEST_F(Runs, MissingOutputDirectoryIsReported) {
  acq::WriteAcquisition(dir, Object(12, 3, 8));
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    const RunResult r = RunProgram(ProgramPath(program), {dir, "1", "5.8", "0", tmp / "nowhere"});
    EXPECT_EQ(1, r.status) << program;
    EXPECT_EQ(tmp / "nowhere" + "/0.tif : file not stored.\n", r.err) << program;
    EXPECT_EQ("", r.out) << program;
  }
}

TEST_F(Runs, SliceThatCannotBeStoredKeepsTheEarlierOnes) {
  acq::WriteAcquisition(dir, Object(12, 4, 8));
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    fs::remove_all(out);
    fs::create_directories(out + "/2.tif");  // a directory where slice 2 must go
    const RunResult r = RunProgram(ProgramPath(program), {dir, "1", "5.8", "0", out});
    EXPECT_EQ(1, r.status) << program;
    EXPECT_EQ(out + "/2.tif : file not stored.\n", r.err) << program;
    EXPECT_EQ(0u, r.out.find("0\t")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n1\t")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(out + "/0.tif"));
    EXPECT_TRUE(fs::is_regular_file(out + "/1.tif"));
    EXPECT_FALSE(fs::exists(out + "/3.tif"));
  }
}

TEST_F(Runs, FileSizeLimitLeavesNoTruncatedSlice) {
  acq::WriteAcquisition(dir, Object(32, 3, 8));
  // A slice file is 32*32*4 + 182 + description bytes; the limit cuts it after the
  // samples, before the directory that makes it a TIFF file.
  RunOptions options;
  options.file_size_limit = 32 * 32 * 4 + 100;
  const Outcome o = Reconstruct("quelmo", {"1", "15.8", "0"}, options);
  EXPECT_EQ(1, o.run.status);
  EXPECT_EQ(0, o.run.signal);
  EXPECT_EQ(out + "/0.tif : file not stored.\n", o.run.err);
  EXPECT_TRUE(o.files.empty());
}

TEST_F(Runs, FileSizeLimitMidRunKeepsTheEarlierSlices) {
  // No noise and a constant I0: rows outside the object's planes are exactly 0, so
  // slice 0 is all zeros ("0.000000\t0.000000", 17 characters) while slice 1 holds
  // the object and a negative minimum (18 characters): its file is one byte longer.
  const acq::Acquisition a = MakeScan(16, 3, 12, 7.5, {acq::Ellipse{0, 0, 4, 3, 0, 0.05, 1, 2}});
  acq::WriteAcquisition(dir, a);
  const std::uint64_t slice0_bytes = 16 * 16 * 4 + 182 + 18;
  RunOptions options;
  options.file_size_limit = slice0_bytes;
  const Outcome o = Reconstruct("quelmo_ii", {"1", "7.5", "0"}, options);
  EXPECT_EQ(1, o.run.status);
  EXPECT_EQ(out + "/1.tif : file not stored.\n", o.run.err);
  EXPECT_EQ("0\t0.000000\t0.000000\n", o.run.out);
  ASSERT_EQ(1u, o.files.size());
  EXPECT_EQ(slice0_bytes, o.files.at("0.tif").size());
}

TEST_F(Runs, FailedStandardOutputFailsTheRun) {
  acq::WriteAcquisition(dir, Object(12, 2, 8));
  RunOptions options;
  options.stdout_path = "/dev/full";
  const Outcome o = Reconstruct("quelmo_ii", {"1", "5.8", "0"}, options);
  EXPECT_EQ(1, o.run.status);
  EXPECT_EQ("standard output write error.\n", o.run.err);
}

}  // namespace
