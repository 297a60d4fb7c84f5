"""Slow literal statements of k-means and ISODATA on a raster's finite values, in plain Python floats."""

import math


def _valid(data):
    flat = [float(v) for v in data.ravel()]
    return [(i, v) for i, v in enumerate(flat) if math.isfinite(v)]


def _nearest(v, centroids):
    best, at = math.inf, 0
    for j, c in enumerate(centroids):
        d = abs(v - c)
        if d < best:
            best, at = d, j
    return at


def _output(data, cells, labels):
    out = [math.nan] * data.size
    for (i, _), lab in zip(cells, labels):
        out[i] = float(lab + 1)
    return out


def _midpoints(values, k, clamp):
    s = sorted(values)
    n = len(s)
    pos = [n // (2 * k) + (j * n) // k for j in range(k)]
    return [s[min(n - 1, p) if clamp else p] for p in pos]


def kmeans(data, k, max_iterations, tolerance=0.001):
    cells = _valid(data)
    values = [v for _, v in cells]
    centroids = _midpoints(values, k, True)
    labels = [0] * len(values)
    for _ in range(max_iterations):
        labels = [_nearest(v, centroids) for v in values]
        sums, counts = [0.0] * k, [0] * k
        for v, lab in zip(values, labels):
            sums[lab] += v
            counts[lab] += 1
        shift = 0.0
        for j in range(k):
            if counts[j]:
                new = sums[j] / counts[j]
                shift = max(shift, abs(new - centroids[j]))
                centroids[j] = new
        if shift < tolerance:
            break
    return _output(data, cells, labels)


def isodata(data, initial_k, max_iterations, min_k=2, max_k=10, min_samples=10, max_std_dev=10.0,
            min_distance=5.0, convergence=0.001):
    cells = _valid(data)
    values = [v for _, v in cells]
    centroids = _midpoints(values, initial_k, False)
    for _ in range(max_iterations):
        if not centroids:
            break
        k = len(centroids)
        labels = [_nearest(v, centroids) for v in values]
        sums, counts = [0.0] * k, [0] * k
        for v, lab in zip(values, labels):
            sums[lab] += v
            counts[lab] += 1
        kept, newpos = [], {}
        for j in range(k):
            if counts[j] >= max(min_samples, 1):
                newpos[j] = len(kept)
                kept.append(sums[j] / counts[j])
        if len(kept) < k:
            labels = [newpos[lab] if lab in newpos else _nearest(v, kept) for v, lab in zip(values, labels)]
        if len(kept) < max_k:
            n_kept = len(kept)
            found = []
            for j in range(n_kept):
                m, s = 0, 0.0
                for v, lab in zip(values, labels):
                    if lab == j:
                        m += 1
                        s += (v - kept[j]) * (v - kept[j])
                spread = math.sqrt(s / m) if m else math.nan
                if m > 2 * min_samples and spread > max_std_dev and n_kept + len(found) < max_k:
                    found.append((j, spread))
            for j, spread in found:
                c, h = kept[j], spread * 0.5
                kept[j] = c - h
                kept.append(c + h)
        if len(kept) > min_k:
            merged, absorbed = [], set()
            for i in range(len(kept)):
                if i in absorbed:
                    continue
                for j in range(i + 1, len(kept)):
                    if j not in absorbed and abs(kept[i] - kept[j]) < min_distance:
                        merged.append((kept[i] + kept[j]) * 0.5)
                        absorbed.add(j)
                        break
                else:
                    merged.append(kept[i])
            kept = merged
        shift = max((abs(a - b) for a, b in zip(kept, centroids)), default=0.0) if len(kept) == k else math.inf
        centroids = kept
        if shift < convergence:
            break
    labels = [_nearest(v, centroids) for v in values]
    return _output(data, cells, labels)
