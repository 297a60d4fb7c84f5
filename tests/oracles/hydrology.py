"""Hydrology procedures stated literally, cell by cell: the outlets (the valid ring and the valid cells beside
NaN), the filling sweeps, the walks down D8 codes, the heap with its exact sift rules, the flood, breaching with
whole-grid search arrays made afresh for every pit, and MFD. Ties between equal keys decide results, so these
follow every rule to the letter."""

import math

import numpy as np

SQRT2 = 1.4142135623730951
# (row offset, column offset, distance factor): D8 code order (code = index + 1), and the row order of the
# neighbours that the sweeps and the flood visit.
D8 = [(0, 1, 1.0), (-1, 1, SQRT2), (-1, 0, 1.0), (-1, -1, SQRT2), (0, -1, 1.0), (1, -1, SQRT2), (1, 0, 1.0),
      (1, 1, SQRT2)]  # fmt: skip
ROW_ORDER = [(-1, -1, SQRT2), (-1, 0, 1.0), (-1, 1, SQRT2), (0, -1, 1.0), (0, 1, 1.0), (1, -1, SQRT2), (1, 0, 1.0),
             (1, 1, SQRT2)]  # fmt: skip


# ---------------------------------------------------------------- D8


def is_outlet(grid, r, c):
    """A valid cell on the outer ring or with a NaN cell among its eight neighbours: water leaves there."""
    rows, cols = len(grid), len(grid[0])
    if math.isnan(grid[r][c]):
        return False
    if r in (0, rows - 1) or c in (0, cols - 1):
        return True
    return any(math.isnan(grid[r + dr][c + dc]) for dr, dc, _ in ROW_ORDER)


def sweep_fill(dem):
    """The sink-filling sweeps exactly as defined, with a rise of 0.01 per edge step: outlets and NaN cells keep
    their value, every other cell starts unreached at +inf; alternating forward and backward passes over the
    interior until a pass changes nothing."""
    rows, cols = dem.shape
    z = dem.tolist()
    w = [row[:] for row in z]
    for r in range(rows):
        for c in range(cols):
            if not math.isnan(z[r][c]) and not is_outlet(z, r, c):
                w[r][c] = math.inf
    if rows < 3 or cols < 3:
        return np.array(w, dtype=np.float64).reshape(dem.shape)

    def visit(r, c):
        zc = z[r][c]
        if math.isnan(zc) or not w[r][c] > zc:
            return False
        changed = False
        for dr, dc, f in ROW_ORDER:
            wn = w[r + dr][c + dc]
            if math.isnan(wn) or wn == math.inf:
                continue
            k = wn + 0.01 * f
            if zc >= k:
                w[r][c] = zc
                return True
            if w[r][c] > k:
                w[r][c] = k
                changed = True
        return changed

    changed = True
    while changed:
        changed = False
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                changed |= visit(r, c)
        for r in range(rows - 2, 0, -1):
            for c in range(cols - 2, 0, -1):
                changed |= visit(r, c)
    return np.array(w, dtype=np.float64)


def downstream(fdir, r, c):
    """The cell a D8 code points at, or None for a code outside 1..8 or a step off the grid."""
    code = int(fdir[r, c])
    if not 1 <= code <= 8:
        return None
    dr, dc, _ = D8[code - 1]
    nr, nc = r + dr, c + dc
    if 0 <= nr < fdir.shape[0] and 0 <= nc < fdir.shape[1]:
        return nr, nc
    return None


def walk_length(fdir, r, c):
    """Flow path length of one cell, step by step as defined (the guard stops loops after rows*cols+1 steps)."""
    n = fdir.size
    length, steps = 0.0, 0
    while True:
        nxt = downstream(fdir, r, c)
        if nxt is None:
            return length
        steps += 1
        length += D8[int(fdir[r, c]) - 1][2]
        if steps > n:
            return length
        r, c = nxt


def hand(dem, fdir, acc, threshold):
    """HAND with the literal walks (unresolved paths walked again)."""
    rows, cols = dem.shape
    ref = {}
    for r in range(rows):
        for c in range(cols):
            if acc[r, c] >= threshold:
                ref[(r, c)] = dem[r, c]
    for r in range(rows):
        for c in range(cols):
            if (r, c) in ref or math.isnan(dem[r, c]):
                continue
            path, cell = [], (r, c)
            while True:
                if cell in ref:
                    for p in path:
                        ref[p] = ref[cell]
                    break
                path.append(cell)
                if len(path) > dem.size:
                    break
                cell = downstream(fdir, *cell)
                if cell is None:
                    break
    out = np.full(dem.shape, np.nan)
    for (r, c), v in ref.items():
        if not math.isnan(dem[r, c]):
            d = dem[r, c] - v
            out[r, c] = 0.0 if d < 0 else d
    return out


# ---------------------------------------------------------------- the heap, the flood and breaching


class Heap:
    def __init__(self):
        self.a = []

    def push(self, key, item):
        a = self.a
        a.append((key, item))
        i = len(a) - 1
        while i > 0 and a[i][0] < a[(i - 1) // 2][0]:
            p = (i - 1) // 2
            a[i], a[p] = a[p], a[i]
            i = p

    def pop(self):
        a = self.a
        top = a[0]
        last = a.pop()
        if a:
            a[0] = last
            i = 0
            n = len(a)
            while 2 * i + 1 < n:  # down to the bottom along the smaller child, the right one on equal keys
                left, right = 2 * i + 1, 2 * i + 2
                child = right if right < n and a[right][0] <= a[left][0] else left
                a[i], a[child] = a[child], a[i]
                i = child
            while i > 0 and a[i][0] < a[(i - 1) // 2][0]:
                p = (i - 1) // 2
                a[i], a[p] = a[p], a[i]
                i = p
        return top


def flood(grid, out, eps):
    """Floods from the outlets, seeded in row order (grid and out may be the same array)."""
    rows, cols = grid.shape
    closed = np.zeros(grid.shape, bool)
    heap = Heap()
    outlets = [[is_outlet(grid, r, c) for c in range(cols)] for r in range(rows)]
    for r in range(rows):
        for c in range(cols):
            if np.isnan(grid[r, c]):
                closed[r, c] = True
                out[r, c] = grid[r, c]
            elif outlets[r][c]:
                closed[r, c] = True
                out[r, c] = grid[r, c]
                heap.push(out[r, c], (r, c))
    while heap.a:
        v, (r, c) = heap.pop()
        s = v + eps
        for dr, dc, _ in ROW_ORDER:
            rr, cc = r + dr, c + dc
            if not (0 <= rr < rows and 0 <= cc < cols) or closed[rr, cc]:
                continue
            closed[rr, cc] = True
            z = grid[rr, cc]
            if np.isnan(z):
                out[rr, cc] = z
                continue
            out[rr, cc] = s if z < s else z
            heap.push(out[rr, cc], (rr, cc))
    return out


def breach(dem):
    rows, cols = dem.shape
    work = dem.copy()
    pits = []
    if rows >= 3 and cols >= 3:
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                z = dem[r, c]
                if not np.isnan(z) and not is_outlet(dem, r, c) and not any(dem[r + dr, c + dc] < z
                                                                             for dr, dc, _ in ROW_ORDER):
                    pits.append((r, c))
    for pit in pits:
        w = work[pit]
        if np.isnan(w):
            continue
        cost = np.full(dem.shape, np.finfo(float).max)
        pred = {}
        closed = np.zeros(dem.shape, bool)
        cost[pit] = 0.0
        heap = Heap()
        heap.push(0.0, pit)
        while heap.a:
            _, cell = heap.pop()
            if closed[cell]:
                continue
            closed[cell] = True
            r, c = cell
            if cell != pit and (is_outlet(work, r, c) or work[cell] < w):
                if cost[cell] == 0.0:  # reached without rising above the pit: it drains already
                    break
                path = []
                while cell != pit:
                    path.append(cell)
                    cell = pred[cell]
                path.reverse()
                n = len(path)
                x = work[path[-1]]
                for k, p in enumerate(path, start=1):
                    a = w + (x - w) * (k / (n + 1))
                    if work[p] > a:
                        work[p] = a
                break
            for dr, dc, f in ROW_ORDER:
                rr, cc = r + dr, c + dc
                if not (0 <= rr < rows and 0 <= cc < cols) or closed[rr, cc] or np.isnan(work[rr, cc]):
                    continue
                zn = work[rr, cc]
                k = (zn - w if zn > w else 0.0) * f + cost[cell]
                if k < cost[rr, cc]:
                    cost[rr, cc] = k
                    pred[(rr, cc)] = cell
                    heap.push(k, (rr, cc))
    return flood(work, work, 1e-5)


# ---------------------------------------------------------------- multiple flow


def mfd(dem, exponent):
    """Highest first, each cell's flow shared by (drop / distance * contour length) ** exponent."""
    rows, cols = dem.shape
    valid = ~np.isnan(dem)
    order = sorted(((dem[r, c], r, c) for r in range(rows) for c in range(cols) if valid[r, c]),
                   key=lambda t: -t[0])
    acc = valid.astype(np.float64)
    contour = [0.5, 0.354] * 4
    for z, r, c in order:
        a = acc[r, c]
        cand = []
        for k, (dr, dc, f) in enumerate(D8):
            rr, cc = r + dr, c + dc
            if 0 <= rr < rows and 0 <= cc < cols and valid[rr, cc] and z - dem[rr, cc] > 0:
                w = math.pow(((z - dem[rr, cc]) / (1.0 * f)) * (1.0 * contour[k]), exponent)
                cand.append((rr, cc, w))
        s = 0.0
        for _, _, w in cand:
            s += w
        if s > 0:
            for rr, cc, w in cand:
                if w > 0:
                    acc[rr, cc] = a * (w / s) + acc[rr, cc]
    return np.where(valid, np.maximum(acc - 1, 0), 0.0)


def sinks(dem, min_drop=0.0):
    """Valid cells without a valid neighbour lower by more than min_drop: the only cells that keep their flow."""
    rows, cols = dem.shape
    out = ~np.isnan(dem)
    for r in range(rows):
        for c in range(cols):
            if out[r, c]:
                for dr, dc, _ in D8:
                    rr, cc = r + dr, c + dc
                    if 0 <= rr < rows and 0 <= cc < cols and dem[r, c] - dem[rr, cc] > min_drop:
                        out[r, c] = False
                        break
    return out
