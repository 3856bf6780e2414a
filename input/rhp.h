// Projection input: the acquisition directory (log, dark image, I0 images, views)
// and the normalisation of each view against the dark image and the I0 reference
// interpolated in time. InitReadHiPic fills the caller's record on one thread;
// ReadHiPicRows then serves normalised rows of any view, from several threads at once
// (the programs' path); ReadHiPic serves a whole view in `trans`, one call at a time;
// TermReadHiPic releases everything the record points to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/row_table.h"

// One accepted log line. kind: 0 I0 image, 1 view, -1 empty slot.
struct LogEntry {
  int seq = -1;
  double time = 0.0;
  double key = 0.0;
  int kind = -1;
};

// One numbered image file of the directory, as spelled there.
struct HiPicName {
  int seq = 0;
  std::string name;
  std::uint16_t clen = 0;  // comment length from its header (mapped reader only)
};

struct HiPicScan {
  // Read by the driver.
  int width = 0;            // pixels per row
  int height = 0;           // rows per image
  int nviews = 0;           // number of views
  float** trans = nullptr;  // current view of ReadHiPic: height rows of width floats

  // Private to the projection input.
  std::string dir;
  std::vector<HiPicName> names;  // files present, ascending sequence number
  std::int64_t nnames = 0;       // 1 + the largest sequence number seen
  int ni0 = 0;
  std::vector<LogEntry> log;     // sorted: views (ascending key), I0 (ascending time), empty
  std::string log_path;
  std::string dark_name;
  std::uint16_t dark_clen = 0;
  std::unique_ptr<std::uint16_t[]> dark;
  std::unique_ptr<std::uint16_t[]> i0_block;
  std::unique_ptr<std::uint16_t*[]> i0;  // ni0 entries, ascending time
  RowTable<float> trans_table;
};

// The overrides of the names the scan looks for, as the variables give them
// (nothing: unset; an empty log or dark name counts as unset): the log's path
// (RHP_O, "-..." for standard input), the dark image's name in the directory (RHP_D),
// the images' prefix letter (RHP_Q, its first character).
struct ReaderSettings {
  std::optional<std::string> log;
  std::optional<std::string> dark;
  std::optional<std::string> letter;
};

// Scans the directory and fills the record, or ends the process with the reason.
void InitReadHiPic(const char* dir, const ReaderSettings& settings, HiPicScan* scan);
// The same without overrides.
void InitReadHiPic(const char* dir, HiPicScan* scan);
// Fills scan->trans with the normalised transmission of view j (0 <= j < nviews).
void ReadHiPic(HiPicScan* scan, int j);
// Normalises rows row_first .. row_first+row_count-1 of view j, exactly as
// ReadHiPic would, into out: row row_first + r at out + r*out_stride floats. raw
// is scratch for row_count*width 16-bit pixels. The file must still hold the whole
// view. Safe to call from several threads at once. Returns false when the view's
// file cannot be read; ReportViewError(scan, j) then ends the run with the message
// ReadHiPic gives.
bool ReadHiPicRows(const HiPicScan* scan, int j, int row_first, int row_count,
                   std::uint16_t* raw, float* out, std::size_t out_stride);
[[noreturn]] void ReportViewError(const HiPicScan* scan, int j);
// The I0 images view j is normalised against (whole images, row after row) and the
// weight of b: the reference is a * (1 - w) + b * w.
void HiPicReference(const HiPicScan* scan, int j, const std::uint16_t** a, const std::uint16_t** b, double* w);

// Releases everything InitReadHiPic allocated.
void TermReadHiPic(HiPicScan* scan);
