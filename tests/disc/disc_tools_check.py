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

A disc repacked by torvex-pack (argument 2; a Form 1 image of genisoimage's volume with an
audio track after it, a text and an archive entry edited): bchunk's .iso of the new image
read by pycdlib holds the edited text, the archive that `torvex-pack repack` makes of that
archive's folder alone, and every other file as it was; only the edited files' sectors and
the directory sector of the one whose size changed differ from the original's, the audio
track among the rest; every data sector's EDC is crcmod's and chdman takes the parity of
every one.

Exit status 77 (skipped) when a program or module is missing.
"""
import io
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
PACK = sys.argv[2]
RAW = 2352
for program in ("chdman", "genisoimage", "xorriso", "bchunk"):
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


def pycdlib_files(iso):
    """Every file of the volume: path -> (first sector, sectors, bytes)."""
    image = pycdlib.PyCdlib()
    image.open(iso)
    files = {}
    for path, _, names in image.walk(iso_path="/"):
        for name in names:
            full = path.rstrip("/") + "/" + name
            record = image.get_record(iso_path=full)
            data = io.BytesIO()
            image.get_file_from_iso_fp(data, iso_path=full)
            files[full] = (record.extent_location(), -(-record.get_data_length() // 2048), data.getvalue())
    image.close()
    return files


def directory_sector_of(iso, path):
    image = pycdlib.PyCdlib()
    image.open(iso)
    parent = image.get_record(iso_path=path.rsplit("/", 1)[0] or "/")
    sector = parent.extent_location()
    image.close()
    return sector


def check_repack(work, rng):
    tree = os.path.join(work, "repack-tree")
    os.makedirs(os.path.join(tree, "DATA"))
    os.makedirs(os.path.join(tree, "TEXT"))
    words = [b"sector", b"track", b"volume", b"record", b"archive", b"entry", b"palette"]
    def text(n):
        return b" ".join(rng.choice(words) for _ in range(n))
    entries = []
    for k in range(3):
        entries.append(os.path.join(work, f"ENTRY{k}.BIN"))
        with open(entries[-1], "wb") as f:
            f.write(text(1500 + 700 * k))
    run(PACK, "build", os.path.join(tree, "DATA", "GAME.ARC"), *entries)
    with open(os.path.join(tree, "TEXT", "README.TXT"), "wb") as f:
        f.write(text(900))
    for k in range(20):
        with open(os.path.join(tree, "DATA", f"F{k:02d}.DAT"), "wb") as f:
            f.write(text(rng.randrange(10, 2000)))
    iso = os.path.join(work, "repack.iso")
    subprocess.run(["genisoimage", "-quiet", "-o", iso, tree], check=True)
    run(TOOL, "raw", "form1", iso, os.path.join(work, "data.bin"))
    data = open(os.path.join(work, "data.bin"), "rb").read()
    audio = bytes((k * 7) & 0xFF for k in range(RAW * 40))
    with open(os.path.join(work, "GAME.bin"), "wb") as f:
        f.write(data + audio)
    with open(os.path.join(work, "GAME.cue"), "w") as f:
        frames = len(data) // RAW
        f.write('FILE "GAME.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
                f'  TRACK 02 AUDIO\n    INDEX 01 {frames // 4500:02d}:{frames // 75 % 60:02d}:{frames % 75:02d}\n')
    run(PACK, "unpack", "GAME.cue", "-o", "F", cwd=work)
    edited_text = text(300)
    with open(os.path.join(work, "F", "TEXT", "README.TXT"), "wb") as f:
        f.write(edited_text)
    nested = os.path.join(work, "F", "DATA", "GAME.ARC.unpacked")
    with open(os.path.join(nested, "GAME_01.BIN"), "wb") as f:
        f.write(text(1800))
    run(PACK, "repack", "F", "-o", "NEW.cue", cwd=work)
    # The archive's folder repacked alone, as the reference for what the disc holds.
    reference = os.path.join(work, "REF")
    shutil.copytree(nested, os.path.join(reference, "GAME.ARC.unpacked"))
    shutil.copy(os.path.join(work, "F", "DATA", "GAME.ARC"), os.path.join(reference, "GAME.ARC"))
    run(PACK, "repack", "GAME.ARC.unpacked", "-o", "EXPECT.ARC", cwd=reference)
    expected_archive = open(os.path.join(reference, "EXPECT.ARC"), "rb").read()

    run("bchunk", "GAME.bin", "GAME.cue", "old", cwd=work)
    run("bchunk", "NEW.bin", "NEW.cue", "new", cwd=work)
    before = pycdlib_files(os.path.join(work, "old01.iso"))
    after = pycdlib_files(os.path.join(work, "new01.iso"))
    check(set(before) == set(after), "the repacked volume holds other files")
    check(after["/TEXT/README.TXT;1"][2] == edited_text, "pycdlib reads another README.TXT than the edit")
    check(after["/DATA/GAME.ARC;1"][2] == expected_archive, "pycdlib reads another GAME.ARC than repack of its folder")
    same = [p for p in before if p not in ("/TEXT/README.TXT;1", "/DATA/GAME.ARC;1") and before[p] != after[p]]
    check(not same, f"files changed that were not edited: {same[:5]}")

    new = open(os.path.join(work, "NEW.bin"), "rb").read()
    check(len(new) == len(data) + len(audio) and new[len(data):] == audio, "the audio track is not the original's")
    allowed = {directory_sector_of(os.path.join(work, "old01.iso"), "/TEXT/README.TXT;1")}
    for path in ("/TEXT/README.TXT;1", "/DATA/GAME.ARC;1"):
        first, sectors, _ = before[path]
        allowed |= set(range(first, first + sectors))
    differ = {k for k in range(len(data) // RAW) if data[k * RAW:(k + 1) * RAW] != new[k * RAW:(k + 1) * RAW]}
    check(differ and differ <= allowed, f"sectors outside the edited files differ: {sorted(differ - allowed)[:10]}")
    track = new[:len(data)]
    bad = [k for k in range(len(track) // RAW)
           if edc(track[k * RAW + 16:k * RAW + 2072]) != int.from_bytes(track[k * RAW + 2072:k * RAW + 2076], "little")]
    check(not bad, f"repacked: EDC differs from crcmod's in sectors {bad[:10]}")
    ours = bytearray(track)
    for at in range(0, len(ours), RAW):
        ours[at + 12:at + 16] = bytes(4)  # Form 1's parity is computed with the header zero
    ours = bytes(ours)
    size_ours = chd_of(work, "repacked-ours", ours)
    size_blank = chd_of(work, "repacked-blank", blanked(ours, True))
    check(size_ours == size_blank, f"repacked: chdman kept the parity of some sectors ({size_ours} != {size_blank} bytes)")
    print(f"repacked disc: {len(differ)} sectors written of {len(data) // RAW}, read back by bchunk and pycdlib as "
          "edited, codes checked by crcmod and chdman, the audio track as it was")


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
        check_repack(work, rng)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
