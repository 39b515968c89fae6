#!/usr/bin/env python3
"""Writes core/math/fixed_pow_tables.inc, the tables of PowFixed
(core/math/fixed_pow.h), included by core/math/fixed_pow.cpp:

  tools/gen_fixed_pow_tables.py > core/math/fixed_pow_tables.inc

Every value is computed in 60-digit decimal arithmetic from the exact binary
value of the exponent and printed as a hexadecimal double, so the tables do not
depend on the machine that writes them.
"""
from decimal import Decimal, getcontext
import math
import struct

getcontext().prec = 60
LN2 = Decimal(2).ln()
HI_BITS = 26  # a product of two 26-bit values is exact in a double

# name, the exponent's text in the comment, its exact value
EXPONENTS = [
    ("kPowTable03", "the double 0.3", Decimal(0.3)),
    ("kPowTable03f", "the float 0.3f", Decimal(struct.unpack("f", struct.pack("f", 0.3))[0])),
]


def split(v):
    """v as hi + lo: hi v rounded to HI_BITS bits, lo the nearest double to v - hi."""
    e = math.frexp(float(v))[1]  # 2^(e-1) <= v < 2^e, unless float(v) rounded up
    while v < Decimal(2) ** (e - 1):
        e -= 1
    scale = Decimal(2) ** (HI_BITS - e)
    hi = (v * scale).to_integral_value() / scale
    return float(hi), float(v - hi)


def table(name, text, g):
    out = ["// %s: %s." % (name, text), "const PowTable %s = {" % name]
    out.append("    %s," % float(g).hex())
    out.append("    {  // 2^(-g k) for k = 0 .. 149: head, tail")
    for k in range(150):
        hi, lo = split((-k * LN2 * g).exp())
        out.append("        {%s, %s}," % (hi.hex(), lo.hex()))
    out.append("    },")
    out.append("    {  // c near 1 / (1 + (i + 1/2) / 256), a multiple of 2^-12; c^-g: head, tail")
    for i in range(256):
        mid = Decimal(1) + (Decimal(i) + Decimal("0.5")) / 256
        c = (Decimal(4096) / mid).to_integral_value() / 4096
        hi, lo = split((-c.ln() * g).exp())
        out.append("        {%s, %s, %s}," % (float(c).hex(), hi.hex(), lo.hex()))
    out.append("    },")
    ghi, glo = split(g)
    out.append("    %s," % ghi.hex())
    out.append("    %s," % glo.hex())
    coef = []
    b = Decimal(1)
    for k in range(1, 8):
        b = b * (g - (k - 1)) / k
        if k >= 2:
            coef.append(float(b).hex())
    out.append("    {%s}," % ", ".join(coef))
    out.append("};")
    return out


lines = ["// Written by tools/gen_fixed_pow_tables.py; do not edit."]
for name, text, g in EXPONENTS:
    lines += table(name, text, g)
print("\n".join(lines))
