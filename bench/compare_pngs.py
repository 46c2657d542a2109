#!/usr/bin/env python3
"""Checks that two unpacked folders hold the same pictures in their PNG files.

    /usr/bin/python3 bench/compare_pngs.py OLD_FOLDER NEW_FOLDER

The PNG files' bytes may differ (another deflate coder), their pictures may not: for every
PNG file of either folder, the other has one of the same name, and

  - Pillow reads both to the same mode, size, palette and pixels (palette indices for an
    indexed file);
  - ImageMagick's identify gives both the same size, type and colour count, and its
    convert the same RGB bytes;
  - pngcheck, where it is installed, finds nothing wrong with either.

Needs a python3 with Pillow (Debian's python3-pil) and ImageMagick. Exits 1 on the first
difference, naming it.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image


def pillow_facts(path):
    with Image.open(path) as image:
        image.load()
        palette = image.getpalette() if image.mode == "P" else None
        return image.mode, image.size, palette, image.tobytes()


def magick_facts(path):
    identify = subprocess.run(["identify", "-format", "%w %h %[type] %k", path],
                              check=True, capture_output=True).stdout
    rgb = subprocess.run(["convert", path, "rgb:-"], check=True, capture_output=True).stdout
    return identify, rgb


def pngcheck_fault(path):
    run = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True)
    return None if run.returncode == 0 else (run.stdout + run.stderr).strip()


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    old, new = sys.argv[1], sys.argv[2]
    names = sorted(n for n in os.listdir(old) if n.lower().endswith(".png"))
    new_names = sorted(n for n in os.listdir(new) if n.lower().endswith(".png"))
    if names != new_names:
        print(f"the folders hold different PNG files: {sorted(set(names) ^ set(new_names))[:10]}")
        return 1
    with_pngcheck = shutil.which("pngcheck") is not None
    indexed = 0
    for name in names:
        a, b = os.path.join(old, name), os.path.join(new, name)
        pa, pb = pillow_facts(a), pillow_facts(b)
        if pa != pb:
            print(f"{name}: Pillow reads different pictures ({pa[:2]} against {pb[:2]})")
            return 1
        indexed += pa[0] == "P"
        ma, mb = magick_facts(a), magick_facts(b)
        if ma != mb:
            print(f"{name}: ImageMagick reads different pictures ({ma[0]!r} against {mb[0]!r})")
            return 1
        for path in (a, b) if with_pngcheck else ():
            fault = pngcheck_fault(path)
            if fault:
                print(f"{path}: pngcheck: {fault}")
                return 1
    old_bytes = sum(os.path.getsize(os.path.join(old, n)) for n in names)
    new_bytes = sum(os.path.getsize(os.path.join(new, n)) for n in names)
    print(f"{len(names)} PNG files ({indexed} indexed) show the same pictures through Pillow and "
          f"ImageMagick{', pngcheck finds them sound' if with_pngcheck else ' (pngcheck not installed)'}; "
          f"{old_bytes} bytes before, {new_bytes} now")
    return 0


if __name__ == "__main__":
    sys.exit(main())
