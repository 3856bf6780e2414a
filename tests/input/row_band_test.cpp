// Row bands: what the programs read. The scan's rows (input/scan.h over the HiPic
// source) must give, for any band of rows and any output stride, exactly the rows
// ReadHiPic gives for the whole view.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "input/hipic_source.h"
#include "input/rhp.h"
#include "input/scan.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

struct Band {
  const char* name;
  int first, count;
  int stride;  // floats between output rows; 0: the width (rows packed)
};

const Band kBands[] = {
    {"whole_view", 0, 6, 0},
    {"first_row", 0, 1, 0},
    {"last_row", 5, 1, 0},
    {"middle_band", 2, 3, 0},
    {"band_at_the_end", 3, 3, 0},
    {"rows_interleaved_with_other_views", 1, 4, 9 * 5},  // the projection store's layout
    {"stride_not_a_multiple_of_the_width", 0, 6, 13},
    {"empty_band", 2, 0, 0},
};

void PrintTo(const Band& b, std::ostream* os) { *os << b.name; }

class RowBands : public testing::TestWithParam<Band> {
 protected:
  void SetUp() override {
    ClearReaderEnvironment();
    a = MakeScan(9, 6, 5, 4.2, {acq::Ellipse{0.5, 0.2, 3.0, 1.5, 30, 0.3, 0, 6}});
    a.i0_slope = 100;
    a.noise_seed = 11;
    a.noise_sigma = 25;
    acq::WriteAcquisition(tmp.path(), a);
  }
  acq::Acquisition a;
  TempDir tmp;
};

TEST_P(RowBands, EqualTheRowsOfTheWholeView) {
  const Band& b = GetParam();
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  const std::size_t width = static_cast<std::size_t>(s.width);
  const std::size_t stride = b.stride == 0 ? width : static_cast<std::size_t>(b.stride);
  const Scan scan(std::make_unique<HiPicSource>(s), s.nviews);
  std::vector<std::byte> raw(static_cast<std::size_t>(b.count) * scan.ScratchBytesPerRow() + 1);
  std::string failure;
  const float kUntouched = -7.0f;
  for (int j = 0; j < s.nviews; ++j) {
    ReadHiPic(&s, j);
    std::vector<float> out(stride * static_cast<std::size_t>(b.count) + width, kUntouched);
    ASSERT_TRUE(scan.ReadTransmission(j, b.first, b.count, raw, out.data(), stride, &failure)) << "view " << j;
    for (int r = 0; r < b.count; ++r)
      EXPECT_EQ(0, std::memcmp(s.trans[b.first + r], out.data() + r * stride, width * sizeof(float)))
          << "view " << j << " row " << b.first + r;
    // Nothing between the rows is written.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % stride >= width || i / stride >= static_cast<std::size_t>(b.count)) {
        ASSERT_EQ(kUntouched, out[i]) << "view " << j << " float " << i;
      }
    }
  }
  TermReadHiPic(&s);
}

INSTANTIATE_TEST_SUITE_P(Input, RowBands, testing::ValuesIn(kBands),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
