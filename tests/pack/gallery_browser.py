#!/usr/bin/env python3
"""The gallery page of an unpacked folder, as a browser shows it: torvex-pack unpacks the demo
archive and an archive of pictures of every depth, headless Chromium opens each index.html
from the folder (offline), a check added to a copy of the page for this test only finds
every picture loaded at its natural size and shown at twice it, and a screenshot of the
page is kept under the build folder.

Usage: gallery_browser.py TORVEX_PACK SOURCE_DIR ARTEFACT_DIR
Exit 0 when every picture loaded, 77 (skipped) without Chromium (1 under CI=true), 1 otherwise."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

CHECK = """<script>
window.addEventListener('load', function () {
  var bad = [], images = document.images;
  for (var i = 0; i < images.length; i++) {
    var img = images[i];
    var w = +img.dataset.width, h = +img.dataset.height;
    if (!img.complete || img.naturalWidth !== w || img.naturalHeight !== h ||
        img.width !== 2 * w || img.height !== 2 * h) {
      bad.push(img.getAttribute('src') + ' ' + img.naturalWidth + 'x' + img.naturalHeight);
    }
  }
  var out = document.createElement('pre');
  out.id = 'gallery-check';
  out.textContent = 'images ' + images.length + ' bad ' + bad.length + (bad.length ? ': ' + bad.join(', ') : '');
  document.body.appendChild(out);
});
</script>
"""


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(browser, profile, *arguments):
    words = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--virtual-time-budget=5000"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        words.append("--no-sandbox")
    return subprocess.run(words + list(arguments), capture_output=True, text=True, timeout=120)


def main():
    pack, source, artefacts = sys.argv[1:4]
    browser = chromium()
    if browser is None:
        # CI installs Chromium: there a missing browser is a failure, not a skip.
        if os.environ.get("CI") == "true":
            print("Chromium is not installed, and CI must load the gallery in it")
            return 1
        print("skipped: Chromium is not installed")
        return 77
    os.makedirs(artefacts, exist_ok=True)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        inputs = [("DEMO.ARC", os.path.join(source, "examples", "DEMO.ARC"))]
        convert = shutil.which("convert")
        if convert:
            # Pictures of 24 bits, 8 bits run-length coded, and 4 (or 1) bits, and a name to
            # escape, as entries of one archive.
            made = os.path.join(scratch, "made")
            os.makedirs(made)
            files = []
            for name, words in (("true.bmp", ["-size", "20x12", "gradient:red-blue", "-type", "TrueColor", "BMP3:"]),
                                ("palette.bmp", ["-size", "16x16", "plasma:", "-colors", "200", "-type", "Palette", "BMP3:"]),
                                ("four.bmp", ["-size", "9x7", "xc:green", "-fill", "yellow", "-draw", "point 2,2",
                                              "-colors", "16", "-depth", "4", "-type", "Palette", "BMP3:"])):
                subprocess.run([convert] + words[:-1] + [words[-1] + name], cwd=made, check=True)
                files.append(os.path.join(made, name))
            built = os.path.join(scratch, "MIX&<.ARC")
            subprocess.run([pack, "build", built] + files, check=True)
            inputs.append(("MIX&<.ARC", built))
        for name, path in inputs:
            if os.path.abspath(path) != os.path.join(scratch, name):
                shutil.copy(path, os.path.join(scratch, name))
            folder = os.path.join(scratch, name.split(".")[0])
            result = subprocess.run([pack, "unpack", name], cwd=scratch, capture_output=True, text=True)
            if result.returncode != 0:
                print(result.stderr)
                return 1
            page = open(os.path.join(folder, "index.html"), encoding="utf-8").read()
            if "<script" in page or "http:" in page or "https:" in page:
                print("the page holds a script or a network address")
                failures += 1
            expected = len(re.findall(r"<img ", page))
            checked = os.path.join(folder, "checked.html")
            with open(checked, "w", encoding="utf-8") as out:
                out.write(page.replace("</body>", CHECK + "</body>"))
            profile = os.path.join(scratch, "profile")
            dom = browse(browser, profile, "--dump-dom", "file://" + urllib.parse.quote(checked)).stdout
            found = re.search(r'<pre id="gallery-check">([^<]*)</pre>', dom)
            verdict = found.group(1) if found else "no result (the page did not load)"
            print(name + ": " + verdict)
            if verdict != "images %d bad 0" % expected or expected == 0:
                failures += 1
            shot = os.path.join(artefacts, re.sub(r"[^A-Za-z0-9]", "", name.split(".")[0]) + "-gallery.png")
            browse(browser, profile, "--window-size=1000,700", "--screenshot=" + shot,
                   "file://" + urllib.parse.quote(os.path.join(folder, "index.html")))
            if not os.path.exists(shot):
                print("no screenshot was made")
                failures += 1
            else:
                print("screenshot: " + shot)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
