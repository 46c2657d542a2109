/*
 * Takes manifest text into the records and refuses it at the first rule it breaks. parseManifest
 * runs the reader, which feeds pictures and entries to EntryChecks, while the fields of the
 * document, input, end and trailing objects are kept for the checks that follow. The checks file a
 * fault through Check and return false, so they chain with && and stop there. Entries are measured
 * against the input kind and size: where these come later in the text, the entries wait for a
 * second pass. The end is then compared with where the entries stop, and the trailing size with
 * that end.
 */
#include "folder/manifest_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "archive/container.h"
#include "archive/lzss_encoder.h"
#include "common/path.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "folder/json_text.h"
#include "folder/manifest_reader.h"

namespace torvex::pack {

namespace {

using Type = FieldValue::Type;

// Offsets and sizes far beyond any disc, and far enough below 2^63 that an offset and a
// span added never overflow.
constexpr int64_t MAX_OFFSET = int64_t{1} << 62;
// A raw image picture's sides are signed 16-bit fields, counted from 0.
constexpr int64_t MAX_RAW_SIDE = 32767;
constexpr int64_t RAW_DEPTH = 8;
// A BMP member's as its header gives them: a width that is not negative, the height's size
// (which may be INT32_MIN's), any bit count but 0 (a damaged member keeps its own).
constexpr int64_t MAX_BMP_WIDTH = INT32_MAX;
constexpr int64_t MAX_BMP_HEIGHT = int64_t{1} << 31;
constexpr int64_t MAX_BMP_DEPTH = UINT16_MAX;
// Bytes of a name or word that a message shows.
constexpr std::size_t SHOWN_BYTES = 80;

// A name or a word as a message shows it: its bytes, with every control character as \xNN,
// cut short after SHOWN_BYTES; "" when there are none.
std::string shown(std::string_view text) {
  if (text.empty()) return "\"\"";
  // The cut counts bytes of the name before escaping, so the shown text can be longer than
  // SHOWN_BYTES: 80 control characters would take 320.
  const std::size_t end = wholeCharactersWithin(text, SHOWN_BYTES);
  std::string out;
  for (std::size_t k = 0; k < end; ++k) {
    // Unsigned, since a plain char may be negative from 0x80 up and would then pass for a control
    // character below.
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == 0x7F) {
      // Room for the backslash, the x, two digits and the terminator: a line feed becomes \x0A.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return end < text.size() ? out + "..." : out;
}

// A range of a single value is told as that value: 8 and 8 give "8", while 0 and 255 give "0 to
// 255".
std::string rangeText(int64_t low, int64_t high) {
  return low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
}

// Empty text passes, so a caller that needs digits must check the length itself. Uppercase digits
// are refused, which leaves one spelling for a value.
bool isLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Two digits make one byte: "e9" gives 14 * 16 + 9 = 233. An odd length or a foreign character
// returns false and leaves bytes untouched; empty hex succeeds with no bytes.
bool decodeHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0 || !isLowerHex(hex)) return false;
  // Good for 0-9 and a-f alone, which the test above has made sure of.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  bytes.clear();
  for (std::size_t k = 0; k < hex.size(); k += 2) bytes += static_cast<char>(digit(hex[k]) * 16 + digit(hex[k + 1]));
  return true;
}

// The checks of one object's fields, each naming the object and the field in its fault.
struct Check {
  // Held by reference, like problem below, so both must outlive the Check.
  const ObjectFields& fields;
  ManifestPlace place;
  // Stays -1 for an object outside the entries. Otherwise it is the place counted by the reader,
  // which the entry's own "index" must equal; picture does the same for the "picture" number.
  int entry = -1;
  int picture = -1;
  ManifestProblem& problem;

  // Replaces the whole problem, so nothing of an earlier one stays behind. It returns false so
  // that a check can return the call itself or put it after ||. It can be const because it writes
  // through a reference.
  bool fail(ManifestFault fault, std::string_view field, std::string value = {}, std::string limit = {},
            std::string expected = {}) const {
    problem = ManifestProblem{.fault = fault,
                              .place = place,
                              .entry = entry,
                              .picture = picture,
                              .field = std::string(field),
                              .value = std::move(value),
                              .limit = std::move(limit),
                              .expected = std::move(expected)};
    return false;
  }

  // A whole number within [low, high].
  bool integer(std::string_view key, int64_t low, int64_t high, int64_t& out) const {
    const FieldValue& value = fields[key];
    switch (value.type) {
      case Type::absent: return fail(ManifestFault::missing, key);
      case Type::integer:
        if (value.integer < low || value.integer > high) {
          return fail(ManifestFault::outOfRange, key, std::to_string(value.integer), rangeText(low, high));
        }
        // Written on success alone: a refused number leaves out as it was.
        out = value.integer;
        return true;
      // Such a number is shown from its text, as value.integer is not used for it.
      case Type::tooLarge: return fail(ManifestFault::outOfRange, key, shown(value.text), rangeText(low, high));
      case Type::fraction: return fail(ManifestFault::notWhole, key);
      default: return fail(ManifestFault::wrongType, key, {}, "a whole number");
    }
  }

  // An empty string is accepted; where that is wrong, the caller has to refuse it.
  bool text(std::string_view key, std::string& out) const {
    const FieldValue& value = fields[key];
    if (value.type == Type::absent) return fail(ManifestFault::missing, key);
    if (value.type != Type::string) return fail(ManifestFault::wrongType, key, {}, "a string");
    out = value.text;
    return true;
  }

  // A word of a table: of(word) gives its meaning, choices name them all.
  template <typename Meaning>
  bool word(std::string_view key, std::optional<Meaning> (*of)(std::string_view), const char* choices,
            Meaning& out) const {
    std::string text;
    if (!this->text(key, text)) return false;
    const std::optional<Meaning> meaning = of(text);
    // Asks whether there is a meaning, not what it is: "png" means false for bmpPictures and is
    // still a known word.
    if (!meaning) return fail(ManifestFault::unknownWord, key, shown(text), choices);
    out = *meaning;
    return true;
  }

  // An object or array of the manifest's own.
  bool structure(std::string_view key, Type type) const {
    // Settles the type alone. What the object or array holds is checked from fields of its own.
    const FieldValue& value = fields[key];
    if (value.type == Type::absent) return fail(ManifestFault::missing, key);
    if (value.type != type) {
      return fail(ManifestFault::wrongType, key, {}, type == Type::array ? "an array" : "an object");
    }
    return true;
  }

  bool hash(std::string_view key, std::string& out) const {
    if (!text(key, out)) return false;
    // A 64-bit hash at four bits to a digit takes 16 digits, so leading zeros have to be written
    // out.
    if (out.size() != 16 || !isLowerHex(out)) return fail(ManifestFault::badHash, key, shown(out));
    return true;
  }

  // A file's name: its exact bytes from "<key>Bytes" where that is given, which its text
  // must then show. With `nullable`, null stands for no file (out empty).
  bool name(std::string_view key, bool plainFile, bool nullable, std::string& out) const {
    const std::string bytesKey = std::string(key) + "Bytes";
    const FieldValue& value = fields[key];
    const FieldValue& bytes = fields[bytesKey];
    if (value.type == Type::absent) return fail(ManifestFault::missing, key);
    if (value.type == Type::null && nullable) {
      out.clear();
      // Bytes given beside a null would name a file that the null denies.
      return bytes.type == Type::absent || fail(ManifestFault::bytesDiffer, key);
    }
    if (value.type != Type::string) {
      return fail(ManifestFault::wrongType, key, {}, nullable ? "a string or null" : "a string");
    }
    std::string name = value.text;
    // The decoded bytes replace the text as the name, but the text must equal what textOfName
    // makes of them. Otherwise a reader of the manifest would see one name while another was used.
    if (bytes.type != Type::absent) {
      if (bytes.type != Type::string || !decodeHex(bytes.text, name)) return fail(ManifestFault::badBytes, bytesKey);
      if (textOfName(name) != value.text) return fail(ManifestFault::bytesDiffer, key);
    }
    // Judged on the final bytes rather than the shown text, because those are what the record
    // keeps. out stays unchanged until they pass.
    const ManifestFault fault = nameFault(name, plainFile);
    if (fault != ManifestFault::none) {
      return fail(fault, key, shown(name), fault == ManifestFault::nameTooLong ? std::to_string(MAX_NAME_PART) : "");
    }
    out = std::move(name);
    return true;
  }
};

Check checkOf(const ObjectFields& fields, ManifestPlace place, ManifestProblem& problem, int entry = -1,
              int picture = -1) {
  return Check{.fields = fields, .place = place, .entry = entry, .picture = picture, .problem = problem};
}

// The way back from the two words manifestJson writes for bmpPictures.
std::optional<bool> bmpPicturesOfName(std::string_view name) {
  if (name == "png") return false;
  if (name == "bmp") return true;
  return std::nullopt;
}

// The meaning carries no information: word() needs some value to hand over, and checkDocumentHead
// drops it.
std::optional<bool> hashOfName(std::string_view name) {
  if (name == MANIFEST_HASH) return true;
  return std::nullopt;
}

bool checkVersion(const Check& c, Manifest& manifest) {
  const FieldValue& value = c.fields["version"];
  const std::string wanted = std::to_string(MANIFEST_VERSION);
  switch (value.type) {
    case Type::absent: return c.fail(ManifestFault::missing, "version");
    case Type::integer:
      if (value.integer != MANIFEST_VERSION) {
        return c.fail(ManifestFault::unknownVersion, "version", std::to_string(value.integer), wanted);
      }
      manifest.version = MANIFEST_VERSION;
      return true;
    // A number too large to hold is told as an unknown version rather than as out of range, like
    // any other whole number that is not MANIFEST_VERSION.
    case Type::tooLarge: return c.fail(ManifestFault::unknownVersion, "version", shown(value.text), wanted);
    case Type::fraction: return c.fail(ManifestFault::notWhole, "version");
    default: return c.fail(ManifestFault::wrongType, "version", {}, "a whole number");
  }
}

// The document's fields that the entries are checked against, and its input object.
bool checkDocumentHead(const ObjectFields& fields, Manifest& manifest, ManifestProblem& problem) {
  const Check c = checkOf(fields, ManifestPlace::document, problem);
  // Looked at before the rest, so JSON with another format string is told as no manifest instead
  // of drawing a complaint about its version.
  std::string format;
  if (!c.text("format", format)) return false;
  if (format != MANIFEST_FORMAT) return c.fail(ManifestFault::notManifest, "format");
  bool known = false;
  return checkVersion(c, manifest) &&
         c.word("kind", inputKindOfName, "archive, bmpSequence, rawImage", manifest.kind) &&
         c.word("pictureFormat", bmpPicturesOfName, "png, bmp", manifest.bmpPictures) &&
         c.word("hash", hashOfName, MANIFEST_HASH, known) && c.structure("input", Type::object);
}

// The head may have been checked in entriesBegin already, but faults found there are dropped. This
// run files them, and otherwise sets the same values again.
bool checkDocument(const DocumentFields& fields, Manifest& manifest, ManifestProblem& problem) {
  const Check c = checkOf(fields.document, ManifestPlace::document, problem);
  return checkDocumentHead(fields.document, manifest, problem) && c.structure("entries", Type::array) &&
         c.structure("end", Type::object) && c.structure("trailing", Type::object);
}

// The input's name must be a single part and may not be null, since an input always has a name;
// files of the folder may lie in subfolders.
bool checkInput(const ObjectFields& fields, Manifest& manifest, ManifestProblem& problem) {
  const Check c = checkOf(fields, ManifestPlace::input, problem);
  return c.name("name", true, false, manifest.inputName) && c.integer("size", 0, MAX_OFFSET, manifest.inputSize) &&
         c.hash("hash", manifest.inputHash);
}

bool checkPicture(const Check& c, ManifestPicture& picture) {
  int64_t number = 0;
  // The full range is let through so that a wrong number is told as out of place: 7 on the picture
  // at place 2 is reported with both numbers, not with a range.
  if (!c.integer("picture", INT64_MIN, INT64_MAX, number)) return false;
  if (number != c.picture) {
    return c.fail(ManifestFault::notItsPlace, "picture", std::to_string(number), std::to_string(c.picture));
  }
  picture.picture = c.picture;
  if (!c.name("file", false, true, picture.file)) return false;
  // With no file there is nothing to hash, so any string will do, an empty one too; the field must
  // still be there. With a file it must be a proper hash.
  if (!(picture.file.empty() ? c.text("hash", picture.hash) : c.hash("hash", picture.hash))) return false;
  int64_t width = 0;
  int64_t height = 0;
  int64_t depth = 0;
  if (!c.integer("width", 0, MAX_BMP_WIDTH, width) || !c.integer("height", 0, MAX_BMP_HEIGHT, height) ||
      !c.integer("depth", 1, MAX_BMP_DEPTH, depth)) {
    return false;
  }
  // The ranges above make these casts exact: the largest height, 2147483648, fits uint32_t, and
  // the largest depth, 65535, fits int.
  picture.width = static_cast<uint32_t>(width);
  picture.height = static_cast<uint32_t>(height);
  picture.depth = static_cast<int>(depth);
  // The note may be missing, but one that is given has to be a string.
  return c.fields["note"].type == Type::absent || c.text("note", picture.note);
}

// A raw image picture within its format's fields: 8 bits, each side at most 32767.
bool checkRawPictures(const ManifestEntry& entry, int place, ManifestProblem& problem) {
  // Called from entry(), since the pictures arrive before their entry's kind is known;
  // checkPicture could apply just the wider BMP limits.
  for (const ManifestPicture& picture : entry.pictures) {
    // The values are in the records by now. The empty fields serve only to make a Check that can
    // file a fault.
    const ObjectFields none{.object = ManifestObject::picture, .values = {}};
    // picture.picture can stand for the place, because checkPicture has matched the two.
    const Check c = checkOf(none, ManifestPlace::picture, problem, place, picture.picture);
    if (picture.width > MAX_RAW_SIDE) {
      return c.fail(ManifestFault::outOfRange, "width", std::to_string(picture.width), rangeText(0, MAX_RAW_SIDE));
    }
    if (picture.height > MAX_RAW_SIDE) {
      return c.fail(ManifestFault::outOfRange, "height", std::to_string(picture.height), rangeText(0, MAX_RAW_SIDE));
    }
    if (picture.depth != RAW_DEPTH) {
      return c.fail(ManifestFault::outOfRange, "depth", std::to_string(picture.depth), rangeText(RAW_DEPTH, RAW_DEPTH));
    }
  }
  return true;
}

// Where an archive entry lies: on a sector, behind the sectors of the one before, its
// header within the input.
bool checkArchivePlace(const Check& c, const Manifest& manifest, int64_t after, const ManifestEntry& entry) {
  const std::string offset = std::to_string(entry.offset);
  if (entry.offset % SECTOR_SIZE != 0) {
    return c.fail(ManifestFault::notOnSector, "offset", offset, std::to_string(SECTOR_SIZE));
  }
  // An offset equal to after follows on directly; a larger one leaves a gap, which is allowed.
  if (entry.offset < after) return c.fail(ManifestFault::overlaps, "offset", offset, std::to_string(after));
  // The offset is at most MAX_OFFSET here, so the sum cannot overflow. Packed bytes that run past
  // the input's end are not refused at this point.
  if (entry.offset + ENTRY_HEADER_SIZE > manifest.inputSize) {
    return c.fail(ManifestFault::headerOutside, "offset", offset, std::to_string(manifest.inputSize));
  }
  return true;
}

// The count is given in words, as it goes into the message as the problem's value.
bool notOneEntry(const char* count, ManifestProblem& problem) {
  const ObjectFields none{.object = ManifestObject::document, .values = {}};
  return checkOf(none, ManifestPlace::document, problem).fail(ManifestFault::notOneEntry, "entries", count);
}

// The one entry of a BMP sequence or a raw image file: the whole file, of the file's kind.
bool checkWholeFile(const Check& c, const Manifest& manifest, const ManifestEntry& entry) {
  const EntryKind kind = manifest.kind == InputKind::rawImage ? EntryKind::raw : EntryKind::bmp;
  // True for 0, otherwise files the fault. Joined with ||, the three calls below stop at the first
  // value that is not 0.
  const auto zero = [&](const char* field, int64_t value) {
    return value == 0 || c.fail(ManifestFault::notWholeFile, field, std::to_string(value), "0");
  };
  if (!zero("offset", entry.offset) || !zero("packedSize", entry.packedSize) || !zero("reserved", entry.reserved)) {
    return false;
  }
  if (entry.decodedSize != manifest.inputSize) {
    return c.fail(ManifestFault::notWholeFile, "decodedSize", std::to_string(entry.decodedSize),
                  std::to_string(manifest.inputSize));
  }
  if (entry.kind != kind) {
    return c.fail(ManifestFault::notWholeFile, "kind", entryKindName(entry.kind), entryKindName(kind));
  }
  return true;
}

// The checks of the entries, one by one as the reader hands them over, and the first fault
// among them.
class EntryChecks final : public EntrySink {
 public:
  explicit EntryChecks(Manifest& manifest) : manifest_(manifest) {}
  bool taken() const { return taken_; }
  // False when a fault was met (problem() tells it).
  bool ok() const { return problem_.fault == ManifestFault::none; }
  const ManifestProblem& problem() const { return problem_; }
  // Where the sectors of the last entry end (for a file that is no archive, the file).
  int64_t entriesEnd() const { return manifest_.kind == InputKind::archive ? next_ : manifest_.inputSize; }

  bool entriesBegin(const ObjectFields& document, const ObjectFields& input) override {
    // What the entries are checked against has come before them: the one pass takes them.
    // Else they wait for a second, and the fields' own faults are told in their place.
    ManifestProblem unused;
    // Faults go to a throwaway problem because ok() looks at problem_: a head that is merely not
    // read yet would otherwise count as a fault among the entries.
    taken_ = checkDocumentHead(document, manifest_, unused) && checkInput(input, manifest_, unused);
    return taken_;
  }
  bool picture(int entry, int picture, const ObjectFields& fields) override {
    ManifestPicture record;
    if (!checkPicture(checkOf(fields, ManifestPlace::picture, problem_, entry, picture), record)) return false;
    pictures_.push_back(std::move(record));
    return true;
  }
  bool entry(int place, const ObjectFields& fields) override;
  // Lands in the same problem_ as the faults of the checks, so parseManifest has one place to
  // look.
  void fault(const ManifestProblem& problem) override { problem_ = problem; }

 private:
  bool checkNumbers(const Check& c, ManifestEntry& entry) const;
  bool checkContents(const Check& c, ManifestEntry& entry) const;

  Manifest& manifest_;
  bool taken_ = false;
  ManifestProblem problem_;
  // The lowest offset the next entry may have. With no entries it stays 0, and an archive's end
  // offset must then be 0 too.
  int64_t next_ = 0;
  std::vector<ManifestPicture> pictures_;  // of the entry being read
};

bool EntryChecks::checkNumbers(const Check& c, ManifestEntry& entry) const {
  int64_t index = 0;
  if (!c.integer("index", INT64_MIN, INT64_MAX, index)) return false;
  if (index != c.entry) {
    return c.fail(ManifestFault::notItsPlace, "index", std::to_string(index), std::to_string(c.entry));
  }
  entry.index = c.entry;
  int64_t packedSize = 0;
  int64_t reserved = 0;
  // The place is checked as soon as the offset is known, so a misplaced entry is told before a
  // fault in its sizes. For an input that is no archive, checkWholeFile later holds the offset to
  // 0.
  if (!c.integer("offset", 0, MAX_OFFSET, entry.offset) ||
      (manifest_.kind == InputKind::archive && !checkArchivePlace(c, manifest_, next_, entry)) ||
      !c.integer("packedSize", 0, MAX_PACKED_SIZE, packedSize) || !c.integer("reserved", 0, UINT8_MAX, reserved) ||
      !c.integer("decodedSize", 0, INT64_MAX, entry.decodedSize)) {
    return false;
  }
  entry.packedSize = static_cast<int32_t>(packedSize);
  entry.reserved = static_cast<uint8_t>(reserved);
  return true;
}

bool EntryChecks::checkContents(const Check& c, ManifestEntry& entry) const {
  if (!c.word("kind", entryKindOfName, "raw, bmp, data", entry.kind) || !c.name("data", false, false, entry.data) ||
      !c.hash("dataHash", entry.dataHash) || !c.structure("pictures", Type::array)) {
    return false;
  }
  // pictures_ holds what came in for this entry, and the kind is known only now, so this cannot be
  // caught while the pictures are read.
  if (entry.kind == EntryKind::data && !pictures_.empty()) {
    const std::size_t count = pictures_.size();
    return c.fail(ManifestFault::picturesOfData, "pictures",
                  std::to_string(count) + (count == 1 ? " picture" : " pictures"));
  }
  // Comes last because it compares the kind just read and the sizes from checkNumbers.
  return manifest_.kind == InputKind::archive || checkWholeFile(c, manifest_, entry);
}

bool EntryChecks::entry(int place, const ObjectFields& fields) {
  ManifestProblem& problem = problem_;
  const Check c = checkOf(fields, ManifestPlace::entry, problem, place);
  // A second entry is refused by its place, before its fields are looked at. That there is one at
  // all is checked in parseManifest.
  if (manifest_.kind != InputKind::archive && place > 0) return notOneEntry("more than one entry", problem);
  ManifestEntry record;
  if (!checkNumbers(c, record) || !checkContents(c, record)) return false;
  record.pictures = std::move(pictures_);
  // Makes sure the next entry starts with no pictures, whatever the move left behind.
  pictures_.clear();
  if (record.kind == EntryKind::raw && !checkRawPictures(record, place, problem)) return false;
  // Moves on only after the entry has passed its checks. The offset's limit keeps this sum from
  // overflowing.
  next_ = record.offset + entrySpan(record.packedSize);
  manifest_.entries.push_back(std::move(record));
  return true;
}

// The reason a walk gives where `left` bytes of the input stand at its end.
const char* reasonsFor(int64_t left) {
  if (left == 0) return "endOfFile";
  return left < ENTRY_HEADER_SIZE ? "shortHeader" : "noMagic or damagedSize";
}

// A walk ends cleanly with 0 bytes left, with shortHeader when 1 to ENTRY_HEADER_SIZE - 1 are
// left, and for the other two reasons only where a whole header could still be read.
bool reasonFits(ArchiveEnd reason, int64_t left) {
  switch (reason) {
    case ArchiveEnd::endOfFile: return left == 0;
    case ArchiveEnd::shortHeader: return left > 0 && left < ENTRY_HEADER_SIZE;
    case ArchiveEnd::noMagic:
    case ArchiveEnd::damagedSize: return left >= ENTRY_HEADER_SIZE;
    case ArchiveEnd::readFailed: break;  // unpack makes no folder of such a file
  }
  return false;
}

bool checkEnd(const ObjectFields& fields, Manifest& manifest, int64_t entriesEnd, ManifestProblem& problem) {
  const Check c = checkOf(fields, ManifestPlace::end, problem);
  if (!c.word("reason", archiveEndOfName, "endOfFile, shortHeader, noMagic, damagedSize", manifest.endReason) ||
      !c.integer("offset", 0, INT64_MAX, manifest.endOffset)) {
    return false;
  }
  // For a BMP sequence or raw image, entriesEnd is the input's size. A file of 5000 bytes must
  // therefore end at 5000, which leaves 0 bytes and endOfFile as the one fitting reason.
  if (manifest.endOffset != entriesEnd) {
    return c.fail(ManifestFault::endMisplaced, "offset", std::to_string(manifest.endOffset),
                  std::to_string(entriesEnd));
  }
  // The last entry's sectors may reach past the input: with 10000 bytes and an end at 10240,
  // nothing is left, rather than -240.
  const int64_t left = std::max<int64_t>(0, manifest.inputSize - manifest.endOffset);
  if (!reasonFits(manifest.endReason, left)) {
    return c.fail(ManifestFault::endReasonDoesNotFit, "reason", archiveEndName(manifest.endReason),
                  std::to_string(left), reasonsFor(left));
  }
  return true;
}

// Relies on checkEnd having run, as it measures from manifest.endOffset.
bool checkTrailing(const ObjectFields& fields, Manifest& manifest, ManifestProblem& problem) {
  const Check c = checkOf(fields, ManifestPlace::trailing, problem);
  if (!c.integer("size", 0, MAX_OFFSET, manifest.trailingSize)) return false;
  const int64_t left = std::max<int64_t>(0, manifest.inputSize - manifest.endOffset);
  if (manifest.trailingSize != left) {
    return c.fail(ManifestFault::trailingDoesNotFit, "size", std::to_string(manifest.trailingSize),
                  std::to_string(left));
  }
  if (!c.name("file", false, true, manifest.trailingFile)) return false;
  // Size and file must agree both ways: bytes left over need a file to hold them, and no bytes
  // means no file.
  if (manifest.trailingSize != 0 && manifest.trailingFile.empty()) {
    return c.fail(ManifestFault::trailingFileMissing, "file", std::to_string(manifest.trailingSize));
  }
  if (manifest.trailingSize == 0 && !manifest.trailingFile.empty()) {
    return c.fail(ManifestFault::trailingFileNeedless, "file", shown(manifest.trailingFile));
  }
  // As with a picture, the hash must be a real one only where there is a file.
  return manifest.trailingFile.empty() ? c.text("hash", manifest.trailingHash) : c.hash("hash", manifest.trailingHash);
}

// Plain ranges, so the locale has no say and bytes from 0x80 up are not letters.
bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The fault of one part between separators.
ManifestFault partFault(std::string_view part) {
  // Found in "a//b", and at the end of "a/".
  if (part.empty()) return ManifestFault::nameEmptyPart;
  if (part == "." || part == "..") return ManifestFault::nameDotPart;
  // Applied to every part, not just the first, and to "c:" alone as well as "c:x".
  if (part.size() >= 2 && part[1] == ':' && isAsciiLetter(part[0])) return ManifestFault::nameDrive;
  // Counts bytes, not characters: 255 pass, 256 do not.
  if (part.size() > MAX_NAME_PART) return ManifestFault::nameTooLong;
  return ManifestFault::none;
}

}  // namespace

ManifestFault nameFault(std::string_view name, bool plainFile) {
  if (name.empty()) return ManifestFault::nameEmpty;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return ManifestFault::nameControl;
  }
  // The separators as the host finds them: a '\' that ends a double-byte character is none.
  const std::string separated = hostPath(name);
  // Tested on the converted name, so a leading '\' that separates counts as absolute just as '/'
  // does.
  if (separated[0] == '/') return plainFile ? ManifestFault::nameNotPlain : ManifestFault::nameAbsolute;
  // Comes before the comparison below, so that "c:\a" is told as a drive and not as a backslash.
  if (partFault(name.substr(0, name.find('/'))) == ManifestFault::nameDrive) return ManifestFault::nameDrive;
  // Any difference means hostPath found a separator other than '/'.
  if (separated != name) return plainFile ? ManifestFault::nameNotPlain : ManifestFault::nameBackslash;
  if (plainFile && name.find('/') != std::string_view::npos) return ManifestFault::nameNotPlain;
  // Walks the parts up to the first fault. "a/../b" passes "a", goes on from 2 and stops at "..";
  // "a/" goes on from 2, its end, and finds an empty part there.
  for (std::size_t from = 0;;) {
    const std::size_t to = name.find('/', from);
    const ManifestFault fault = partFault(name.substr(from, to == std::string_view::npos ? to : to - from));
    if (fault != ManifestFault::none || to == std::string_view::npos) return fault;
    from = to + 1;
  }
}

bool parseManifest(std::string_view text, Manifest& manifest, ManifestProblem& problem) {
  // Both are reset first, so nothing from an earlier call survives, whether this one succeeds or
  // fails.
  manifest = Manifest{};
  problem = ManifestProblem{};
  // Refused by length before any parsing is done.
  if (text.size() > MAX_MANIFEST_SIZE) {
    problem.fault = ManifestFault::tooLarge;
    problem.value = withThousands(static_cast<int64_t>(text.size()));
    problem.limit = withThousands(static_cast<int64_t>(MAX_MANIFEST_SIZE));
    return false;
  }
  DocumentFields fields;
  EntryChecks entries(manifest);
  // Entries may already be checked during this read, but a fault among them waits in EntryChecks,
  // so one in the document or input is told first.
  if (!readDocumentFields(text, fields, entries, problem) || !checkDocument(fields, manifest, problem) ||
      !checkInput(fields.input, manifest, problem)) {
    return false;
  }
  // The second pass, for text where the entries came before what they depend on. The checks above
  // have filled in the kind and input size by now. How it went is read from entries.ok().
  if (!entries.taken()) readEntryFields(text, entries);
  if (!entries.ok()) {
    problem = entries.problem();
    return false;
  }
  // entry() has refused a second entry already, so what is caught here is an empty list.
  if (manifest.kind != InputKind::archive && manifest.entries.size() != 1) {
    return notOneEntry("no entry", problem);
  }
  return checkEnd(fields.end, manifest, entries.entriesEnd(), problem) &&
         checkTrailing(fields.trailing, manifest, problem);
}

}  // namespace torvex::pack
