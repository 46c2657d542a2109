// Writes the seed corpora of the fuzz targets from the tests' fixture builders, so that
// fuzzing starts from well-formed archives, coded data, BMP sequences and raw images and
// from the command lines the tests use, from edited pictures of every kind, and from BPS and
// PPF 3 patches of the pairs the patch tests use. Usage: torvex_fuzz_make_corpus CORPUS-DIRECTORY
// (fuzz/corpus); it writes <target>/<name> files there and replaces files of those names.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patch/bps.h"
#include "patch/crc32.h"
#include "patch/patch_cases.h"
#include "patch/ppf.h"
#include "patch_input.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/iso_builder.h"
#include "support/le_fields.h"
#include "support/lzss_encoder.h"
#include "support/picture_files.h"
#include "support/raw_image_builder.h"

namespace {

using namespace torvex::test;

// Saves one seed as <root>/<target>/<name>.
struct CorpusWriter {
  std::filesystem::path root;
  // Each seed goes to the directory of its own target, so a name has to be unique within one
  // target or the later seed overwrites the earlier. Files of other names are left alone: renaming
  // a seed here leaves the file of its old name in the corpus.
  void operator()(const std::string& target, const std::string& name, const std::string& bytes) const {
    const std::filesystem::path directory = root / target;
    std::filesystem::create_directories(directory);
    // Binary mode keeps 0x0A bytes in coded data from being translated on platforms that do so.
    // The temporary stream is closed at the end of the statement, so the seed is complete on
    // return.
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }
};

// Returns `size` characters of repetitive text made of prefixes of the sentence. The prefix
// lengths follow from the length so far: 1, 8, 19, then 17, which makes 45 and starts the cycle
// again, so the output repeats every 45 characters and gives an encoder back-references to find.
std::string textOf(std::size_t size) {
  static const std::string words = "the quick brown fox jumps over the lazy dog; ";
  // The + 1 makes each round add at least one character, without which the loop would not end. The
  // last prefix may overshoot, and the final substr trims it.
  std::string text;
  while (text.size() < size) text += words.substr(0, (text.size() * 7) % words.size() + 1);
  return text.substr(0, size);
}

// The same size and seed give the same bytes on every run, because the noise comes from unsigned
// arithmetic that wraps by definition and not from a library generator.
std::string patternOf(std::size_t size, int seed) {
  std::string data;
  // The + 1 gives seed 0 a non-zero starting state.
  uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    // The state advances for structured bytes too, so a noise byte depends on its index and the
    // seed alone. Of every 35 bytes the first 7 are noise, taken from the top byte of the state;
    // the other 28 follow (i % 13) * 19, at most 228, which fits a byte.
    state = state * 1103515245u + 12345u;
    // Runs and repeats that code into back-references, with some noise between them.
    data += static_cast<char>((i / 7) % 5 == 0 ? (state >> 24) : (i % 13) * 19);
  }
  return data;
}

void lzssSeeds(const CorpusWriter& save) {
  const std::string target = "fuzz_lzss";
  // packedSize is passed apart from the data so that a seed can claim a count that disagrees with
  // the bytes that follow it.
  auto seed = [&](const std::string& name, int32_t packedSize, const std::string& coded) {
    save(target, name, le32(packedSize) + coded);
  };
  const auto coded = [](const std::string& data) { return lzssEncode(data); };
  // Hand-made vectors.
  seed("literals", 9, bytes({0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
  // A clear flag bit announces a two-byte reference, a set one a literal byte. This is one flag
  // byte and one reference, 3 bytes in all, with nothing decoded before it.
  seed("reference-to-start", 3, bytes({0x00, 0xEE, 0xF0}));
  // Flag bits are used from the lowest up: 0x01 makes the first item the literal 'A' and the
  // second a reference, so the count is 1 + 1 + 2 = 4.
  seed("overlapping-reference", 4, bytes({0x01, 'A', 0xEE, 0xFF}));
  // The most bytes one flag byte can govern: eight references of two bytes each, 1 + 8 * 2 = 17.
  seed("largest-group", 17, bytes({0x00, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF,
                                   0xEE, 0xFF, 0xEE, 0xFF, 0xEE, 0xFF}));
  // A count of 1 ends right after the flag byte, before any item.
  seed("lone-flag-byte", 1, bytes({0x55}));
  seed("empty", 0, "");
  seed("negative-size", -1, bytes({0xFF, 'A'}));
  seed("size-beyond-end", 100, bytes({0xFF, 'A', 'B', 'C'}));
  // The count covers both bytes of the reference, but the data stops after its first.
  seed("reference-cut-by-end", 3, bytes({0x00, 0xEE}));
  // Encoded data: text, binary patterns, zeros, and output that wraps the window.
  seed("text", static_cast<int32_t>(coded(textOf(1500)).size()), coded(textOf(1500)));
  seed("pattern", static_cast<int32_t>(coded(patternOf(900, 1)).size()), coded(patternOf(900, 1)));
  seed("zeros", static_cast<int32_t>(coded(std::string(3000, '\0')).size()), coded(std::string(3000, '\0')));
  // 9000 decoded characters are more than twice 4096, enough for the window to be overwritten; the
  // shorter seeds above stay below that.
  const std::string wrapping = coded(textOf(9000));
  seed("window-wraps", static_cast<int32_t>(wrapping.size()), wrapping);
  // The last back-reference begins on the last counted byte.
  const std::string tail = lzssPack({literalItem('x'), literalItem('y'), referenceItem(0, 5)});
  // The packed form is 1 flag byte, 2 literals and a 2-byte reference, 5 bytes. The count says 4,
  // so it ends between the two bytes of the reference, while the second byte is still present in
  // the seed.
  seed("last-reference-runs-over", static_cast<int32_t>(tail.size()) - 1, tail);
  // The extremes of the signed 32-bit size field, over coded data that is itself well formed.
  seed("largest-size", INT32_MAX, coded(textOf(200)));
  seed("smallest-size", INT32_MIN, coded(textOf(50)));
}

// fuzz_relaid: packedSize, the level byte, the file's bytes from the entry's code on.
void relaidSeeds(const CorpusWriter& save) {
  // The zero byte after packedSize has bit 0 clear, so every seed here has its fresh code made at
  // the standard level.
  auto seed = [&](const std::string& name, int32_t packedSize, const std::string& inFile) {
    save("fuzz_relaid", name, le32(packedSize) + std::string(1, '\0') + inFile);
  };
  const std::string text = lzssEncode(textOf(3000));
  const auto textSize = static_cast<int32_t>(text.size());
  // The bytes past the count stand for the padding that follows an entry in its archive. The next
  // seed fills them with 'Z', since relaying writes zeros there and a decoder that reads past the
  // count would notice the difference.
  seed("padded-with-zeros", textSize, text + std::string(40, '\0'));
  seed("padding-not-zero", textSize, text + std::string(40, 'Z'));
  seed("cut-inside-the-code", textSize, text.substr(0, text.size() / 2));
  // 60000 is below 65536, so it survives the target's mask of the low 16 bits; a larger claim
  // would be cut down to another count.
  seed("header-claims-far-more", 60000, text);
  // The last back-reference begins on the last counted byte and reads the padding.
  const std::string tail = lzssPack({literalItem('x'), literalItem('y'), referenceItem(0, 5)});
  const auto tailSize = static_cast<int32_t>(tail.size()) - 1;
  // Four counted bytes and then 'Z' where the second byte of the reference belongs, so what the
  // entry decodes to depends on a byte outside the count.
  seed("last-reference-reads-the-padding", tailSize, tail.substr(0, tail.size() - 1) + "Z");
  // The same four bytes with the file ending there: the reference has no second byte to read.
  seed("last-reference-cut-by-the-end", tailSize, tail.substr(0, tail.size() - 1));
  // The flag byte 0xFF and its eight literals take 9 bytes. The tenth counted byte would be the
  // next flag byte, and the file ends before it.
  seed("flag-byte-cut-by-the-end", 10, bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// The set-up bytes of fuzz_convert_file (see its header comment).
struct Setup {
  // These six bytes are written in this order ahead of the file's own bytes. The seeds set just
  // the fields they need by designated initializers, which must also follow the declaration order.
  uint8_t flags = 0;
  int8_t first = 0;
  int8_t second = -128;
  uint8_t places = 0;
  uint8_t faults = 0;
  uint8_t moreFaults = 0;
};

void convertSeed(const CorpusWriter& save, const std::string& name, const Setup& setup, const std::string& file) {
  // Written byte by byte and not copied from the struct, so the seed format does not depend on how
  // a compiler lays Setup out.
  std::string bytes;
  bytes += static_cast<char>(setup.flags);
  bytes += static_cast<char>(setup.first);
  bytes += static_cast<char>(setup.second);
  bytes += static_cast<char>(setup.places);
  bytes += static_cast<char>(setup.faults);
  bytes += static_cast<char>(setup.moreFaults);
  save("fuzz_convert_file", name, bytes + file);
}

void convertFileSeeds(const CorpusWriter& save) {
  // One bit each in Setup::flags, so they can be combined freely with |.
  constexpr uint8_t A = 0x01, R = 0x02, X = 0x04, N = 0x08, DENY = 0x10, OLD = 0x20, BLOCKED = 0x40,
                    SHORT_READS = 0x80;
  // Setup::places packs several choices: the output in bits 0-1, the temporary directory in bits
  // 2-3, and a number for the disk-full seeds in the high nibble. OUT | TMP is 1 | 4 = 5. Two
  // values of the same group must not be joined, as OUT | LOWER_OUT would read as MISSING_OUT.
  constexpr uint8_t OUT = 1, LOWER_OUT = 2, MISSING_OUT = 3, TMP = 1 << 2, NO_TMP_DIR = 3 << 2;
  // Values for the low two bits of Setup::faults, alternatives and not flags. Bit 2 refuses the
  // work file, and the Ctrl-C seeds put a number in the bits from 5 up.
  constexpr uint8_t ARC_NAME = 1, NO_EXT = 2, SELF_BMP = 3;
  // moreFaults: the n-th buffer refused (low nibble); one more failing host call.
  constexpr uint8_t FAIL_OPEN_READ_2 = 6 << 4, FAIL_RENAME_1 = 2 << 4, FAIL_REMOVE_1 = 3 << 4,
                    FAIL_READ_1 = 4 << 4, FAIL_CLOSE_2 = 10 << 4;

  const std::string raw = rawImageFile({rawPicture(4, 3, 1)});
  const std::string twoRaw = rawImageFile({rawPicture(3, 2, 2), rawPicture(5, 1, 3)});
  BmpMemberShape small;
  small.width = 6;
  small.height = 3;
  small.blockSize = 16;
  const std::string member = buildBmpMember(small);
  // A copy of the first shape with another bit count and seed, so that the sequence holds two
  // members of different depth.
  BmpMemberShape nibbles = small;
  nibbles.bitCount = 4;
  nibbles.seed = 9;
  const std::string sequence = buildBmpSequence({member, buildBmpMember(nibbles)});
  const std::string note = textOf(300);
  // One entry of each kind of content: a raw image, a BMP member and plain text that is neither.
  const std::string archive =
      buildArchive({codedEntry(lzssEncode(raw)), codedEntry(lzssEncode(member)), codedEntry(lzssEncode(note))},
                   {.fillLastEntry = false});
  const std::string bmpArchive = buildArchive({codedEntry(lzssEncode(sequence))}, {.fillLastEntry = false});
  BmpMemberShape wide;  // one row of 40 MB, more than the modelled machine gives a buffer
  wide.width = 40'000'000;
  wide.height = 1;
  wide.blockSize = 0;
  // With no rows stored, the 40 MB that the header claims stay out of the seed file.
  wide.storedRows = 0;
  const std::string wideMember = buildBmpMember(wide);
  RawPicture empty = rawPicture(0, 3, 4);
  // The second entry has coded bytes, but packedSize 1 counts the flag byte alone and leaves out
  // the literal 'z', so it decodes to nothing just as the first does. The third holds one
  // character, so that something follows the empty ones.
  const std::string emptyEntries =
      buildArchive({codedEntry(""), {.coded = lzssPack({literalItem('z')}), .packedSize = 1}, codedEntry(lzssEncode("B"))},
                   {.fillLastEntry = false});

  convertSeed(save, "raw", {}, raw);
  convertSeed(save, "raw-two-pictures-doubled-flipped", {.flags = A | R}, twoRaw);
  // Dropping the last 5 bytes ends the file inside the pixels of its picture.
  convertSeed(save, "raw-pixels-short", {.places = OUT}, raw.substr(0, raw.size() - 5));
  convertSeed(save, "raw-disk-full", {.places = 6 << 4}, raw);
  convertSeed(save, "raw-named-like-its-output", {.faults = SELF_BMP}, raw);
  convertSeed(save, "raw-no-output-directory", {.places = MISSING_OUT}, raw);
  convertSeed(save, "sequence", {}, sequence);
  convertSeed(save, "sequence-range", {.flags = N, .first = 1, .second = 1, .places = LOWER_OUT}, sequence);
  convertSeed(save, "sequence-beyond-range", {.flags = N, .first = 5}, sequence);
  convertSeed(save, "sequence-doubled-flipped", {.flags = A | R | SHORT_READS, .faults = ARC_NAME}, sequence);
  convertSeed(save, "sequence-over-old-outputs", {.flags = OLD | DENY, .places = OUT}, sequence);
  convertSeed(save, "sequence-backup-refused", {.flags = OLD | BLOCKED, .places = OUT}, sequence);
  convertSeed(save, "sequence-named-like-its-output", {.flags = OLD, .faults = SELF_BMP}, sequence);
  convertSeed(save, "sequence-ctrl-c", {.faults = 1 << 5}, sequence);
  convertSeed(save, "sequence-ctrl-c-while-skipping", {.flags = N, .first = 1, .faults = 1 << 5}, sequence);
  convertSeed(save, "archive", {.places = TMP, .faults = ARC_NAME}, archive);
  convertSeed(save, "archive-doubled", {.flags = A, .places = OUT | TMP}, archive);
  convertSeed(save, "archive-stored", {.flags = X | OLD | DENY, .places = OUT, .faults = NO_EXT}, archive);
  convertSeed(save, "archive-range", {.flags = N, .first = 1, .second = 2}, archive);
  convertSeed(save, "archive-range-invalid", {.flags = N, .first = -2}, archive);
  convertSeed(save, "archive-bmp-converted", {.flags = R, .places = TMP}, bmpArchive);
  convertSeed(save, "archive-bmp-stored", {.places = OUT}, bmpArchive);
  convertSeed(save, "archive-no-temporary-directory", {.flags = A, .places = NO_TMP_DIR}, bmpArchive);
  convertSeed(save, "archive-disk-full", {.places = 3 << 4}, archive);
  convertSeed(save, "archive-work-file-refused", {.faults = 1 << 2}, archive);
  convertSeed(save, "archive-ctrl-c", {.faults = 2 << 5}, archive);
  convertSeed(save, "archive-empty-entries", {.places = OUT}, emptyEntries);
  convertSeed(save, "raw-without-pixels", {}, rawImageFile({empty}));
  convertSeed(save, "raw-output-buffer-refused", {.moreFaults = 3}, raw);
  convertSeed(save, "raw-picture-buffer-refused", {.moreFaults = 4}, raw);
  convertSeed(save, "raw-read-error", {.moreFaults = FAIL_READ_1}, raw);
  convertSeed(save, "raw-reopen-refused", {.moreFaults = FAIL_OPEN_READ_2}, raw);
  convertSeed(save, "sequence-disk-full-at-close", {.places = 3 << 4}, sequence);
  // No fault is set here: the refusal has to come from the size of the row itself.
  convertSeed(save, "sequence-row-buffer-refused", {}, wideMember);
  convertSeed(save, "sequence-block-buffer-refused", {.moreFaults = 3}, sequence);
  convertSeed(save, "sequence-output-buffer-refused", {.moreFaults = 4}, sequence);
  convertSeed(save, "sequence-close-fails", {.moreFaults = FAIL_CLOSE_2}, sequence);
  convertSeed(save, "archive-output-kept-when-backup-refused", {.flags = OLD | BLOCKED | DENY, .places = OUT}, archive);
  convertSeed(save, "archive-input-buffer-refused", {.moreFaults = 2}, archive);
  convertSeed(save, "archive-window-refused", {.moreFaults = 3}, archive);
  convertSeed(save, "archive-rename-fails", {.moreFaults = FAIL_RENAME_1}, archive);
  convertSeed(save, "archive-remove-fails", {.moreFaults = FAIL_REMOVE_1}, archive);
  convertSeed(save, "archive-work-close-fails", {.moreFaults = FAIL_CLOSE_2}, archive);
  convertSeed(save, "unknown", {}, note);
  convertSeed(save, "short", {}, "BM1234");
}

// Joins the words with a NUL, a byte that cannot occur inside a real argument, and puts none after
// the last: {"*", "-R"} becomes the four bytes *, NUL, -, R.
void commandLineSeed(const CorpusWriter& save, const std::string& name, const std::vector<std::string>& words) {
  std::string bytes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) bytes += '\0';
    bytes += words[i];
  }
  save("fuzz_command_line", name, bytes);
}

void commandLineSeeds(const CorpusWriter& save) {
  commandLineSeed(save, "usage", {"-A"});
  commandLineSeed(save, "one-file", {"A.BIN"});
  commandLineSeed(save, "everything", {"*.*", "OUT\\", "-A"});
  commandLineSeed(save, "archive-range", {"-N1-3", "B.ARC", "out/"});
  commandLineSeed(save, "options-after", {"*.bin", "-R", "/x"});
  commandLineSeed(save, "subdirectory", {"SUB\\*", "-N-2"});
  commandLineSeed(save, "range-exchanged", {"-N7-3", "/a", "pics.bin"});
  commandLineSeed(save, "last-output-wins", {"*", "SUB/", "-N3x9", "D:\\X\\", "OUT/"});
  commandLineSeed(save, "question-marks", {"????.*", "-n2-"});
  commandLineSeed(save, "missing-directory", {"NOPE/*.BIN"});
  commandLineSeed(save, "backups", {"*.BAK"});
  // Long runs of stars around a single letter, 404 characters in all, are the costly case for a
  // wildcard matcher that backtracks.
  commandLineSeed(save, "stars", {std::string(200, '*') + "a" + std::string(200, '*') + ".*b"});
  // The second number does not fit 32 bits, and the last word is a dash with no option letter.
  commandLineSeed(save, "huge-range", {"-N99999-123456789012", "*.ARC", "-"});
}

// fuzz_picture: the options byte, then an edited picture of every kind the readers know.
void pictureSeeds(const CorpusWriter& save) {
  // The option values used with this helper stay below 16, because 16 selects the longer input
  // form built by fileSeed.
  const auto seed = [&](const std::string& name, char options, const std::string& picture) {
    save("fuzz_picture", name, std::string(1, options) + picture);
  };
  std::vector<uint32_t> palette;
  // Sixteen greys from 0x000000 to 15 * 0x111111 = 0xFFFFFF, all different.
  for (uint32_t i = 0; i < 16; ++i) palette.push_back(i * 0x111111);
  // Height is fixed at 2, so `pixels` must hold 2 * width indices, each below the number of
  // palette entries chosen here: 2 for 1 bit, 16 for 4 bits, and 4 for 8 bits, a palette shorter
  // than the depth allows.
  const auto indexed = [&](uint16_t bits, uint32_t infoSize, std::vector<uint32_t> pixels, int32_t width) {
    EditedBmpLayout layout;
    layout.width = width;
    layout.height = 2;
    layout.bitCount = bits;
    layout.infoSize = infoSize;
    layout.palette.assign(palette.begin(), palette.begin() + (bits == 1 ? 2 : bits == 8 ? 4 : 16));
    layout.pixels = std::move(pixels);
    return layout;
  };
  seed("bmp8", 0, encodeEditedBmp(indexed(8, 40, {1, 2, 3, 0, 3, 2, 1, 0}, 4)));
  seed("bmp8-doubled-flipped", 5, encodeEditedBmp(indexed(8, 40, {1, 2, 3, 0, 3, 2, 1, 0}, 4)));
  // Five pixels of 4 bits end in the middle of a byte, and the nine 1-bit pixels of the next seed
  // take a second byte for a single bit.
  seed("bmp4-v5-new-palette", 10, encodeEditedBmp(indexed(4, 124, {1, 2, 3, 4, 5, 15, 14, 13, 12, 11}, 5)));
  seed("bmp1", 0, encodeEditedBmp(indexed(1, 40, std::vector<uint32_t>(18, 1), 9)));
  EditedBmpLayout direct;
  direct.width = 2;
  direct.height = 2;
  direct.bitCount = 24;
  direct.topDown = true;
  direct.pixels = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
  seed("bmp24-top-down", 0, encodeEditedBmp(direct));
  // `direct` is reused from seed to seed, so fields not reset here carry over. Without this line
  // the 32-bit and 16-bit pictures would be top-down as well.
  direct.topDown = false;
  direct.bitCount = 32;
  seed("bmp32", 8, encodeEditedBmp(direct));
  direct.bitCount = 16;
  direct.bitFields = true;
  // Each of the first three values fills one run of bits, the top five, the middle six and the low
  // five, and the fourth fills all of them, so exchanged masks would show.
  direct.pixels = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  seed("bmp16-bitfields", 0, encodeEditedBmp(direct));
  // The codes in order: a run of four 1s, end of line, three literal pixels 2 3 2 with a pad byte
  // to an even length, a run of one 0, end of bitmap. Both rows come to exactly 4 pixels.
  seed("rle8", 0, rleBmp(4, 2, 8, {0, 0x111111, 0x222222, 0x333333}, bytes({4, 1, 0, 0, 0, 3, 2, 3, 2, 0, 1, 0, 0, 1})));
  // Starts with a move of one pixel right, then writes pixels 1 and 2, so pixels 0 and 3 of that
  // row are never set. The second row is four literal pixels, 3 2 1 0, in two bytes that need no
  // pad.
  seed("rle4-move", 8, rleBmp(4, 2, 4, palette, bytes({0, 2, 1, 0, 2, 0x12, 0, 0, 0, 4, 0x32, 0x10, 0, 1})));
  seed("png-rgb", 0, encodePng(2, 2, 2, 8, {bytes({0, 0, 0, 0x11, 0x11, 0x11}), bytes({0x22, 0x22, 0x22, 0x33, 0x33, 0x33})}));
  // Four 2-bit pixels to a byte, highest bits first: 0x1B is 0 1 2 3 and 0xE4 is 3 2 1 0.
  seed("png-indexed-2bit", 2, encodePng(4, 2, 3, 2, {bytes({0x1B}), bytes({0xE4})}, {0, 0x111111, 0x222222, 0x333333}));
  seed("png-grey-16", 0, encodePng(2, 1, 0, 16, {bytes({0x11, 0, 0x22, 0})}));
  seed("png-rgba-doubled", 4, encodePng(1, 2, 6, 8, {bytes({0, 0, 0, 0xFF}), bytes({0, 0, 0, 0xFF})}));

  // Options 16: byte 1 the picture number, a 16-bit length, the file, then the edited
  // picture; the files are BMP members of each kind of table and a raw image file.
  const auto fileSeed = [&](const std::string& name, char options, const std::string& file,
                            const std::string& picture) {
    std::string input(1, static_cast<char>(16 | options));
    input += '\0';
    // The length is written in two bytes, low byte first, so a file given to this helper must be
    // shorter than 65536 bytes or the picture would be looked for in the wrong place.
    input += static_cast<char>(file.size() & 0xFF);
    input += static_cast<char>((file.size() >> 8) & 0xFF);
    save("fuzz_picture", name, input + file + picture);
  };
  EditedBmpLayout one;
  // The edited picture is 2 by 2, and so is the picture in each file below.
  one.width = 2;
  one.height = 2;
  one.bitCount = 24;
  one.pixels = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  const std::string edited = encodeEditedBmp(one);
  EditedBmpLayout fileLayout = one;
  fileLayout.bitCount = 16;
  fileLayout.bitFields = true;
  fileSeed("file-bmp16-bitfields", 0, encodeEditedBmp(fileLayout), edited);
  fileLayout.infoSize = 108;
  fileLayout.bitCount = 32;
  fileSeed("file-bmp32-v4-bitfields", 0, encodeEditedBmp(fileLayout), edited);
  fileSeed("file-bmp4-new-palette", 2, encodeEditedBmp(indexed(4, 40, {1, 2, 3, 4}, 2)), edited);
  fileSeed("file-bmp24", 1, encodeEditedBmp(one), edited);
  // Built by hand, 1048 bytes: three little-endian words holding 12, 1036 and 1036, then 1024 zero
  // bytes, an 8-byte picture head and 4 pixel bytes. 1036 is 12 + 1024, the offset of that head,
  // and is stored as 0x0C 0x04.
  std::string raw(12 + 1024 + 8 + 4, '\0');
  raw[0] = 12;
  raw[4] = static_cast<char>(1036 & 0xFF);
  raw[5] = static_cast<char>(1036 >> 8);
  raw[8] = static_cast<char>(1036 & 0xFF);
  raw[9] = static_cast<char>(1036 >> 8);
  // Two 16-bit fields of 2 in the picture head, which agree with the 2 * 2 = 4 bytes after it.
  raw[1036 + 4] = 2;
  raw[1036 + 6] = 2;
  fileSeed("file-raw-image", 0, raw, edited);
}

void cueSheetSeeds(const CorpusWriter& save) {
  const std::string target = "fuzz_cue_sheet";
  save(target, "one-file", "REM GENRE Game\r\nCATALOG 0000000000000\r\nTITLE \"Game\"\r\nFILE \"Game (Disc 1).bin\" BINARY\r\n"
       "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    ISRC JPXX09900001\r\n"
       "    INDEX 00 45:10:20\r\n    INDEX 01 45:12:20\r\n");
  // Lower-case keywords, bare line feeds and no line end after the last line, where the sheet
  // above has upper case and CRLF. Times start again at zero in each FILE.
  save(target, "file-per-track", "file \"track 01.bin\" binary\n  track 01 mode1/2352\n    index 01 00:00:00\n    postgap 00:02:00\n"
       "FILE track02.bin BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n    INDEX 02 00:01:50");
  // The literal is split after the byte order mark because a hex escape takes every hex digit that
  // follows: joined, the F of FILE would become part of \xBF.
  save(target, "cooked", "\xEF\xBB\xBF" "FILE \"GAME.ISO\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
  // Both tracks lie in one file, yet the second starts at 00:09:00, before the first at 00:10:00.
  save(target, "index-goes-back", "FILE A.BIN BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:10:00\n TRACK 02 AUDIO\n INDEX 01 00:09:00\n");
  save(target, "no-index-one", "FILE A.BIN BINARY\n TRACK 01 MODE1/2352\n INDEX 00 00:00:00\n");
}

// Volumes from sector 16 on, as fuzz_disc_volume reads them: small files, so that the seeds
// stay a few sectors long.
void discVolumeSeeds(const CorpusWriter& save) {
  const std::string target = "fuzz_disc_volume";
  // An ISO 9660 volume keeps its first 16 sectors for system use and its descriptors start at
  // sector 16, so 16 * 2048 = 32768 bytes are dropped from the front of each image.
  auto seed = [&](const std::string& name, const IsoNode& root) { save(target, name, buildIsoImage(root).substr(16 * 2048)); };
  seed("one-file", isoDirectory("", {isoFile("SYSTEM.CNF;1", "BOOT = cdrom:\\MAIN.EXE;1\r\n")}));
  seed("xa-and-nested", isoDirectory("", {isoFile("MAIN.EXE;1", "x", xaRecord(0x0800)),
                                          isoDirectory("MOVIE", {isoFile("OPEN.STR;1", "s", xaRecord(0x1000 | 0x2000, 1)),
                                                                 isoDirectory("EMPTY", {})})}));
  std::vector<IsoNode> many;
  // A directory record takes 33 bytes plus the name, padded to an even length: 42 for both
  // F0.DAT;1 and F10.DAT;1. Sixty of them make at least 2520 bytes, more than one 2048-byte
  // sector. The files are empty to keep the image small.
  for (int k = 0; k < 60; ++k) {
    std::string name = std::to_string(k);  // built up, not by +: gcc 12 warns falsely on that
    name.insert(0, 1, 'F');
    name.append(".DAT;1");
    many.push_back(isoFile(name, ""));
  }
  seed("directory-of-two-sectors", isoDirectory("", {isoDirectory("MANY", many)}));
}

// The input head of the patch targets: the original's size and seed, then flags (PPF).
std::string patchHead(std::size_t size, uint8_t seed) {
  // The size is stored in two bytes, low byte first, so it must stay below 65536: 5000 becomes
  // 0x88 0x13. The three bytes are the PATCH_INPUT_HEAD the original is rebuilt from.
  return {static_cast<char>(size & 0xFF), static_cast<char>(size >> 8), static_cast<char>(seed)};
}

std::string asText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void bpsSeeds(const CorpusWriter& save) {
  const std::size_t size = 5000;
  // The size and seed here must equal those given to patchHead below. The target rebuilds the
  // original from that head, and with other values the checksum stored in the patch would not
  // match it.
  const std::vector<uint8_t> original = torvex::fuzz::patchOriginal(size, 3);
  std::vector<uint8_t> changed = original;
  // XOR with 1 is certain to change a byte, so the first and the last byte both differ from the
  // original.
  changed[0] ^= 1;
  changed[size - 1] ^= 1;
  const std::pair<const char*, std::vector<uint8_t>> targets[] = {
      {"bps-equal", original},
      {"bps-ends-changed", changed},
      {"bps-sector-moved", joined({slice(original, 2048, 2048), slice(original, 0, 2048), slice(original, 4096, 904)})},
      {"bps-grown-with-repeats", joined({original, std::vector<uint8_t>(700, 0x42), slice(original, 10, 300)})},
      {"bps-shrunk", slice(original, 100, 1000)},
      {"bps-unrelated", noise(600, 4)},
      {"bps-to-empty", {}},
  };
  for (const auto& [name, target] : targets) {
    std::vector<uint8_t> patch;
    const std::string meta = "made for the fuzzer";
    torvex::writeBps(diffActions(original, target), original.size(), target.size(), torvex::crc32(original),
                     torvex::crc32(target), patch, {reinterpret_cast<const uint8_t*>(meta.data()), meta.size()});
    save("fuzz_bps", name, patchHead(size, 3) + asText(patch));
  }
}

void ppfSeeds(const CorpusWriter& save) {
  // 39712 bytes, which fits the two-byte size of the head and leaves room for the 1024 bytes of
  // the check block at 0x9320.
  const std::size_t size = 0x9320 + 2048;
  const std::vector<uint8_t> original = torvex::fuzz::patchOriginal(size, 5);
  const std::vector<uint8_t> check = slice(original, 0x9320, 1024);
  const std::pair<const char*, torvex::PpfOptions> kinds[] = {
      {"ppf-plain", {.description = "plain"}},
      {"ppf-block-check", {.description = "block check", .blockCheck = check}},
  };
  for (const auto& [name, options] : kinds) {
    std::vector<uint8_t> patch;
    // The writer hands its output to this callback, which appends it to `patch` by reference;
    // `patch` is therefore declared first, so that it outlives the writer, and is read after
    // finish().
    torvex::PpfWriter writer(
        [&patch](std::span<const uint8_t> bytes) {
          patch.insert(patch.end(), bytes.begin(), bytes.end());
          return true;
        },
        options, size, size);
    // 300 bytes are more than the one-byte count of a PPF 3 record can express, so this change
    // needs more than one record.
    writer.change(16, noise(300, 6));
    // Lies inside the check block, 0x9320 to 0x971F. The block is cut from the original, so it
    // describes the bytes before this change.
    writer.change(0x9400, noise(3, 7));
    // Offset 100 falls back behind the previous change and inside the first, which covers 16 to
    // 315.
    writer.change(100, noise(1, 8));
    writer.finish();
    std::string seed = patchHead(size, 5) + std::string(1, '\x01') + asText(patch);
    save("fuzz_ppf", name, seed);
    if (options.blockCheck.empty()) {
      seed += "@BEGIN_FILE_ID.DIZa note@END_FILE_ID.DIZ";
      // The length of the text "a note", 6, in two bytes. The braces list characters, which keeps
      // the zero byte; a string literal would end at it.
      seed += std::string{'\x06', '\x00'};
      save("fuzz_ppf", "ppf-file-id-diz", seed);
    }
  }
  // Undo data: each record followed by the original's bytes, made by hand.
  std::string undo = patchHead(size, 5) + std::string(1, '\x02') + "PPF30" + std::string(1, '\x02');
  // The 50-byte description, then four header bytes of which the third, set to 1, announces undo
  // data.
  undo += std::string(50, ' ') + std::string{'\x00', '\x00', '\x01', '\x00'};
  // One record: the offset 0x20 in eight little-endian bytes, the count 4, the new bytes, then the
  // original's. The slice must start at the record's own offset, or the undo bytes would not be
  // those the change replaces.
  undo += std::string{'\x20', 0, 0, 0, 0, 0, 0, 0, '\x04'} + "abcd" + asText(slice(original, 0x20, 4));
  save("fuzz_ppf", "ppf-undo", undo);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is taken; anything else writes nothing and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
    return 2;
  }
  const CorpusWriter save{argv[1]};
  // Each call fills the directory of its own target and shares nothing with the others, so their
  // order is free.
  lzssSeeds(save);
  relaidSeeds(save);
  convertFileSeeds(save);
  commandLineSeeds(save);
  pictureSeeds(save);
  cueSheetSeeds(save);
  discVolumeSeeds(save);
  bpsSeeds(save);
  ppfSeeds(save);
  return 0;
}
