// A list of view angles as a text file holds it: angles in degrees, one per view,
// separated by white space (one per line, as QUELMO_ANGLES files and a TIFF folder's
// angles.txt have them). The file is read as a stream: only as many angles as the
// scan has views are kept, the rest only counted, so no file drives an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AngleList {
  std::vector<double> angles;  // the first `keep` angles
  std::int64_t count = 0;      // every angle of the file
};

// Reads path, keeping at most keep angles; ends the run with "PATH : file not open."
// or "PATH : bad angle on line N." (a word that is not a finite number).
AngleList ReadAngleList(const std::string& path, std::size_t keep);

// Ends the run with "PATH : N angles for M views." unless the list has views angles.
void CheckAngleCount(const std::string& path, const AngleList& list, int views);
