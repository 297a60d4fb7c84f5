"""Slow literal versions of the surface-processing procedures, for comparison on small grids."""

import heapq
import math

import numpy as np

ROW_ORDER = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]
DIAGONAL = 1.4142135623730951


def cost_distance(cost, source_row, source_col):
    """Textbook Dijkstra with lazy deletion; a step costs the mean of the two cells' costs times its length."""
    rows, cols = cost.shape
    dist = np.full(cost.shape, np.inf)
    if source_row >= rows or source_col >= cols:
        return np.full(cost.shape, np.nan)
    dist[source_row, source_col] = 0.0
    queue = [(0.0, source_row, source_col)]
    done = np.zeros(cost.shape, bool)
    while queue:
        d, r, c = heapq.heappop(queue)
        if done[r, c]:
            continue
        done[r, c] = True
        for dr, dc in ROW_ORDER:
            rr, cc = r + dr, c + dc
            if 0 <= rr < rows and 0 <= cc < cols and cost[rr, cc] >= 0:
                step = (DIAGONAL if dr and dc else 1.0) * ((cost[r, c] + cost[rr, cc]) * 0.5)
                if d + step < dist[rr, cc]:
                    dist[rr, cc] = d + step
                    heapq.heappush(queue, (d + step, rr, cc))
    dist[np.isinf(dist)] = np.nan
    return dist


def _normalised_pass(values, weights, axis):
    """One renormalised 1-D pass along axis: NaN cells stay NaN and are left out of their neighbours' means."""
    radius = len(weights) // 2
    moved = np.moveaxis(values, axis, -1)
    n = moved.shape[-1]
    total = np.zeros(moved.shape)
    weight = np.zeros(moved.shape)
    for k, w in enumerate(weights):
        off = k - radius
        lo, hi = max(0, -off), min(n, n - off)
        if lo >= hi:
            continue
        src = moved[..., lo + off : hi + off]
        ok = ~np.isnan(src)
        weight[..., lo:hi] += np.where(ok, w, 0.0)
        total[..., lo:hi] += np.where(ok, w * np.where(ok, src, 0.0), 0.0)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.where((weight > 0) & ~np.isnan(moved), total / weight, np.nan)
    return np.moveaxis(out, -1, axis)


def gaussian_smoothing(dem, radius, s):
    """Rows then columns, each a renormalised pass with the weights exp(-k^2 / (2 s^2)), k = -radius .. radius."""
    weights = [math.exp(-(k * k) / (2.0 * s * s)) for k in range(-radius, radius + 1)]
    return _normalised_pass(_normalised_pass(dem, weights, 1), weights, 0)


def _normal(z, r, c, cs):
    rows, cols = z.shape
    if r in (0, rows - 1) or c in (0, cols - 1):
        return (0.0, 0.0, 1.0)
    gx = (z[r, c + 1] - z[r, c - 1]) / (2.0 * cs)
    gy = (z[r + 1, c] - z[r - 1, c]) / (2.0 * cs)
    length = math.sqrt(gx * gx + gy * gy + 1.0)
    return (-gx / length, -gy / length, 1.0 / length)


def feature_preserving_smoothing(dem, cs, iterations, threshold, radius=2):
    """Per iteration: each interior normal averaged over the window normals within the threshold angle (every
    window normal computed afresh), then each height moved by the mean offset of its neighbours' planes."""
    z = np.array(dem, dtype=float)
    rows, cols = z.shape
    theta = threshold * 0.017453292519943295
    for _ in range(iterations):
        new = z.copy()
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                if math.isnan(z[r, c]):
                    continue
                nc = _normal(z, r, c, cs)
                acc, total = [0.0, 0.0, 0.0], 0.0
                for dr in range(-radius, radius + 1):
                    for dc in range(-radius, radius + 1):
                        rr, cc = r + dr, c + dc
                        if not (1 <= rr < rows - 1 and 1 <= cc < cols - 1) or math.isnan(z[rr, cc]):
                            continue
                        n = _normal(z, rr, cc, cs)
                        cosine = min(max(nc[0] * n[0] + nc[1] * n[1] + nc[2] * n[2], -1.0), 1.0)
                        angle = math.acos(cosine) if not math.isnan(cosine) else math.nan
                        if angle > theta:
                            continue
                        with np.errstate(divide="ignore", invalid="ignore"):  # 0/0 when theta is 0
                            a = float(np.float64(-(angle * angle)) / np.float64(2.0 * theta * theta))
                        s = math.exp(-(dr * dr + dc * dc) / (2.0 * radius * radius)) * math.exp(a)
                        acc = [acc[i] + s * n[i] for i in range(3)]
                        total += s
                n = nc
                length = math.sqrt(acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2]) if total > 0 else 0.0
                if total > 0 and length > 2.220446049250313e-16:
                    n = tuple(a / length for a in acc)
                offset, count = 0.0, 0
                for dr in (-1, 0, 1):
                    for dc in (-1, 0, 1):
                        h = z[r + dr, c + dc]
                        if (dr or dc) and not math.isnan(h):
                            count += 1
                            offset += n[2] * (h - z[r, c]) + cs * (dc * n[0] + dr * n[1])
                new[r, c] = z[r, c] + offset / count if count else z[r, c]
        z = new
    return z


def mrvbf(dem, cs, t0=16.0, divisor=2.0, steps=3, e=4.0):
    """Slope, windowed percentile, flatness and 3x3 smoothing per step, cell by cell."""
    z = np.array(dem, dtype=float)
    rows, cols = z.shape
    valley, ridge = np.zeros(z.shape), np.zeros(z.shape)
    for v in range(steps):
        t = t0 / divisor**v
        radius = min(min(rows, cols) // 4, 3 * 2**v)
        for r in range(rows):
            for c in range(cols):
                if not (0 < r < rows - 1 and 0 < c < cols - 1) or math.isnan(z[r, c]):
                    continue
                w = z[r - 1 : r + 2, c - 1 : c + 2]
                if np.isnan(w).sum() > 0:
                    continue
                gx = (w[0, 2] + 2.0 * w[1, 2] + w[2, 2]) - (w[0, 0] + 2.0 * w[1, 0] + w[2, 0])
                gy = (w[2, 0] + 2.0 * w[2, 1] + w[2, 2]) - (w[0, 0] + 2.0 * w[0, 1] + w[0, 2])
                gx, gy = gx / (8.0 * cs), gy / (8.0 * cs)
                slope = 100.0 * math.sqrt(gx * gx + gy * gy)
                win = z[max(0, r - radius) : r + radius + 1, max(0, c - radius) : c + radius + 1]
                win = win[~np.isnan(win)]
                p = float((win < z[r, c]).sum()) / float(win.size)
                f = 1.0 / (1.0 + (slope / t) ** e)
                vf, rf = min(f, 1.0 - p), min(f, p)
                if vf > 0.5:
                    valley[r, c] = max(valley[r, c], (v + 1) - 0.5 + vf)
                if rf > 0.5:
                    ridge[r, c] = max(ridge[r, c], (v + 1) - 0.5 + rf)
        smoothed = z.copy()
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                block = z[r - 1 : r + 2, c - 1 : c + 2].ravel()
                block = block[~np.isnan(block)]
                if block.size:
                    smoothed[r, c] = sum(float(x) for x in block) / block.size
        z = smoothed
    return valley, ridge
