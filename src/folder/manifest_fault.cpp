/*
 * Turns a ManifestProblem into the one line of text a user reads. The line has two halves: a
 * prefix made from the problem's place, and a sentence from a table keyed by fault, whose slots in
 * braces are filled from the problem's strings. Nothing here judges a manifest; whoever met the
 * fault has already chosen the fault and put the figures into words. The functions keep no state,
 * and the table is constant, so calls need no order.
 */
#include "folder/manifest_fault.h"

#include <string_view>

namespace torvex::pack {

namespace {

struct FaultText {
  ManifestFault fault;
  const char* text;  // {field}, {value}, {limit} and {expected} stand for the problem's own
};

// Rows are found by comparing the fault, so their order is free, but a fault added to the enum
// needs a row or it reads as "no fault". What a slot holds depends on the row: {limit} is a figure
// in tooLarge, a phrase in wrongType and a folder in symbolicLinkPart. A slot may touch other
// text: in bytesDiffer, the field name also gives nameBytes.
constexpr FaultText FAULT_TEXTS[] = {
    {ManifestFault::none, "no fault"},
    {ManifestFault::tooLarge, "it is {value} bytes, more than the {limit} bytes a manifest may have"},
    {ManifestFault::noMemory, "there is not enough memory to read it"},
    {ManifestFault::notJson, "it is not valid JSON ({value})"},
    {ManifestFault::notAnObject, "it is not a JSON object"},
    {ManifestFault::duplicateKey, "\"{field}\" appears twice"},
    {ManifestFault::duplicateOtherKey, "a key appears twice"},
    {ManifestFault::notManifest, "it is not a torvex-pack manifest"},
    {ManifestFault::unknownVersion, "its version is {value}; this torvex-pack reads version {limit}"},
    {ManifestFault::missing, "\"{field}\" is missing"},
    {ManifestFault::wrongType, "\"{field}\" is not {limit}"},
    {ManifestFault::notWhole, "\"{field}\" is not a whole number"},
    {ManifestFault::outOfRange, "\"{field}\" is {value}; it must be {limit}"},
    {ManifestFault::unknownWord, "\"{field}\" is {value}; it must be one of {limit}"},
    {ManifestFault::notItsPlace, "\"{field}\" is {value}; it must be {limit}, its place in the list"},
    {ManifestFault::notOnSector, "\"{field}\" is {value}; an entry begins on a sector, a multiple of {limit}"},
    {ManifestFault::overlaps,
     "\"{field}\" is {value}; it must be at least {limit}, where the sectors of the entry before end"},
    {ManifestFault::headerOutside,
     "\"{field}\" is {value}; the entry's header must lie within the input's {limit} bytes"},
    {ManifestFault::notOneEntry, "\"{field}\" holds {value}; a BMP sequence or a raw image file is one entry"},
    {ManifestFault::notWholeFile,
     "\"{field}\" is {value}; it must be {limit} for the one entry of a BMP sequence or a raw image file"},
    {ManifestFault::picturesOfData, "\"{field}\" lists {value}; an entry of kind data has none"},
    {ManifestFault::badHash, "\"{field}\" is {value}; a hash is 16 lower-case hexadecimal digits"},
    {ManifestFault::badBytes, "\"{field}\" is not lower-case hexadecimal, two digits a byte"},
    {ManifestFault::bytesDiffer, "\"{field}\" is not the text of \"{field}Bytes\""},
    {ManifestFault::nameEmpty, "\"{field}\" is empty"},
    {ManifestFault::nameAbsolute, "\"{field}\" {value} is absolute; a name leads from the folder down"},
    {ManifestFault::nameDrive, "\"{field}\" {value} names a drive; a name leads from the folder down"},
    {ManifestFault::nameBackslash, "\"{field}\" {value} holds a backslash; the parts of a name are separated by /"},
    {ManifestFault::nameDotPart, "\"{field}\" {value} has a part . or ..; a name leads from the folder down"},
    {ManifestFault::nameEmptyPart, "\"{field}\" {value} has an empty part"},
    {ManifestFault::nameControl, "\"{field}\" {value} holds a control character"},
    {ManifestFault::nameTooLong, "\"{field}\" {value} has a part longer than {limit} bytes"},
    {ManifestFault::nameNotPlain,
     "\"{field}\" {value} is not a plain file name; the output is written beside the folder"},
    {ManifestFault::endMisplaced, "\"{field}\" is {value}; it must be {limit}, where the entries end"},
    {ManifestFault::endReasonDoesNotFit,
     "\"{field}\" is {value}; with {limit} bytes of the input from the end on, it must be {expected}"},
    {ManifestFault::trailingDoesNotFit,
     "\"{field}\" is {value}; it must be {limit}, the input's bytes from the end on"},
    {ManifestFault::trailingFileMissing, "\"{field}\" is null, but {value} bytes follow the entries"},
    {ManifestFault::trailingFileNeedless, "\"{field}\" names {value}, but no bytes follow the entries"},
    {ManifestFault::symbolicLink, "\"{field}\" {value} is a symbolic link; repack reads only the folder's own files"},
    {ManifestFault::symbolicLinkPart,
     "\"{field}\" {value}: {limit} is a symbolic link; repack reads only the folder's own files"},
};

// The numbers are written as they stand, counted from 0 by the reader, so a problem placed at an
// entry or picture must have them set: the default would print "entry -1: ".
std::string placeText(const ManifestProblem& problem) {
  switch (problem.place) {
    // No prefix, since these texts speak of the manifest itself as "it".
    case ManifestPlace::file:
    case ManifestPlace::document: return "";
    case ManifestPlace::input: return "input: ";
    case ManifestPlace::entry: return "entry " + std::to_string(problem.entry) + ": ";
    case ManifestPlace::picture:
      return "entry " + std::to_string(problem.entry) + " picture " + std::to_string(problem.picture) + ": ";
    case ManifestPlace::end: return "end: ";
    case ManifestPlace::trailing: return "trailing: ";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers that check
  // switches can point out a place without a case.
  return "";
}

// The view points into the problem's own strings and must not outlive it. An unknown slot name
// gives an empty view, so a misspelt slot vanishes from the line without an error.
std::string_view partOf(const ManifestProblem& problem, std::string_view name) {
  if (name == "field") return problem.field;
  if (name == "value") return problem.value;
  if (name == "limit") return problem.limit;
  if (name == "expected") return problem.expected;
  return {};
}

}  // namespace

std::string manifestProblemText(const ManifestProblem& problem) {
  // Stands when no row matches the fault.
  std::string_view text = "no fault";
  for (const FaultText& row : FAULT_TEXTS) {
    if (row.fault == problem.fault) text = row.text;
  }
  std::string out = placeText(problem);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    // Without an opening brace the second search is skipped; a missing brace of either kind gives
    // npos, and the rest of the text is copied as it is.
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    // With field "size", the text of missing has its braces at 1 and 7: the quote before them is
    // copied, the 5 characters between them name the slot, "size" goes in, and the scan goes on at
    // 8. Only the table's text is scanned, so braces within a file name or value are printed
    // unchanged.
    out += text.substr(at, open - at);
    out += partOf(problem, text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

}  // namespace torvex::pack
