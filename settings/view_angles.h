// The angles of the views, where the scan states them: QUELMO_ANGLES=FILE (one angle
// in degrees per view, in the order the views are served; any scan, and for a HiPic
// acquisition the only way to state them) or the scan's own recorded list
// (ViewSource::RecordedAngles); QUELMO_ANGLES wins when both are there.
//
// The engine takes equally spaced views over a half turn (a full turn with
// QUELMO_TURN=full): view j at t0 + j * step, step = 180 / M (360 / M) degrees. A
// stated list gives t0 (its first angle, to which RA0 adds) and is checked to be
// such a list:
//   - L angles whose last lies one turn after the first (within a tenth of the step
//     turn / (L - 1)), L >= 3, hold the closing view: it is dropped, and the other
//     M = L - 1 views are reconstructed;
//   - else the M = L angles are the views;
//   - every angle j of the M views lies within a tenth of the step of first + j *
//     step; otherwise the list is refused, naming the view that lies farthest off.
// Without a stated list every view is reconstructed and t0 is RA0 alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/full_turn.h"

struct ViewAngles {
  bool stated = false;  // a list gave the angles
  double first = 0;     // its first angle, degrees (0 when none is stated)
  int views = 0;        // views reconstructed: the scan's, less a closing view
};

// The tolerance of a stated list, as a share of the step.
inline constexpr double kAngleTolerance = 0.1;

// Checks the list (degrees, view order) for a scan of views views over the turn.
// name: how the messages call the list (a file's name, or "recorded angles").
// Returns the angles, or ends the run with one line: "name : N angles for M views."
// or "name : angles not equally spaced over a half turn (view J is D degrees off)."
// ("a full turn" for full turns).
ViewAngles CheckViewAngles(std::span<const double> degrees, int views, Turn turn, std::string_view name);

// The angles of a run: from QUELMO_ANGLES (nothing: unset), else the recorded list,
// else none stated. A set but empty QUELMO_ANGLES is "bad QUELMO_ANGLES."; a file
// that cannot be read "FILE : file not open."; a word that is not a finite number
// "FILE : bad angle on line N.".
ViewAngles ReadViewAngles(const std::optional<std::string>& angles_file, std::span<const double> recorded,
                          int views, Turn turn);
