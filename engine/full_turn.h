// Full turns: M views over 2 pi, the rotation axis anywhere on the detector row.
//
// Every ray of a full turn is measured twice where both halves of the turn see it:
// channel u (counted from the axis) in view theta and channel -u in view theta + pi
// lie on the same line. A full turn is reconstructed as the half turn of a virtual
// detector row of W channels on which the axis sits within half a channel of the
// middle:
//
//   - the weighted row of view v, w(u) p(u), lies on the virtual row at channels
//     pad .. pad + n - 1 and the virtual row is 0 elsewhere;
//   - channels whose mirror -u is also on the detector (|u| <= a, a the distance
//     from the axis to the nearer end of the row) share the weight so that
//     w(u) + w(-u) = 1, rising smoothly from 0 at the near end of the row to 1 at
//     the mirror of that end; the channels seen only once weigh 1. An axis exactly
//     in the middle weighs every channel 1/2.
//   - the views are added over the whole turn with the angle step 2 pi / M.
//
// The filter then sees no edge at the near end of the row and no seam at the end
// of the overlap; nothing is interpolated, so a fractional axis is exact. With
// c = rc - (n-1)/2, W = n + 2 ceil(|c|) and the disc the full turn sees, of radius
// max(rc, n-1-rc) around the axis, is the disc the engine reconstructs for the
// virtual row: the slice is W x W with the axis at its centre.
//
// The weight is the polynomial 3t^2 - 2t^3 of t = (a + u')/(2a), u' = u towards the
// long side of the row, in IEEE double arithmetic alone, so every machine gives
// the same bits.
#pragma once

#include <optional>

enum class Turn { kHalf, kFull };

// QUELMO_TURN's value: unset or "half" is a half turn, "full" a full turn;
// nothing for any other text.
std::optional<Turn> ParseTurn(const char* text);

// Where a row of n channels with the axis at channel rc lies on the virtual row.
struct TurnLayout {
  int width;  // W: channels of the virtual row, and the slice's edge
  int pad;    // virtual channel of detector channel 0
};

// The full turn's layout for 0 < rc < n - 1; width is 0 when W would exceed
// max_width (or not fit an int).
TurnLayout FullTurnLayout(int n, double rc, int max_width);

// Weight at u channels from the axis (u = j - rc for channel j) of a row of n
// channels, for a full turn about rc (0 < rc < n - 1).
double OverlapWeight(int n, double rc, double u);

// One view's row, in place: row holds n values (channels 0 .. n-1) in room for
// layout.width; it ends as the virtual row, value j times weights[j] (as a float)
// at pad + j and zeros elsewhere.
void WeighRow(float* row, int n, const TurnLayout& layout, const double* weights);
