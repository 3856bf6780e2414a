// quelmo_centre: finds the rotation centre of an acquisition.
//   quelmo_centre HiPic/ slice TG/                  estimate the centre of image row `slice`
//   quelmo_centre HiPic/ slice RC1 RC2 step TG/     score the candidates RC1, RC1 + step, ... <= RC2
#include "centre/centre_search.h"

int main(int argc, char** argv) { return RunCentre(argc, argv); }
