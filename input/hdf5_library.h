// libhdf5's C API, for the HDF5 layer, its test files' writer and their tests.
// Debian installs the serial library's headers in a folder of their own
// (/usr/include/hdf5/serial), which pkg-config adds for the targets that link the
// library; naming that folder here as well lets a compile with the project's include
// path alone (a syntax check of every source, an editor) find the same headers.
#pragma once

#if __has_include(<hdf5.h>)
#include <hdf5.h>
#else
#include <hdf5/serial/hdf5.h>
#endif
