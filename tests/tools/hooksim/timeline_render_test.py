#!/usr/bin/env python3
"""hooksim --timeline as a person opens it: the SVG and the HTML page of Thunderbolt scenarios
(simulated time, waits, two boots on one scale), of a refused capsule and of the built-in boot
(no time: event order) are loaded in headless Chromium; each must parse, carry its lanes, bars
and marks and the heading that says how its boot ended, render a picture that is not blank, and
lay out every text inside the picture, no lane's label running into the plot."""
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


# Run in the page: every text's box as Chromium lays it out, against the picture's width and,
# for a lane's label, the plot's left edge. Writes "OK" or the texts that do not fit.
LAYOUT_CHECK = """
const svg = document.querySelector('svg');
const width = Number(svg.getAttribute('width')), plotLeft = Number(svg.dataset.plotLeft);
const wrong = [];
for (const text of svg.querySelectorAll('text')) {
  const box = text.getBBox(), words = text.lastChild ? text.lastChild.textContent : '';
  if (box.x < 0 || box.x + box.width > width + 0.5) wrong.push('outside the picture: ' + words);
  if (text.classList.contains('lane') && box.x + box.width > plotLeft - 2) wrong.push('into the plot: ' + words);
}
document.getElementById('layout').textContent = wrong.length ? wrong.join('\\n') : 'OK';
"""


def layout_problems(picture: pathlib.Path, profile: str) -> list:
    text = picture.read_text()
    svg = text[text.index("<svg"):text.index("</svg>") + 6]
    page = picture.with_suffix(".layout.html")
    page.write_text(f"<!DOCTYPE html><html><body style='margin:0'>{svg}<pre id='layout'>not run</pre>"
                    f"<script>{LAYOUT_CHECK}</script></body></html>")
    dom = chromium("--dump-dom", page.as_uri(), profile=profile).stdout
    found = dom[dom.find("<pre id=\"layout\">") + 17:]
    found = found[:found.find("</pre>")]
    return [] if found == "OK" else [line for line in found.split("\n") if line]


def main() -> int:
    hooksim, scenarios = sys.argv[1], pathlib.Path(sys.argv[2])
    failed, checks = 0, 0
    pictures = [
        (scenarios / "tbt_sync_set_refused.json", "tbt.svg", ['class="wait"', "TbtSyncSecurityLevel", "Boot 1 of 1",
                                                              "refused the change from 1"]),
        (scenarios / "tbt_sync_after_setup_change.json", "two_boots.svg",
         ["Boot 1 of 2: BOOT_WITH_FULL_CONFIGURATION — completed, no simulated time passed",
          "Boot 2 of 2: BOOT_WITH_FULL_CONFIGURATION — completed, 3.90 s", ">0.5 s<"]),
        (scenarios / "capsule_wrong_key.json", "capsule.svg", ["— capsule refused, 5.00 s", 'class="reset"', ">1 s<"]),
        (None, "typical.html", ['class="write"', "WolBootOptionHook", "Boot 1 of 1", "event 200"]),
    ]
    with tempfile.TemporaryDirectory() as work:
        out = pathlib.Path(work)
        for scenario, picture, needles in pictures:
            checks += 1
            args = [hooksim, "--timeline", str(out / picture)] + ([str(scenario)] if scenario else [])
            subprocess.run(args, capture_output=True, check=False)
            url = (out / picture).as_uri()
            dom = chromium("--dump-dom", url, profile=str(out / "profile-dom")).stdout
            shot = out / (picture + ".png")
            chromium(f"--screenshot={shot}", "--window-size=1240,900", url, profile=str(out / "profile-shot"))
            problems = []
            if "parsererror" in dom or "This page contains the following errors" in dom:
                problems.append("the document does not parse")
            for needle in ['class="call', 'class="lane"'] + needles:
                if needle not in dom:
                    problems.append(f"no {needle!r} in what Chromium loaded")
            if "..." in dom:
                problems.append("a text is cut short")
            if not shot.exists():
                problems.append("no screenshot")
            else:
                ink = png_ink(shot)
                if ink < 0.01:
                    problems.append(f"the picture is blank ({ink:.4f} of its pixels drawn)")
            problems += layout_problems(out / picture, str(out / "profile-layout"))
            for problem in problems:
                print(f"FAIL {picture}: {problem}")
            failed += 1 if problems else 0
    print(f"{checks - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
