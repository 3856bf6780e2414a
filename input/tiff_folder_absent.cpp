// A build without libtiff: a TIFF projection folder is recognised, and refused.
#include "input/hipic_file.h"
#include "input/tiff_folder.h"

std::unique_ptr<ViewSource> OpenTiffFolder(const char* path) {
  rhp::Error("", path, "TIFF folder, but this program was built without libtiff.");
}
