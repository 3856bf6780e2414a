// Image rows' sinograms, read as quelmo reads them: row `slice` of every view (no
// drift), -ln of the normalised values, within the memory budget as quelmo's store
// would be, then ring removal as quelmo's slices take it (store/ring_step.h).
#pragma once

#include <cstdint>
#include <functional>

#include "centre/estimate_rows.h"
#include "centre/slice_at_centres.h"
#include "common/progress.h"
#include "input/scan.h"
#include "settings/run_settings.h"
#include "store/projection_store.h"
#include "store/ring_step.h"

// The bytes a row's search holds whatever the budget: the engine's workspace and
// the ring removal step's scratch.
std::uint64_t CentreFixedBytes(const RunSettings& settings, const SliceAtCentres& engine, int n, int m);

// The store of the rows of a slice's estimates, in one block within the budget the
// settings leave beside fixed_bytes; the run ends with "memory allocation error."
// when they do not fit.
ProjectionStore RowStore(const Scan& scan, const EstimateRows& rows, const RunSettings& settings,
                         std::uint64_t fixed_bytes);

// Reads the store's rows of every view (their pixels repaired where ring removal is
// on, as quelmo's) and hands the sinogram of each of rows.first .. rows.last, in
// ascending rows, to `each` (gathered into P as quelmo reconstructs it, after the
// ring removal step); P ends with row `slice`'s.
void ReadEachRow(const Scan& scan, int slice, const EstimateRows& rows, const RunSettings& settings,
                 ProjectionStore& store, RingStep& rings, float* const* P, Progress* progress,
                 const std::function<void(int row, const float* const* P)>& each);

// ReadEachRow for a slice's search: the sinogram of row `slice` in P (m rows of n
// floats), and back the sinogram its estimates are taken from: P itself where
// `rows` is the slice alone, else the mean of rows.first .. rows.last in *mean.
const float* const* ReadSliceRows(const Scan& scan, int slice, const EstimateRows& rows, const RunSettings& settings,
                                  ProjectionStore& store, RingStep& rings, MeanSinogram* mean, float* const* P,
                                  Progress* progress);
