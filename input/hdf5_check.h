// The containment of the HDF5 library: a scan file's metadata opened and checked in a
// short-lived child process before the run's own process lets the library read it.
//
// libhdf5 parses a large format in C, and releases of it have had heap overflows and
// endless loops on malformed files. The child runs exactly what the run itself runs
// when it opens the file (ScanFile::Open: every object found and checked, the keys and
// angles read, the whole chunk index walked), then ends. The library is deterministic,
// so a file it opens in the child without harm it opens the same way in the run. If the
// child is killed by a signal (a crash inside the library), or runs out of its time,
// the run ends with one line naming the file, before any view is read or any slice
// file is begun. Not covered: the library's reading of pixels through a plugin filter
// (LZ4), which happens in the run's process (the chunk headers it trusts are checked).
#pragma once

#include <string>

namespace h5scan {

// Seconds the child may take before it counts as hung.
inline constexpr unsigned kCheckSeconds = 120;

// "" when the child opened and checked the file, else the failure line: the check's
// own line, or one saying the library crashed or hung on the file.
std::string CheckInChild(const std::string& file, const std::string& group);

// The same with the check given (true: readable; false with the line) and its time;
// the tests' way to have a child crash or hang.
using Check = bool (*)(const std::string& file, const std::string& group, std::string* line);
std::string CheckInChild(const std::string& file, const std::string& group, Check check, unsigned seconds);

}  // namespace h5scan
