#!/usr/bin/env python3
"""The disc format code against other programs, through disc_tool (argument 1).

Sectors made afresh: their EDC against crcmod's CRC of the same polynomial, their ECC against
chdman's (MAME's CD codec keeps a sector's P and Q parity out of a CHD only when its own
check of them passes, and makes them again when the sector is extracted: a CHD of our
sectors is then exactly as large as one of the same sectors with sync and parity blanked, and
extracts to our bytes). Mode 2 Form 1 parity is checked the same way with the header blanked
first, as Form 1 computes it.

Volumes made by genisoimage and xorriso (nested and many-sectored directories, odd names,
Joliet and Rock Ridge present): the walk of the .iso and of raw Mode 1 and Form 1 images of it
lists the files pycdlib lists, at the same sectors and sizes.

Exit status 77 (skipped) when a program or module is missing.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

try:
    import crcmod
    import pycdlib
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("skipped: crcmod or pycdlib missing")
    sys.exit(77)

TOOL = sys.argv[1]
RAW = 2352
for program in ("chdman", "genisoimage", "xorriso"):
    if shutil.which(program) is None:
        print(f"skipped: {program} missing")
        sys.exit(77)

edc = crcmod.mkCrcFun(0x18001801B, initCrc=0, rev=True, xorOut=0)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def chd_of(work, name, data):
    with open(os.path.join(work, name + ".bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(work, name + ".cue"), "w") as f:
        f.write(f'FILE "{name}.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
    run("chdman", "createcd", "-f", "-i", name + ".cue", "-o", name + ".chd", cwd=work)
    return os.path.getsize(os.path.join(work, name + ".chd"))


def blanked(data, header):
    out = bytearray(data)
    for at in range(0, len(out), RAW):
        out[at:at + 12] = bytes(12)
        if header:
            out[at + 12:at + 16] = bytes(4)
        out[at + 2076:at + RAW] = bytes(276)
    return bytes(out)


def check_sectors(work, iso, form):
    raw_path = os.path.join(work, f"{form}.bin")
    run(TOOL, "raw", form, iso, raw_path)
    data = open(raw_path, "rb").read()
    first, end = (0, 2064) if form == "mode1" else (16, 2072)
    bad = [k for k in range(len(data) // RAW)
           if edc(data[k * RAW + first:k * RAW + end]) != int.from_bytes(data[k * RAW + end:k * RAW + end + 4], "little")]
    check(not bad, f"{form}: EDC differs from crcmod's in sectors {bad[:10]}")
    ours = data
    if form == "form1":
        # The header blanked (sync and parity kept): MAME's check then computes Form 1's parity.
        ours = bytearray(data)
        for at in range(0, len(ours), RAW):
            ours[at + 12:at + 16] = bytes(4)
        ours = bytes(ours)
    size_ours = chd_of(work, form + "-ours", ours)
    size_blank = chd_of(work, form + "-blank", blanked(ours, form == "form1"))
    check(size_ours == size_blank, f"{form}: chdman kept the parity of some sectors ({size_ours} != {size_blank} bytes)")
    # The measure tells one sector's parity apart: one byte of it changed keeps it in the CHD.
    spoiled = bytearray(ours)
    spoiled[37 * RAW + 2100] ^= 1
    size_spoiled = chd_of(work, form + "-spoiled", bytes(spoiled))
    check(size_spoiled > size_ours + 200, f"{form}: one sector's parity spoiled, yet {size_spoiled} bytes against {size_ours}")


def check_extraction(work, ours):
    size = chd_of(work, "extract", ours)
    run("chdman", "extractcd", "-f", "-i", "extract.chd", "-o", "out.cue", "-ob", "out.bin", cwd=work)
    check(open(os.path.join(work, "out.bin"), "rb").read() == ours, "chdman's sectors made again differ from ours")
    print(f"chdman: {len(ours) // RAW} sectors made again byte for byte ({size} bytes of CHD)")


def fill_tree(root, rng):
    os.makedirs(os.path.join(root, "MOVIE", "DEEP", "DEEPER", "DEEPEST"))
    os.makedirs(os.path.join(root, "MANY"))
    os.makedirs(os.path.join(root, "odd names"))
    for k in range(300):  # a directory of several sectors
        with open(os.path.join(root, "MANY", f"F{k:04d}.DAT"), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 2047, 2048, 2049, 5000]))))
    for name in ("a b c.txt", "UPPER.TXT", "x;y.bin", "long name with many letters.dat", "émoji.txt"):
        with open(os.path.join(root, "odd names", name), "wb") as f:
            f.write(os.urandom(rng.randrange(1, 9000)))
    with open(os.path.join(root, "MOVIE", "DEEP", "DEEPER", "DEEPEST", "END.BIN"), "wb") as f:
        f.write(os.urandom(3 * 2048 + 7))
    with open(os.path.join(root, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\GAME.EXE;1\r\n")


def pycdlib_listing(iso):
    image = pycdlib.PyCdlib()
    image.open(iso)
    listing = set()
    for path, dirs, files in image.walk(iso_path="/"):
        for name in dirs + files:
            full = (path.rstrip("/") + "/" + name).lstrip("/")
            record = image.get_record(iso_path="/" + full)
            kind = "d" if name in dirs else "f"
            listing.add((full, record.extent_location(), record.get_data_length(), kind))
    image.close()
    return listing


def walk_listing(image):
    listing = set()
    for line in run(TOOL, "walk", image).decode("latin-1").splitlines():
        path, sector, size, kind, _ = line.split("\t")
        listing.add((path, int(sector), int(size), kind))
    return listing


def check_volumes(work, rng):
    tree = os.path.join(work, "tree")
    fill_tree(tree, rng)
    makers = {
        "genisoimage": ["genisoimage", "-quiet", "-J", "-R", "-o"],
        "genisoimage-plain": ["genisoimage", "-quiet", "-o"],
        "xorriso": ["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o"],
    }
    for name, maker in makers.items():
        iso = os.path.join(work, name + ".iso")
        subprocess.run(maker + [iso, tree], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        expected = pycdlib_listing(iso)
        for form in ("iso", "mode1", "form1"):
            image = iso
            if form != "iso":
                image = os.path.join(work, f"{name}-{form}.bin")
                run(TOOL, "raw", form, iso, image)
            if name == "genisoimage" and form == "mode1":
                check_extraction(work, open(image, "rb").read())
            ours = walk_listing(image)
            check(ours == expected, f"{name} as {form}: walk differs from pycdlib: {sorted(ours ^ expected)[:6]}")
        print(f"{name}: {len(expected)} files and directories as pycdlib lists them, from the .iso and raw Mode 1 and Form 1")


def main():
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as work:
        # Data a CHD compresses (chdman 0.251 fails to read back CHDs of incompressible sectors).
        with open(os.path.join(work, "data.iso"), "wb") as f:
            f.write(bytes(rng.choice(b"0123456789abcdef") for _ in range(2048 * 200)) + bytes(2048 * 20))
        iso = os.path.join(work, "data.iso")
        check_sectors(work, iso, "mode1")
        check_sectors(work, iso, "form1")
        print("EDC equals crcmod's and chdman takes the parity of every sector, Mode 1 and Form 1")
        check_volumes(work, rng)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
