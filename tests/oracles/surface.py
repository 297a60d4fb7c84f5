"""Literal, slow versions of the daily radiation model (isotropic sky, simple transmittance): the sun path of a
day and the total of one cell, each operation in the documented order, for bit-for-bit comparison."""

import math

S0, TAU, KD, STEP, ALBEDO = 1367.0, 0.7, 0.3, 0.5, 0.2


def sun_path(latitude, day):
    """(sunrise, sunset, [(sin_h, cos_h, azimuth, beam_normal, diffuse_horizontal) of the sun-up steps], H)."""
    g = (float(day - 1) * 6.283185307179586) / 365.0
    delta = (
        -0.399912 * math.cos(g) + 0.006918 + 0.070257 * math.sin(g) - 0.006758 * math.cos(g + g)
        + 0.000907 * math.sin(g + g) - 0.002697 * math.cos(g * 3) + 0.00148 * math.sin(g * 3)
    )
    phi = latitude * 0.017453292519943295
    x = -(math.tan(delta) * math.tan(phi))
    ws = 180.0 if x < -1 else 0.0 if x > 1 else math.acos(x) * 57.29577951308232
    sunrise, sunset = 12 - ws / 15, ws / 15 + 12
    n = math.ceil((sunset - sunrise) / STEP)
    steps, total = [], 0.0
    for i in range(n + 1):
        t = sunrise + STEP * i
        if t > sunset:
            continue
        w = (t - 12) * 0.2617993877991494
        sin_h = math.sin(phi) * math.sin(delta) + math.cos(phi) * math.cos(delta) * math.cos(w)
        if sin_h <= 0:
            continue
        h = math.asin(sin_h)
        cos_h = math.cos(h)
        q = min(max((math.sin(delta) - math.sin(phi) * sin_h) / (math.cos(phi) * cos_h), -1.0), 1.0)
        a = math.acos(q)
        azimuth = 6.283185307179586 - a if w > 0 else a
        m = 1 / (sin_h + 0.50572 * math.pow(h * 57.29577951308232 + 6.07995, -1.6364))
        bn = S0 * math.pow(TAU, m)
        dh = (sin_h * S0) * KD
        steps.append((sin_h, cos_h, azimuth, bn, dh))
        total = total + STEP * (KD * (S0 * sin_h) + sin_h * bn)
    return sunrise, sunset, steps, total


def cell_total(slope, aspect, path):
    """The daily total of a cell with slope and aspect in radians, on a path from sun_path."""
    _, _, steps, horizontal = path
    if math.isnan(slope) or math.isnan(aspect):
        return math.nan
    sin_b, cos_b = math.sin(slope), math.cos(slope)
    v = (1 + cos_b) * 0.5
    beam = diffuse = 0.0
    for sin_h, cos_h, azimuth, bn, dh in steps:
        cos_i = cos_b * sin_h + sin_b * cos_h * math.cos(azimuth - aspect)
        if cos_i > 0:
            beam = beam + (cos_i * bn) * STEP
        diffuse = diffuse + (dh * v) * STEP
    reflected = (1 - cos_b) * (ALBEDO * horizontal) * 0.5
    return (beam + diffuse) + reflected
