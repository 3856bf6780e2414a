// Double-double arithmetic: a value hi + lo held as two doubles, |lo| at most half
// an ulp of hi, about 106 significant bits. Built from IEEE-754 basic operations
// alone (no fused multiply-add: the build turns contraction off), so every machine
// with IEEE doubles evaluated in double width gives the same bits.
//
// The error-free steps are the classical ones: TwoSum (Knuth) and FastTwoSum
// (Dekker, |a| >= |b|) give a + b = s + e exactly; TwoProduct (Dekker, with
// Veltkamp's split into 26-bit halves) gives a * b = p + e exactly while no
// intermediate overflows or underflows, which holds for the magnitudes used here.
#pragma once

namespace dd {

struct DD {
  double hi, lo;
};

inline DD FastTwoSum(double a, double b) {
  const double s = a + b;
  return DD{s, b - (s - a)};
}

inline DD TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return DD{s, (a - (s - bb)) + (b - bb)};
}

// a = hi + lo, each with at most 26 significant bits.
inline DD Split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return DD{hi, a - hi};
}

inline DD TwoProduct(double a, double b) {
  const double p = a * b;
  const DD x = Split(a), y = Split(b);
  const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
  return DD{p, e};
}

// Sum of two double-doubles, relative error about 2^-104 (the accurate variant:
// both parts are added error-free before renormalising).
inline DD Add(DD a, DD b) {
  DD s = TwoSum(a.hi, b.hi);
  const DD t = TwoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = FastTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return FastTwoSum(s.hi, s.lo);
}

inline DD Add(DD a, double b) {
  DD s = TwoSum(a.hi, b);
  s.lo += a.lo;
  return FastTwoSum(s.hi, s.lo);
}

// Product, relative error about 2^-104.
inline DD Mul(DD a, DD b) {
  DD p = TwoProduct(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return FastTwoSum(p.hi, p.lo);
}

inline DD Mul(DD a, double b) {
  DD p = TwoProduct(a.hi, b);
  p.lo += a.lo * b;
  return FastTwoSum(p.hi, p.lo);
}

// a / b for doubles, relative error about 2^-104: one correction step on the
// rounded quotient, whose remainder a - q*b is formed exactly.
inline DD Div(double a, double b) {
  const double q = a / b;
  const DD p = TwoProduct(q, b);
  const double r = ((a - p.hi) - p.lo) / b;
  return FastTwoSum(q, r);
}

// The double nearest to hi + lo, when hi + lo is known within |hi|*rel of the true
// value y (rel a power of two): true when every value in that interval rounds to
// the same double (returned in *out), false when the interval straddles a rounding
// boundary and more precision is needed. The interval's ends are formed in double:
// lo -/+ err rounds by at most half an ulp of lo, about 2^-53 of |lo|, which the
// caller's bound leaves room for by being a few bits looser than its true error.
inline bool RoundDD(DD y, double rel, double* out) {
  const double err = (y.hi < 0 ? -y.hi : y.hi) * rel;  // exact scaling
  const double down = y.hi + (y.lo - err);
  const double up = y.hi + (y.lo + err);
  if (down != up) return false;
  *out = down;
  return true;
}

}  // namespace dd
