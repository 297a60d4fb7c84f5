"""Slow literal statements of the image family's rules: focal windows gathered cell by cell in walk order,
and erosion and dilation walked over an offset list."""

import math

import numpy as np


def focal_offsets(radius, circular):
    return [(dr, dc) for dr in range(-radius, radius + 1) for dc in range(-radius, radius + 1)
            if not circular or dr * dr + dc * dc <= radius * radius]


def focal(data, radius, circular, stat, p=None):
    """The statistic of each cell's window values (NaN skipped, edges clipped), summed in walk order."""
    rows, cols = data.shape
    out = np.full(data.shape, np.nan)
    offsets = focal_offsets(radius, circular)
    data = data.tolist()  # Python floats: no warnings for inf - inf
    for r in range(rows):
        for c in range(cols):
            v = [data[r + dr][c + dc] for dr, dc in offsets
                 if 0 <= r + dr < rows and 0 <= c + dc < cols and not math.isnan(data[r + dr][c + dc])]
            if v:
                out[r, c] = _stat(v, stat, p)
    return out


def _sum(v):
    s = 0.0
    for x in v:
        s += x
    return s


def _stat(v, stat, p):
    n = len(v)
    if stat == "mean":
        return _sum(v) / n
    if stat == "sum":
        return _sum(v)
    if stat == "std":
        m = _sum(v) / n
        return math.sqrt(_sum([(x - m) * (x - m) for x in v]) / n)
    if stat in ("min", "max", "range"):
        lo, hi = math.inf, -math.inf
        for x in v:
            lo = x if x < lo else lo
            hi = x if x > hi else hi
        return {"min": lo, "max": hi, "range": hi - lo}[stat]
    s = sorted(v)  # stable, as the rule asks
    if stat == "median":
        return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) * 0.5
    raise ValueError(stat)


def extremum_walk(data, offsets, frame, op):
    """Erosion ('min') or dilation ('max') by the walk: centre and covered cells must be valid (not NaN)."""
    rows, cols = data.shape
    out = np.full(data.shape, np.nan)
    for r in range(frame, rows - frame):
        for c in range(frame, cols - frame):
            if math.isnan(data[r, c]):
                continue
            best = math.inf if op == "min" else -math.inf
            for dr, dc in offsets:
                x = data[r + dr, c + dc]
                if math.isnan(x):
                    best = math.nan
                    break
                if (x < best) if op == "min" else (x > best):
                    best = x
            out[r, c] = best
    return out
