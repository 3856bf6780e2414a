// The image rows a slice range needs: slice i takes row i + s(j) from view j, where
// the vertical drift s(j) lies in floor(0.5 - |Dz|) .. 0.
#pragma once

struct KeptRows {
  int kfirst = 0;
  int klast = -1;
  int nkept = 0;
};

// Rows kfirst .. klast (within the image) that slices layer1 .. layer2 read.
KeptRows WorkOutKeptRows(int layer1, int layer2, double Dz, int height);

// Vertical shift of view j: floor(c - j*step), c = 0.5 (Dz >= 0) or 0.5 + Dz,
// step = Dz / nviews.
int ViewShift(double Dz, int nviews, int j);
