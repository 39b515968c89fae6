#!/usr/bin/env python3
"""Writes the splash example's particles: a drop falling into a shallow pool and
throwing up a crown, three frames at 24 fps, as binary little-endian PLY files
examples/data/splash.0001.ply .. splash.0003.ply (x, y, z, vx, vy, vz, radius).

Run from anywhere: python3 examples/make_splash.py
"""
import math
import os
import random
import struct

FPS = 24.0
GRAVITY = -9.8
RADIUS = 0.08


def particles(rng):
    """(position, velocity) at frame 1 for every particle."""
    out = []
    # Pool: a jittered 40 x 40 sheet in two layers, at rest.
    for layer in range(2):
        for i in range(40):
            for k in range(40):
                x = -2.0 + (i + 0.5) * 0.1 + rng.uniform(-0.01, 0.01)
                z = -2.0 + (k + 0.5) * 0.1 + rng.uniform(-0.01, 0.01)
                out.append(((x, -0.06 * layer, z), (0.0, 0.0, 0.0)))
    # Drop: a ball above the pool's centre, falling.
    while len(out) < 3200 + 350:
        p = (rng.uniform(-0.35, 0.35), rng.uniform(-0.35, 0.35), rng.uniform(-0.35, 0.35))
        if p[0] ** 2 + p[1] ** 2 + p[2] ** 2 < 0.35 ** 2:
            out.append(((p[0], p[1] + 1.0, p[2]), (0.0, -4.0, 0.0)))
    # Crown: a ring rising and spreading out.
    for n in range(450):
        a = 2.0 * math.pi * n / 450.0
        r = 0.6 + rng.uniform(-0.03, 0.03)
        h = 0.05 + 0.25 * ((n * 7) % 9) / 9.0
        c, s = math.cos(a), math.sin(a)
        out.append(((r * c, h, r * s), (1.5 * c, 2.0 + h, 1.5 * s)))
    return out


def write_frame(path, points, frame):
    t = (frame - 1) / FPS
    with open(path, "wb") as f:
        head = ("ply\nformat binary_little_endian 1.0\ncomment splash example, frame %d\n"
                "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                "property float vx\nproperty float vy\nproperty float vz\nproperty float radius\n"
                "end_header\n" % (frame, len(points)))
        f.write(head.encode("ascii"))
        for (p, v) in points:
            moving = v != (0.0, 0.0, 0.0)
            g = GRAVITY if moving else 0.0
            pos = (p[0] + v[0] * t, p[1] + v[1] * t + 0.5 * g * t * t, p[2] + v[2] * t)
            vel = (v[0], v[1] + g * t, v[2])
            f.write(struct.pack("<7f", pos[0], pos[1], pos[2], vel[0], vel[1], vel[2], RADIUS))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = os.path.join(here, "data")
    os.makedirs(data, exist_ok=True)
    points = particles(random.Random(5))
    for frame in (1, 2, 3):
        write_frame(os.path.join(data, "splash.%04d.ply" % frame), points, frame)


if __name__ == "__main__":
    main()
