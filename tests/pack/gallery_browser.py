#!/usr/bin/env python3
"""The gallery page of an unpacked folder, as a browser shows it: torvex-pack unpacks the demo
archive, an archive of pictures of every depth, and an archive of about 2,000 entries of
every kind, as large as a whole disc's. Headless Chromium opens each index.html from the
folder (offline), 1280 pixels wide; a check added to a copy of the page for this test only
finds, at the top of the page, in its middle and with the filter on raw pictures, that the
page never scrolls sideways, and that every picture in view loaded at its natural size and
is shown at a whole multiple (or a whole fraction) of it. The times to the first paint and
to the load event are printed, not judged. Screenshots (the top, the middle, filtered) are
kept under the build folder.

Usage: gallery_browser.py TORVEX_PACK SOURCE_DIR ARTEFACT_DIR
Exit 0 when every check passed, 77 (skipped) without Chromium (1 under CI=true), 1 otherwise."""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

WIDTH, HEIGHT = 1280, 900
DISC_ENTRIES = 2185

# Checks the page in three places, a step every half second of the browser's virtual time;
# the last writes its verdict into the page.
CHECK = """<script>
window.addEventListener('load', function () {
  var lines = [];
  function check(label) {
    var seen = 0, bad = [], root = document.documentElement;
    for (var i = 0; i < document.images.length; i++) {
      var img = document.images[i], r = img.getBoundingClientRect();
      if (r.bottom <= 0 || r.top >= innerHeight || r.width === 0) continue;
      seen++;
      var w = +img.dataset.width, h = +img.dataset.height, n = Math.ceil(w / img.width);
      var whole = img.width % w === 0 || Math.max(1, Math.floor(w / n)) === img.width;
      if (!img.complete || img.naturalWidth !== w || img.naturalHeight !== h || !whole ||
          img.width !== +img.getAttribute('width') || r.right > root.clientWidth) {
        bad.push(img.getAttribute('src') + ' ' + img.naturalWidth + 'x' + img.naturalHeight + ' as ' + img.width);
      }
    }
    var shown = document.querySelectorAll('main>.card:not([hidden])').length;
    lines.push(label + ': images ' + seen + ' bad ' + bad.length + ' sideways ' +
               (root.scrollWidth > root.clientWidth ? 1 : 0) + ' cards ' + shown +
               (bad.length ? ' (' + bad.slice(0, 5).join(', ') + ')' : ''));
  }
  function filterRaw() {
    var kind = document.getElementById('kind');
    if (!kind) return;
    kind.value = 'raw';
    kind.dispatchEvent(new Event('change'));
    scrollTo(0, 0);
  }
  var steps = [function () { check('top'); }, function () { scrollTo(0, root().scrollHeight / 2); },
               function () { check('middle'); }, filterRaw, function () { check('raw'); }];
  function root() { return document.documentElement; }
  function next(k) {
    if (k === steps.length) {
      var out = document.createElement('pre');
      out.id = 'gallery-check';
      out.textContent = lines.join('\\n');
      document.body.appendChild(out);
      return;
    }
    steps[k]();
    setTimeout(function () { next(k + 1); }, 500);
  }
  setTimeout(function () { next(0); }, 500);
});
</script>
"""

# Taken when the load event comes, without virtual time: real milliseconds.
TIMING = """<script>
window.addEventListener('load', function () {
  var nav = performance.getEntriesByType('navigation')[0];
  var paint = performance.getEntriesByName('first-contentful-paint')[0];
  var out = document.createElement('pre');
  out.id = 'gallery-timing';
  out.textContent = 'first paint ' + (paint ? Math.round(paint.startTime) : -1) + ' ms, load ' +
                    Math.round(nav.loadEventStart) + ' ms';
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


def browse(browser, profile, *arguments, budget=True):
    words = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--user-data-dir=" + profile, "--window-size=%d,%d" % (WIDTH, HEIGHT)]
    if budget:
        words.append("--virtual-time-budget=8000")
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        words.append("--no-sandbox")
    return subprocess.run(words + list(arguments), capture_output=True, text=True, timeout=120)


def bmp_file(width, height, bits, pixel, palette):
    """An uncompressed bottom-up BMP; pixel(x, y) gives an index, or an (r, g, b) at 24 bits."""
    row_size = (width * bits + 31) // 32 * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        if bits == 24:
            for x in range(width):
                r, g, b = pixel(x, y)
                row += bytes((b, g, r))
        elif bits == 8:
            row += bytes(pixel(x, y) for x in range(width))
        else:  # 4 bits
            for x in range(0, width, 2):
                row.append(pixel(x, y) << 4 | (pixel(x + 1, y) if x + 1 < width else 0))
        rows.append(bytes(row) + bytes(row_size - len(row)))
    table = b"".join(bytes((c & 255, c >> 8 & 255, c >> 16 & 255, 0)) for c in palette) if bits <= 8 else b""
    offset = 54 + len(table)
    size = offset + row_size * height
    return (b"BM" + struct.pack("<IHHI", size, 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, row_size * height, 2835, 2835,
                        len(palette) if bits <= 8 else 0, 0) + table + b"".join(rows))


def raw_image(width, height, palette, seed):
    """A raw indexed image: its header, 256 colours, its information and its pixels."""
    table = b"".join(bytes((c & 255, c >> 8 & 255, c >> 16 & 255, 0)) for c in palette)
    pixels = bytes(((x // 4 + y // 4) * 3 + seed) % 256 for y in range(height) for x in range(width))
    return struct.pack("<iii", 12, 1036, 1036) + table + b"\0\0\0\0" + struct.pack("<hh", width, height) + pixels


def made_palettes(count):
    palettes = []
    for k in range(count):
        palettes.append([((i * (k + 1)) % 256) << 16 | ((255 - i) << 8) | ((i * 7 + 40 * k) % 256)
                         for i in range(256)])
    return palettes


def whole_disc(folder, entries):
    """The files of an archive like a whole disc's: many data entries (Shift_JIS scripts, tables
    of binary), raw pictures from icons to full screens, and BMP sequences of 4, 8 and 24 bits.
    A few palettes are shared by many pictures, as a game's are."""
    made = random.Random(2185)
    palettes = made_palettes(12)
    lines = ["おはようございます。今日は良い天気ですね。", "勇者よ、魔王の城へ向かうのだ！",
             "ＨＰが回復した。", "アイテムを手に入れた：薬草×３", "Press START button"]
    files = []
    for k in range(entries):
        path = os.path.join(folder, "F%04d" % k)
        kind = k % 10
        if kind in (0, 5):
            side = made.choice([(16, 16), (32, 24), (64, 48), (160, 120), (320, 240), (640, 480), (100, 75)])
            data = raw_image(side[0], side[1], palettes[k % len(palettes)], k)
        elif kind == 7:
            bits = made.choice([4, 8, 8, 24])
            w, h = made.choice([(24, 24), (48, 32), (96, 64), (200, 150)])
            colours = palettes[k % len(palettes)][:16 if bits == 4 else 256]
            pixel = ((lambda x, y: (x * 255 // w, y * 255 // h, 128)) if bits == 24
                     else (lambda x, y, c=len(colours): (x + y) % c))
            data = bmp_file(w, h, bits, pixel, colours)
            if k % 20 == 7:  # a second member, at the next sector after the first
                data += bytes((len(data) // 2048 + 1) * 2048 - len(data)) + bmp_file(w, h, bits, pixel, colours)
        elif kind in (1, 3):
            text = "\r\n".join(made.choice(lines) for _ in range(made.randint(2, 12)))
            data = text.encode("cp932")
        else:
            data = bytes(made.randrange(256) for _ in range(made.randint(16, 2048)))
        with open(path, "wb") as out:
            out.write(data)
        files.append(path)
    return files


def unpacked_page(pack, scratch, name):
    folder = os.path.join(scratch, name.split(".")[0])
    result = subprocess.run([pack, "unpack", name], cwd=scratch, capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr)
        return None, None
    return folder, open(os.path.join(folder, "index.html"), encoding="utf-8").read()


def static_faults(page):
    """What the page's text alone shows: nothing from the network, every card shown as written."""
    faults = []
    if re.search(r"https?:|src=\"//|url\(//", page):
        faults.append("the page names a network address")
    if len(re.findall(r"\shidden[\s>]", page)) != (1 if 'id="find"' in page else 0):
        faults.append("the page hides more than its filter before any script ran")
    return faults


def unpacked_faults(page, entries):
    """What unpack gave the page of the whole disc: a palette strip under every indexed picture,
    every script (the entries of kind 1 and 3 of ten) shown as text, the rest as hex."""
    faults = []
    indexed = sum(1 for bits in re.findall(r"<figcaption>\d+: \d+&#215;\d+, (\d+) bits", page) if int(bits) <= 8)
    strips = len(re.findall(r'<span class="pal p\d+"', page))
    if indexed == 0 or strips != indexed:
        faults.append("%d palette strips for %d indexed pictures" % (strips, indexed))
    scripts = sum(1 for k in range(entries) if k % 10 in (1, 3))
    texts, hexes = len(re.findall(r'<pre lang="ja">', page)), len(re.findall(r'<pre class="hex">', page))
    if texts != scripts or hexes != len(re.findall(r'data-kind="data"', page)) - scripts:
        faults.append("%d text and %d hex previews, for %d scripts" % (texts, hexes, scripts))
    return faults


def check_page(browser, profile, folder, page, big):
    checked = os.path.join(folder, "checked.html")
    with open(checked, "w", encoding="utf-8") as out:
        out.write(page.replace("</body>", CHECK + "</body>"))
    dom = browse(browser, profile, "--dump-dom", "file://" + urllib.parse.quote(checked)).stdout
    found = re.search(r'<pre id="gallery-check">([^<]*)</pre>', dom)
    verdict = found.group(1) if found else "no result (the page did not load)"
    print(verdict)
    lines = verdict.split("\n")
    faults = 0
    for line in lines:
        words = re.match(r"(\w+): images (\d+) bad (\d+) sideways (\d) cards (\d+)", line)
        if not words or int(words.group(3)) != 0 or words.group(4) != "0":
            faults += 1
        elif words.group(1) in ("top", "middle") and int(words.group(2)) == 0:
            faults += 1  # every part of these pages shows pictures
    if len(lines) != 3:
        faults += 1
    if big and found:
        raw = len(re.findall(r'data-kind="raw"', page))
        if "raw: " not in verdict or " cards %d" % raw not in verdict.split("raw: ")[1]:
            print("the filter on raw pictures does not show the %d raw entries" % raw)
            faults += 1
    return faults


def time_page(browser, profile, folder, page):
    timed = os.path.join(folder, "timed.html")
    with open(timed, "w", encoding="utf-8") as out:
        out.write(page.replace("</body>", TIMING + "</body>"))
    start = time.monotonic()
    dom = browse(browser, profile, "--dump-dom", "file://" + urllib.parse.quote(timed), budget=False).stdout
    found = re.search(r'<pre id="gallery-timing">([^<]*)</pre>', dom)
    print("timing: %s; the browser ran %.2f s in all" % (found.group(1) if found else "not taken",
                                                          time.monotonic() - start))


# Headless Chromium's screenshots of a scrolled page come out blank: a copy of the page
# raises its cards instead, the given one to the top, where the window shows them as it
# would scrolled there (its pictures load as they come into view).
RAISED = """<script>
window.addEventListener('load', function () {
  var card = document.getElementById('%s'), main = document.querySelector('main');
  if (card) main.style.marginTop = (main.offsetTop - card.offsetTop) + 'px';
});
</script>
"""


def screenshots(browser, profile, folder, page, artefacts, stem, places):
    faults = 0
    for place, fragment in places:
        shot = os.path.join(artefacts, stem + "-gallery" + place + ".png")
        if os.path.exists(shot):
            os.remove(shot)
        shown = os.path.join(folder, "index.html")
        if fragment.startswith("#e"):
            shown = os.path.join(folder, "raised.html")
            with open(shown, "w", encoding="utf-8") as out:
                out.write(page.replace("</body>", RAISED % fragment[1:] + "</body>"))
            fragment = ""
        browse(browser, profile, "--screenshot=" + shot, "file://" + urllib.parse.quote(shown) + fragment)
        if not os.path.exists(shot):
            print("no screenshot was made")
            faults += 1
        else:
            print("screenshot: " + shot)
    return faults


def inputs_of(pack, source, scratch):
    inputs = [("DEMO.ARC", os.path.join(source, "examples", "DEMO.ARC"), False)]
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
        inputs.append(("MIX&<.ARC", built, False))
    disc = os.path.join(scratch, "disc")
    os.makedirs(disc)
    built = os.path.join(scratch, "DISC.ARC")
    subprocess.run([pack, "build", built] + whole_disc(disc, DISC_ENTRIES), check=True, stdout=subprocess.DEVNULL)
    inputs.append(("DISC.ARC", built, True))
    return inputs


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
        profile = os.path.join(scratch, "profile")
        for name, path, big in inputs_of(pack, source, scratch):
            if os.path.abspath(path) != os.path.join(scratch, name):
                shutil.copy(path, os.path.join(scratch, name))
            folder, page = unpacked_page(pack, scratch, name)
            if page is None:
                return 1
            print("%s: %d bytes of HTML" % (name, len(page.encode("utf-8"))))
            for fault in static_faults(page) + (unpacked_faults(page, DISC_ENTRIES) if big else []):
                print(fault)
                failures += 1
            failures += check_page(browser, profile, folder, page, big)
            stem = re.sub(r"[^A-Za-z0-9]", "", name.split(".")[0])
            places = [("", "")]
            if big:
                time_page(browser, profile, folder, page)
                places += [("-middle", "#e1092"), ("-raw", "#kind=raw")]
            failures += screenshots(browser, profile, folder, page, artefacts, stem, places)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
