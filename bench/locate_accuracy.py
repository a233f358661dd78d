#!/usr/bin/env python3
"""Accuracy of `beamform locate` on simulated scenes, as one table.

Each scene is rendered by `beamform simulate` with its truth track, located,
and scored over the frames the localizer judged active once a track was
born: the error of a frame is the angle between the track's direction and
the truth at the frame's start (azimuths on the array's own axes; for a
line, the angle to the line). Active frames before the first track are
counted apart.

    bench/locate_accuracy.py [--tool build/linux/beamform] [--keep DIR]

Prints a Markdown table: scene, frames scored, RMS error, share within 2 and
5 degrees, and the goal it is held to.
"""
import argparse
import bisect
import math
import os
import subprocess
import sys
import tempfile


def scene_text(array, sources, rt60=None, snr=None, extra=""):
    lines = ["rate 16000", "duration 8", "seed 3"]
    if rt60 is not None:
        # The array 2 m from the nearest wall, the talker 1.5 m from it
        # and 1.7 m or more from every wall.
        lines += ["room 7 6 3", "rt60 %g" % rt60]
        centre = (3.5, 2.0, 1.4)
    else:
        centre = (0.0, 0.0, 0.0)
    lines.append("array %s at %g %g %g" % ((array,) + centre))
    for k, s in enumerate(sources):
        if "track" in s:
            lines.append("source talker track %s level -26 seed %d" % (s["track"], 10 + k))
        else:
            az = math.radians(s["az"])
            r = s.get("r", 1.5 if rt60 is not None else 2.0)
            x, y = centre[0] + r * math.cos(az), centre[1] + r * math.sin(az)
            lines.append("source talker at %.6f %.6f %.6f level -26 seed %d" % (x, y, centre[2], 10 + k))
    if snr is not None:
        lines.append("noise independent snr %g" % snr)
    return "\n".join(lines) + "\n" + extra


def read_track(path, pairs):
    times, rows = [], []
    with open(path) as f:
        for line in f:
            line = line.split("#")[0].split()
            if not line:
                continue
            v = [float(x) for x in line]
            times.append(v[0])
            vals = v[1:]
            rows.append(vals[0::2] if pairs else vals)
    return times, rows


def at(times, rows, t):
    i = max(0, bisect.bisect_right(times, t) - 1)
    return rows[i]


def apart(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


def score(tool, workdir, name, array, sources, pairs, rt60=None, snr=None, near=None, k=1):
    scene = os.path.join(workdir, name + ".txt")
    with open(scene, "w") as f:
        f.write(scene_text(array, sources, rt60, snr))
    mics, truth = os.path.join(workdir, name + ".wav"), os.path.join(workdir, name + "-truth.txt")
    subprocess.run([tool, "simulate", scene, "-o", mics, "--truth", truth, "-q"], check=True)
    track, report = os.path.join(workdir, name + "-track.txt"), os.path.join(workdir, name + ".csv")
    cmd = [tool, "locate", mics, "-o", track, "--report", report, "--geometry", array,
           "--sources", str(k), "-q"]
    if near is not None:
        # The engine places a near source by its distance and direction
        # from microphone 0: x = -0.14 m on the line of 8 x 4 cm centred at
        # the origin.
        src = sources[0]
        az = math.radians(src["az"])
        dx, dy = src["r"] * math.cos(az) + 0.14, src["r"] * math.sin(az)
        cmd += ["--field", "near", "--distance", "%.6f" % math.hypot(dx, dy)]
        mic0_az = math.degrees(math.atan2(dy, dx))
    subprocess.run(cmd, check=True)
    tt, tr = read_track(truth, pairs)
    if near is not None:
        tt, tr = [0.0], [[mic0_az]]
    active, waiting, born = [], 0, False
    with open(report) as f:
        header = f.readline().strip().split(",")
        for line in f:
            v = line.strip().split(",")
            if v[header.index("active")] != "1":
                continue
            # The row in force for a frame holds the tracks of the frames
            # before it: a frame counts once a track existed before it.
            if born:
                active.append(float(v[header.index("time_s")]))
            else:
                waiting += 1
            born = born or v[header.index("source1_track")] != ""
    lt, lr = read_track(track, pairs)
    errors = []
    for t in active:
        got, want = at(lt, lr, t), at(tt, tr, t)
        # Each talker against the nearest track (the order of birth is free).
        for w in want:
            errors.append(min(apart(g, w) for g in got))
    if not errors:
        return 0, waiting, float("nan"), 0.0, 0.0
    rms = math.sqrt(sum(e * e for e in errors) / len(errors))
    within = lambda lim: 100.0 * sum(e <= lim for e in errors) / len(errors)
    return len(errors), waiting, rms, within(2.0), within(5.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default="build/linux/beamform")
    ap.add_argument("--keep", help="keep the scenes and tracks in this folder")
    a = ap.parse_args()
    workdir = a.keep or tempfile.mkdtemp(prefix="locate-accuracy-")
    os.makedirs(workdir, exist_ok=True)

    walk = os.path.join(workdir, "walk.txt")
    with open(walk, "w") as f:
        # 20 degrees a second around the line, 2 m out: 40 to 160 degrees in 6 s.
        for i in range(0, 81):
            t = i * 0.1
            az = math.radians(min(40.0 + 20.0 * t, 160.0))
            f.write("%.2f %.6f %.6f 0\n" % (t, 2.0 * math.cos(az), 2.0 * math.sin(az)))

    line, circle = "line:8:0.04", "circle:8:0.046"
    rows = [
        ("line 8 x 4 cm, anechoic, SNR 0 dB", score(a.tool, workdir, "snr0", line, [{"az": 60}], False, snr=0), "RMS <= 1 deg"),
        ("line, anechoic, SNR -10 dB", score(a.tool, workdir, "snr-10", line, [{"az": 60}], False, snr=-10), "RMS <= 3 deg"),
        ("line, RT60 0.3 s, SNR 10 dB", score(a.tool, workdir, "rt03", line, [{"az": 60}], False, rt60=0.3, snr=10), ">= 90 % within 5 deg"),
        ("line, RT60 0.6 s, SNR 10 dB", score(a.tool, workdir, "rt06", line, [{"az": 60}], False, rt60=0.6, snr=10), ">= 80 % within 5 deg"),
        ("line, two talkers 40 deg apart", score(a.tool, workdir, "two", line, [{"az": 60}, {"az": 100}], False, snr=20, k=2), ">= 80 % within 5 deg"),
        ("line, talker moving 20 deg/s", score(a.tool, workdir, "moving", line, [{"track": walk}], False, snr=20), ">= 90 % within 5 deg"),
    ]
    for az in (30, 150, 250, 330):
        rows.append(("circle 8, r 4.6 cm, azimuth %d" % az,
                     score(a.tool, workdir, "circle%d" % az, circle, [{"az": az}], True, snr=10),
                     "no front-back confusion"))
    rows.append(("line, near field 0.5 m", score(a.tool, workdir, "near", line, [{"az": 70, "r": 0.5}], False, snr=10, near=0.5), ">= 90 % within 2 deg"))

    print("| scene | scored | before a track | RMS error | within 2 deg | within 5 deg | goal |")
    print("|---|---|---|---|---|---|---|")
    for name, (n, waiting, rms, w2, w5), goal in rows:
        print("| %s | %d | %d | %.2f deg | %.0f %% | %.0f %% | %s |" % (name, n, waiting, rms, w2, w5, goal))
    if not a.keep:
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    sys.exit(main())
