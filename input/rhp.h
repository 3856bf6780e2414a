// The HiPic acquisition directory (log, dark image, I0 images, views).
// InitReadHiPic fills the caller's record on one thread; the view source over it
// (input/hipic_source.h) then serves rows of any view, from several threads at once
// (the programs' path); ReadHiPic serves a whole normalised view in `trans`, one call
// at a time; TermReadHiPic releases everything the record points to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/row_table.h"

// One accepted log line. kind: 0 I0 image, 1 view, -1 empty slot.
class Scan;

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
  std::shared_ptr<const Scan> trans_scan;  // ReadHiPic's view of this scan, with its references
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
// Fills scan->trans with the normalised transmission of view j (0 <= j < nviews):
// the counts against the references at the view's time, as every scan's views are
// normalised (input/references.h; the references are built by the first call). The
// programs read rows through the view source instead (input/hipic_source.h).
void ReadHiPic(HiPicScan* scan, int j);

// Releases everything InitReadHiPic allocated.
void TermReadHiPic(HiPicScan* scan);
