// A scan as the programs open it (input/open_scan.h, no reader overrides), every
// view kept: what the store and driver tests read.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "input/open_scan.h"
#include "input/scan.h"

inline std::unique_ptr<Scan> OpenTestScan(const std::string& path) {
  std::unique_ptr<ViewSource> source = OpenScan(path.c_str(), SourceSettings{});
  const int views = source->Views();
  return std::make_unique<Scan>(std::move(source), views);
}
