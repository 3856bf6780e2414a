#!/usr/bin/env python3
"""Prints the constants of the project's own sine, cosine and logarithm.

Only integer arithmetic and exact fractions: pi from Machin's formula, ln 2 from
its atanh series, each to far more bits than printed, then split into doubles by
exact rounding (Python's float(Fraction) rounds to nearest). The output is pasted
into engine/angle_reduction.cpp, engine/correct_sincos.cpp and common/minus_log.cpp.

    python3 tools/constants/make_constants.py
"""
from fractions import Fraction

BITS = 1600  # working precision, fixed point


def atan_inv(n, one):
    """atan(1/n) * one, truncated, for integer n > 1."""
    total, term, k, sign = 0, one // n, 1, 1
    n2 = n * n
    while term:
        total += sign * (term // k)
        term //= n2
        k += 2
        sign = -sign
    return total


def atanh_inv(n, one):
    """atanh(1/n) * one, truncated."""
    total, term, k = 0, one // n, 1
    n2 = n * n
    while term:
        total += term // k
        term //= n2
        k += 2
    return total


one = 1 << (BITS + 64)
pi_fixed = 4 * (4 * atan_inv(5, one) - atan_inv(239, one))  # Machin
ln2_fixed = 2 * atanh_inv(3, one)                             # ln 2 = 2 atanh(1/3)
PI = Fraction(pi_fixed, one)
LN2 = Fraction(ln2_fixed, one)


def split(x, parts):
    out = []
    for _ in range(parts):
        h = float(x)
        out.append(h)
        x -= Fraction(h)
    return out


def hexs(values):
    return ", ".join(v.hex() for v in values)


# 2/pi in 32-bit chunks after the binary point (2/pi < 1).
two_over_pi = Fraction(2) / PI
chunks = []
x = two_over_pi
for _ in range(40):
    x *= 1 << 32
    c = int(x)
    chunks.append(c)
    x -= c
print("// 2/pi, 32 bits a chunk after the binary point")
for i in range(0, len(chunks), 6):
    print("    " + ", ".join("0x%08x" % c for c in chunks[i:i + 6]) + ",")
print("// pi/2 as three doubles:", hexs(split(PI / 2, 3)))
print("// ln 2 as three doubles:", hexs(split(LN2, 3)))
# ln 2 with a leading part of 40 bits, so that e * hi is exact for |e| < 2^13.
hi = Fraction(round(LN2 * (1 << 40)), 1 << 40)
print("// ln 2 = hi40 + lo:", float(hi).hex(), float(LN2 - hi).hex())

print("// 1/(2k+1), k = 0..24, as double-doubles")
for k in range(25):
    print("    {%s}," % hexs(split(Fraction(1, 2 * k + 1), 2)))
import math
print("// 1/n!, n = 0..31, as double-doubles")
for n in range(32):
    print("    {%s},  // 1/%d!" % (hexs(split(Fraction(1, math.factorial(n)), 2)), n))
