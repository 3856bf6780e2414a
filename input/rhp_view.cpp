// ReadHiPic: one whole view in `trans`. The view's raw 16-bit pixels are read into
// the first half of the float block and widened in place, walking backward so that
// every 16-bit pixel is consumed before its bytes are overwritten (through memcpy on
// the same bytes, so no pointer of the wrong type ever exists); then each row is
// normalised in place as every scan's rows are (input/normalise_row.h).
#include <cstring>
#include <new>
#include <string>

#include "input/hipic_file.h"
#include "input/hipic_source.h"
#include "input/normalise_row.h"
#include "input/rhp_internal.h"
#include "input/scan.h"

using namespace rhp;

void ReadHiPic(HiPicScan* scan, int j) {
  if (j < 0 || j >= scan->nviews) Error("", std::to_string(j), "bad sequence number.");
  const LogEntry& e = scan->log[static_cast<std::size_t>(j)];
  const HiPicName& file = NameOf(*scan, e.seq);
  // The whole-view table and the references are obtained by the first call: the
  // programs read rows (input/scan.h) and never need them.
  if (!scan->trans) {
    try {
      scan->trans_table = RowTable<float>(static_cast<std::size_t>(scan->height), static_cast<std::size_t>(scan->width));
    } catch (const std::bad_alloc&) {
      Error("", scan->dir, "no memory for image data.");
    }
    scan->trans_scan = std::make_shared<const Scan>(std::make_unique<HiPicSource>(*scan), scan->nviews);
    scan->trans = scan->trans_table.rows();
  }
  unsigned char* bytes = reinterpret_cast<unsigned char*>(scan->trans_table.data());
  Read(scan->dir, file.name, file.clen, scan->width, scan->height, bytes);
  const std::size_t count = static_cast<std::size_t>(scan->width) * static_cast<std::size_t>(scan->height);
  for (std::size_t i = count; i-- > 0;) {
    std::uint16_t v16;
    std::memcpy(&v16, bytes + 2 * i, sizeof v16);
    const float widened = v16;
    std::memcpy(bytes + 4 * i, &widened, sizeof widened);
  }
  scan->trans_scan->NormaliseRows(j, 0, scan->height, scan->trans_table.data(), static_cast<std::size_t>(scan->width));
}
