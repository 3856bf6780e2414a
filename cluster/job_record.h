// The record of a volume reconstructed as a SLURM job array, kept in the output
// folder (TG/.quelmo_slurm/): the program and its words, every setting the slice
// bytes depend on, the slice ranges (range i is array task i), the options sbatch was
// given, and the lines of each range that has ended well. The record is what every
// task reads, so a task started later, on another node or from another shell runs
// exactly the job that was submitted.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Slices first..last of the volume, both included.
struct SliceRange {
  int first = 0;
  int last = 0;
};

// A variable set to its value in every task, or unset (nothing) in every task.
struct RecordedSetting {
  std::string name;
  std::optional<std::string> value;
};

struct JobRecord {
  std::string program;                    // absolute path of quelmo (or quelmo_ii)
  int nslices = 0;                        // the acquisition's slice count (file name digits)
  std::vector<std::string> words;         // quelmo's words without a slice range, paths absolute
  std::vector<RecordedSetting> settings;  // CBP_THREADS first
  std::vector<std::string> sbatch_options;
  std::vector<SliceRange> ranges;
};

// The record's folder inside the output folder, and its files.
std::string RecordDir(const std::string& output_dir);
std::string RecordFile(const std::string& record_dir);      // the record itself
std::string BatchScript(const std::string& record_dir);     // what sbatch runs
std::string LinesFile(const std::string& record_dir, int range);  // a done range's lines
std::string SizesFile(const std::string& record_dir, int range);  // its slice files' sizes
std::string StartedFile(const std::string& record_dir, int range);  // a task began the range

// count contiguous ascending ranges of nearly equal length over first..last
// (count at most last - first + 1).
std::vector<SliceRange> SplitRanges(int first, int last, int count);

// The record as text, and back; false (with the reason) for a text that is not a
// record. A word or value holding a line break cannot be recorded: WriteRecordText
// gives nothing then.
std::optional<std::string> RecordText(const JobRecord& record);
bool ParseRecord(const std::string& text, JobRecord* record);

// quelmo's words for range r: the recorded words with the range before RA0.
std::vector<std::string> RangeWords(const JobRecord& record, int r);

// The output folder's last word, as recorded.
const std::string& OutputDir(const JobRecord& record);
