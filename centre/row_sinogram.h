// One image row's sinogram, read as quelmo reads it: row `slice` of every view (no
// drift), -ln of the normalised values, within the memory budget as quelmo's store
// would be, then ring removal as quelmo's slices take it (store/ring_step.h).
#pragma once

#include <cstdint>

#include "centre/slice_at_centres.h"
#include "common/progress.h"
#include "input/scan.h"
#include "settings/run_settings.h"
#include "store/projection_store.h"
#include "store/ring_step.h"

// The bytes a row's search holds whatever the budget: the engine's workspace and
// the ring removal step's scratch.
std::uint64_t CentreFixedBytes(const RunSettings& settings, const SliceAtCentres& engine, int n, int m);

// The store of image row `slice` of the scan, within the budget the settings leave
// beside fixed_bytes; the run ends with "memory allocation error." when it does
// not fit.
ProjectionStore RowStore(const Scan& scan, int slice, const RunSettings& settings, std::uint64_t fixed_bytes);

// Reads the row of every view into the store (its pixels repaired where ring
// removal is on, as quelmo's), gathers its sinogram into P (m rows of n floats) and
// takes the ring removal step on it.
void ReadRowSinogram(const Scan& scan, int slice, const RunSettings& settings, ProjectionStore& store,
                     RingStep& rings, float* const* P, Progress* progress);
