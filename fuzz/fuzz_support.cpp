// The fuzz build's whole-folder scan of a HiPic acquisition.
#include "fuzz/fuzz_support.h"

#include "input/rhp.h"
#include "settings/environment.h"

void ScanAndReadEveryView(const std::string& dir) {
  try {
    HiPicScan scan;
    // The targets set the reader's variables as a program's user would.
    const Environment env = ReadEnvironment();
    InitReadHiPic(dir.c_str(), ReaderSettings{env.rhp_o, env.rhp_d, env.rhp_q}, &scan);
    for (int j = 0; j < scan.nviews; ++j) ReadHiPic(&scan, j);
    TermReadHiPic(&scan);
  } catch (const Failure& f) {
    CheckFailureLine(f.line);
  }
}
