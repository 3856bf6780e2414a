// FFT and filter kernels of the reconstruction engine: an in-place radix-2
// transform that reads its twiddles from a table, its unscaled inverse, and the
// three convolution kernels sampled at integer channel offsets. Pure functions on
// caller-supplied memory: no allocation, no state, no failure.
#pragma once

// A complex value as two 64-bit floats, real part first; arrays of them are
// contiguous pairs.
struct Complex {
  double re, im;
};

// Forward transform X[k] = sum x[t] exp(-2 pi i k t / n), in place, unscaled.
// n: a power of two >= 2. W: twiddle table of n entries, W[k] = exp(i pi k / n)
// (the upper half circle in steps of pi/n); only even entries are read.
void FFT(int n, const Complex* W, Complex* x);

// Inverse transform x[t] = sum X[k] exp(+2 pi i k t / n), in place, unscaled:
// FFT followed by InverseFFT multiplies every value by n.
void InverseFFT(int n, const Complex* W, Complex* x);

// Step 1 of both transforms, on its own for tests: exchanges x[i] and x[j] for
// every i < j whose log2(n) bits are each other's reverse.
void BitReversePermute(int n, Complex* x);

// Kernels for unit channel spacing, even in n. The engine samples Chesler only.
double Ramachandran(int n);  // ramp (Ram-Lak)
double Shepp(int n);         // Shepp-Logan
double Chesler(int n);       // ramp smoothed by the window (1/4, 1/2, 1/4)
