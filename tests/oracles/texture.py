"""The GLCM feature of every cell by the literal procedure: the matrix rebuilt from scratch for each window,
normalised, and every entry (empty ones included) summed with i outer and j inner."""

import math

import numpy as np

DIRECTIONS = ((0, 1), (-1, 1), (-1, 0), (-1, -1))


def levels(a, n):
    finite = a[np.isfinite(a)]
    lo, hi = finite.min(), finite.max()
    out = {}
    for (r, c), v in np.ndenumerate(a):
        if math.isfinite(v):
            q = math.floor((v - lo) / (hi - lo) * (n - 1) + 0.5)
            out[r, c] = min(max(q, 0), n - 1)
    return out


def feature(p, n, texture):
    idx = [(i, j) for i in range(n) for j in range(n)]
    if texture == "correlation":
        mi = mj = 0.0
        for i, j in idx:
            mi += i * p[i][j]
            mj += j * p[i][j]
        vi = vj = 0.0
        for i, j in idx:
            vi += (i - mi) * (i - mi) * p[i][j]
            vj += (j - mj) * (j - mj) * p[i][j]
        si, sj = math.sqrt(vi), math.sqrt(vj)
        if si < 1e-15 or sj < 1e-15:
            return 0.0
        s = 0.0
        for i, j in idx:
            s += (i - mi) * (j - mj) * p[i][j]
        return s / (si * sj)
    s = 0.0
    for i, j in idx:
        v = p[i][j]
        if texture == "energy":
            s += v * v
        elif texture == "contrast":
            s += float((i - j) ** 2) * v
        elif texture == "homogeneity":
            s += v / (1.0 + abs(i - j))
        elif texture == "entropy":
            if v > 0:
                s -= v * math.log(v)
        else:
            s += float(abs(i - j)) * v
    return s


def glcm(a, radius, distance, texture, n=32):
    rows, cols = a.shape
    lev = levels(a, n)
    out = np.full(a.shape, np.nan)
    for r in range(rows):
        for c in range(cols):
            m = [[0.0] * n for _ in range(n)]
            total = 0.0
            for dr, dc in DIRECTIONS:
                for y in range(max(0, r - radius), min(rows, r + radius + 1)):
                    for x in range(max(0, c - radius), min(cols, c + radius + 1)):
                        py, px = y + dr * distance, x + dc * distance
                        if (y, x) in lev and (py, px) in lev:
                            i, j = lev[y, x], lev[py, px]
                            m[i][j] += 1.0
                            m[j][i] += 1.0
                            total += 2.0
            if total >= 1:
                out[r, c] = feature([[v / total for v in row] for row in m], n, texture)
    return out
