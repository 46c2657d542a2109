// What can be wrong with a manifest (torvex-pack.json), named once: the faults, where in the
// manifest one was met, and the one table of their texts.
#pragma once

#include <string>

namespace torvex::pack {

enum class ManifestFault {
  none,
  tooLarge,  // the file is larger than MAX_MANIFEST_SIZE
  noMemory,
  notJson,            // a syntax error, text after the document, a control character in a string, ...
  notAnObject,        // the document, an entry or a picture is no JSON object
  duplicateKey,       // one of the object's own keys appears twice
  duplicateOtherKey,  // a key the object does not know appears twice
  notManifest,        // "format" is not torvex-pack's
  unknownVersion,     // "version" is a whole number other than 1
  missing,            // a field is not there
  wrongType,          // a field of another JSON type than its own
  notWhole,           // a number with a fraction or an exponent
  outOfRange,         // a whole number outside its field's range
  unknownWord,        // a word that is none of its field's table
  notItsPlace,        // "index" or "picture" other than its place in its list
  notOnSector,        // an archive entry's offset that is no multiple of the sector size
  overlaps,           // an entry that starts before the sectors of the one before it end
  headerOutside,      // an entry whose header does not lie within the input
  notOneEntry,        // a BMP sequence or a raw image file listed as other than one entry
  notWholeFile,       // that one entry's field other than the whole file has it
  picturesOfData,     // pictures listed for an entry of kind data
  badHash,            // a hash that is not 16 lower-case hexadecimal digits
  badBytes,           // a "...Bytes" field that is no lower-case hexadecimal
  bytesDiffer,        // a name's text that is not the text of its "...Bytes"
  nameEmpty,
  nameAbsolute,          // begins with a separator
  nameDrive,             // a part that begins with a drive letter and ':'
  nameBackslash,         // a '\' that separates (not the second byte of a double-byte character)
  nameDotPart,           // a part "." or ".."
  nameEmptyPart,         // two separators in a row, or one at the end
  nameControl,           // a control character or NUL
  nameTooLong,           // a part longer than MAX_NAME_PART bytes
  nameNotPlain,          // input.name with a folder part
  endMisplaced,          // end.offset other than where the entries end
  endReasonDoesNotFit,   // end.reason other than what the bytes left at end.offset give
  trailingDoesNotFit,    // trailing.size other than the input's bytes from end.offset on
  trailingFileMissing,   // trailing bytes without a file
  trailingFileNeedless,  // a trailing file without trailing bytes
  symbolicLink,          // a file the manifest names is a symbolic link
  symbolicLinkPart,      // a folder on the way to it is one
};

// Where a fault was met.
enum class ManifestPlace { file, document, input, entry, picture, end, trailing };

struct ManifestProblem {
  ManifestFault fault = ManifestFault::none;
  ManifestPlace place = ManifestPlace::file;
  int entry = -1;        // its place in "entries"
  int picture = -1;      // its place in the entry's "pictures"
  std::string field;     // the key
  std::string value;     // what stands there, as the text shows it
  std::string limit;     // what it must be, or the figure it is measured against
  std::string expected;  // a second figure, where the text has one
};

// The problem as one line for standard error: where (such as "entry 2 picture 1: "), then
// the fault's text from the table with the field and the values put in.
std::string manifestProblemText(const ManifestProblem& problem);

}  // namespace torvex::pack
