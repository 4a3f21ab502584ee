"""The rule by which a real (a double, radians) becomes an angle[n], worked
out with Python's integers and fractions only: 2 pi is known to as many
bits as a case needs (Machin's formula in integers), never as a double.

A real x names the turn x / (2 pi); an angle[n] counts steps of 2^-n of a
turn. x becomes the step nearest to x * 2^n / (2 pi), taken modulo 2^n,
when it lies within 1e-12 radians of that step (from width 42 up every real
does), and otherwise the step below it (the whole steps it holds).
"""
import math
from fractions import Fraction

TOLERANCE = Fraction(1e-12)  # radians, the double the system holds
_pi_cache = {}


def _arctan_inverse(n, scale):
    """arctan(1/n) * scale, to within a few units, in integers."""
    total, term, k, sign = 0, scale // n, 1, 1
    n2 = n * n
    while term:
        total += sign * (term // k)
        term //= n2
        k += 2
        sign = -sign
    return total


def pi_bounds(bits):
    """Two fractions below and above pi, 2^-bits apart or closer."""
    if bits not in _pi_cache:
        guard = 16
        scale = 1 << (bits + guard)
        approx = 16 * _arctan_inverse(5, scale) - 4 * _arctan_inverse(239, scale)
        # Each series is within a unit per term of its true value; a few
        # hundred terms at most, so 2^guard units bound the error well.
        slack = 1 << (guard - 2)
        _pi_cache[bits] = (Fraction(approx - slack, scale), Fraction(approx + slack, scale))
    return _pi_cache[bits]


def turns(x, width, bits=200):
    """x * 2^width / (2 pi) modulo 2^width, as a pair of fractions that
    enclose it, 2^-(bits - log2 |x| - width) apart at most."""
    r = Fraction(x)
    magnitude = max(abs(r), 1)
    precision = bits + width + int(math.log2(magnitude)) + 8
    low, high = pi_bounds(precision)
    scale = Fraction(2**width) / 2
    a, b = r * scale / high, r * scale / low
    if a > b:
        a, b = b, a
    turn = 2**width
    whole = (a // turn) * turn
    return a - whole, b - whole


def steps_of_real(x, width):
    """The steps of angle[width] that the double x becomes (x finite)."""
    assert math.isfinite(x)
    for bits in (200, 600, 2000):
        a, b = turns(x, width, bits)
        nearest_a, nearest_b = round(a), round(b)
        floor_a, floor_b = math.floor(a), math.floor(b)
        if nearest_a != nearest_b:
            continue  # too close to half a step to tell yet
        nearest = nearest_a
        # Within the tolerance of the nearest step? Both ends must agree.
        low_pi, high_pi = pi_bounds(bits + width + 8)
        step_high = 2 * high_pi / 2**width
        step_low = 2 * low_pi / 2**width
        far = max(abs(a - nearest), abs(b - nearest))
        near = min(abs(a - nearest), abs(b - nearest))
        if far * step_high <= TOLERANCE:
            return nearest % 2**width
        if near * step_low > TOLERANCE:
            if floor_a != floor_b:
                continue
            return floor_a % 2**width
    raise AssertionError(f"cannot tell the step of {x!r} at width {width}")


def nearest_step(x, width):
    """The step nearest to x * 2^width / (2 pi), modulo 2^width, exactly."""
    for bits in (200, 600, 2000):
        a, b = turns(x, width, bits)
        if round(a) == round(b):
            return round(a) % 2**width
    raise AssertionError(f"{x!r} lies too near half a step at width {width}")
