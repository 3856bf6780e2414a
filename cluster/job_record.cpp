// The job record's files and its text.
#include "cluster/job_record.h"

#include <sstream>


namespace {

// RecordText writes this as the first line, and ParseRecord rejects any text whose first line
// differs.
constexpr const char* kRecordHeader = "quelmo_slurm job record 1";

// Every value sits on one line after its key, so a line break inside one would start a line read
// as another key.
bool OneLine(const std::string& text) { return text.find('\n') == std::string::npos; }

// A whole decimal number, nothing else: the record is ours, anything else is damage.
bool WholeNumber(const std::string& text, int* out) {
  // Nine digits at most keep the value below 10^9, inside int; there is no sign, so the result is
  // never negative.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

}  // namespace

// The record is kept as TG/.quelmo_slurm/record with task.sh, done/<r>.lines, done/<r>.sizes and
// started/<r> beside it.
std::string RecordDir(const std::string& output_dir) { return output_dir + "/.quelmo_slurm"; }
std::string RecordFile(const std::string& record_dir) { return record_dir + "/record"; }
std::string BatchScript(const std::string& record_dir) { return record_dir + "/task.sh"; }
std::string LinesFile(const std::string& record_dir, int range) {
  return record_dir + "/done/" + std::to_string(range) + ".lines";
}
std::string SizesFile(const std::string& record_dir, int range) {
  return record_dir + "/done/" + std::to_string(range) + ".sizes";
}

std::string StartedFile(const std::string& record_dir, int range) {
  return record_dir + "/started/" + std::to_string(range);
}

std::vector<SliceRange> SplitRanges(int first, int last, int count) {
  // Bounds are computed in long long so that i * n cannot overflow. For first 0, last 9 and count
  // 3 (n = 10), the bounds 0, 3, 6 and 10 give 0-2, 3-5 and 6-9, with lengths differing by at most
  // one.
  const long long n = static_cast<long long>(last) - first + 1;
  std::vector<SliceRange> ranges;
  for (long long i = 0; i < count; ++i)
    ranges.push_back({static_cast<int>(first + i * n / count), static_cast<int>(first + (i + 1) * n / count - 1)});
  return ranges;
}

std::optional<std::string> RecordText(const JobRecord& record) {
  std::ostringstream text;
  // "slices" is written before any "range", which ParseRecord needs, because it checks each
  // range's last against the slice count read so far.
  text << kRecordHeader << '\n' << "program " << record.program << '\n' << "slices " << record.nslices << '\n';
  // The whole text is built even after a line break is found; ok only decides whether it is
  // returned.
  bool ok = OneLine(record.program);
  for (const std::string& word : record.words) {
    ok = ok && OneLine(word);
    text << "word " << word << '\n';
  }
  for (const RecordedSetting& s : record.settings) {
    if (s.value) {
      ok = ok && OneLine(*s.value);
      // A "set" line is name, space, value: the parser splits at the first space, so the value may
      // itself hold spaces.
      text << "set " << s.name << ' ' << *s.value << '\n';
    } else {
      text << "unset " << s.name << '\n';
    }
  }
  for (const std::string& option : record.sbatch_options) {
    ok = ok && OneLine(option);
    text << "sbatch " << option << '\n';
  }
  for (const SliceRange& r : record.ranges) text << "range " << r.first << ' ' << r.last << '\n';
  if (!ok) return std::nullopt;
  return text.str();
}

bool ParseRecord(const std::string& text, JobRecord* record) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kRecordHeader) return false;
  JobRecord r;
  while (std::getline(lines, line)) {
    // Every line needs a key followed by a space; a line without one, an unknown key, or a bad
    // number rejects the whole text.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space), rest = line.substr(space + 1);
    if (key == "program") {
      r.program = rest;
    } else if (key == "slices") {
      if (!WholeNumber(rest, &r.nslices)) return false;
    } else if (key == "word") {
      r.words.push_back(rest);
    } else if (key == "set") {
      const std::size_t at = rest.find(' ');
      if (at == std::string::npos) return false;
      // "set NAME " with nothing after the space reads back as an empty value, unlike "unset
      // NAME", which reads back as no value.
      r.settings.push_back({rest.substr(0, at), rest.substr(at + 1)});
    } else if (key == "unset") {
      r.settings.push_back({rest, std::nullopt});
    } else if (key == "sbatch") {
      r.sbatch_options.push_back(rest);
    } else if (key == "range") {
      const std::size_t at = rest.find(' ');
      SliceRange range;
      if (at == std::string::npos || !WholeNumber(rest.substr(0, at), &range.first) ||
          !WholeNumber(rest.substr(at + 1), &range.last) || range.first > range.last || range.last >= r.nslices)
        return false;
      r.ranges.push_back(range);
    } else {
      return false;
    }
  }
  // quelmo's words without a range: HiPic/ Dr RC {Dz} RA0 TG/.
  if (r.program.empty() || r.ranges.empty() || r.words.size() < 5 || r.words.size() > 6) return false;
  *record = std::move(r);
  return true;
}

std::vector<std::string> RangeWords(const JobRecord& record, int r) {
  // The last two words are RA0 and the output folder, and the range goes before them: words HiPic/
  // 1 512.3 0 /out with range 100-199 give HiPic/ 1 512.3 100 199 0 /out.
  std::vector<std::string> words(record.words.begin(), record.words.end() - 2);
  words.push_back(std::to_string(record.ranges[r].first));
  words.push_back(std::to_string(record.ranges[r].last));
  words.insert(words.end(), record.words.end() - 2, record.words.end());
  return words;
}

// Submit records the output folder as an absolute path, and as the last word.
const std::string& OutputDir(const JobRecord& record) { return record.words.back(); }
