// Image rows' sinograms, read as quelmo reads them: row `slice` of every view (no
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

// The store of image rows first .. last of the scan, in one block within the budget
// the settings leave beside fixed_bytes; the run ends with "memory allocation
// error." when they do not fit.
ProjectionStore RowStore(const Scan& scan, int first, int last, const RunSettings& settings,
                         std::uint64_t fixed_bytes);

// Reads the store's rows of every view (their pixels repaired where ring removal is
// on, as quelmo's).
void FillRowStore(const Scan& scan, const RunSettings& settings, ProjectionStore& store, Progress* progress);

// Gathers the sinogram of row `slice` from the filled store into P (m rows of n
// floats) and takes the ring removal step on it: the sinogram quelmo reconstructs.
void GatherRowSinogram(ProjectionStore& store, int slice, RingStep& rings, float* const* P);

// One row: its store filled, its sinogram gathered.
void ReadRowSinogram(const Scan& scan, int slice, const RunSettings& settings, ProjectionStore& store,
                     RingStep& rings, float* const* P, Progress* progress);
