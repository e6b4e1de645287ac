#!/usr/bin/env python3
"""hooksim --timeline as a person opens it: the SVG and the HTML page of a Thunderbolt scenario
(simulated time, waits) and of the built-in boot (no time: event order) are loaded in headless
Chromium; each must parse, carry its lanes, bars and marks, and render a picture that is not blank."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zlib


def png_ink(path: pathlib.Path) -> float:
    """Fraction of pixels of a PNG screenshot that are not white (8-bit RGB or RGBA, no interlace)."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            channels = {2: 3, 6: 4}[body[9]]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride = zlib.decompress(idat), width * channels
    previous, ink = bytearray(stride), 0
    for row in range(height):
        filter_type, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, up_left = previous[i], previous[i - channels] if i >= channels else 0
            if filter_type == 1:
                line[i] = (line[i] + left) & 255
            elif filter_type == 2:
                line[i] = (line[i] + up) & 255
            elif filter_type == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif filter_type == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        ink += sum(1 for x in range(0, stride, channels) if min(line[x:x + 3]) < 200)
        previous = line
    return ink / (width * height)


def chromium(*args: str, profile: str) -> subprocess.CompletedProcess:
    command = [shutil.which("chromium") or "chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium's sandbox refuses root; users are not root
    return subprocess.run(command + list(args), capture_output=True, text=True, timeout=120, check=False)


def main() -> int:
    hooksim, scenarios = sys.argv[1], pathlib.Path(sys.argv[2])
    failed, checks = 0, 0
    with tempfile.TemporaryDirectory() as work:
        out = pathlib.Path(work)
        for scenario, picture in [(scenarios / "tbt_sync_set_refused.json", "tbt.svg"), (None, "typical.html")]:
            checks += 1
            args = [hooksim, "--timeline", str(out / picture)] + ([str(scenario)] if scenario else [])
            subprocess.run(args, capture_output=True, check=False)
            url = (out / picture).as_uri()
            dom = chromium("--dump-dom", url, profile=str(out / "profile-dom")).stdout
            shot = out / (picture + ".png")
            chromium(f"--screenshot={shot}", "--window-size=1200,900", url, profile=str(out / "profile-shot"))
            problems = []
            if "parsererror" in dom or "This page contains the following errors" in dom:
                problems.append("the document does not parse")
            for needle in ['class="call', 'class="lane"', "Boot 1 of 1"] + (['class="wait"', "TbtSyncSecurityLevel"] if scenario else
                                                                           ['class="write"', "WolBootOptionHook"]):
                if needle not in dom:
                    problems.append(f"no {needle!r} in what Chromium loaded")
            if not shot.exists():
                problems.append("no screenshot")
            else:
                ink = png_ink(shot)
                if ink < 0.01:
                    problems.append(f"the picture is blank ({ink:.4f} of its pixels drawn)")
            for problem in problems:
                print(f"FAIL {picture}: {problem}")
            failed += 1 if problems else 0
    print(f"{checks - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
