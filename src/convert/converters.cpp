#include "convert/converters.h"

#include "archive/container.h"
#include "convert/bmp_sequence.h"
#include "convert/extract.h"
#include "convert/naming.h"
#include "convert/raw_image.h"
#include "image/bmp_layout.h"
#include "image/raw_image_layout.h"

namespace torvex {

namespace {

bool isArchive(const uint8_t* bytes, std::size_t size) {
  return size >= ARCHIVE_MAGIC.size() && hasArchiveMagic(bytes);
}

// An archive's entries are told apart by the rows of this table that take entries. Its work
// files are announced by the extraction itself, so `line` is always AnnouncedLine::none.
Outcome extractArchiveOf(RunContext& run, InputFile& archive, const std::string& path, AnnouncedLine) {
  return extractArchive(run, archive, path, entryConverterFor);
}

// In the order the kinds are tested.
constexpr Converter CONVERTERS[] = {
    {KIND_ARCHIVE, isArchive, extractArchiveOf, 0},
    {KIND_BMP_SEQUENCE, hasBmpSignature, convertBmpSequence, ENTRY_BMP},
    {KIND_RAW_IMAGE, hasRawImageSignature, convertRawImage, ENTRY_RAW_IMAGE | ENTRY_CONVERT},
};

}  // namespace

const Converter* converterFor(const uint8_t* bytes, std::size_t size) {
  for (const Converter& converter : CONVERTERS) {
    if (converter.detect(bytes, size)) return &converter;
  }
  return nullptr;
}

const Converter* entryConverterFor(const uint8_t* bytes, std::size_t size) {
  for (const Converter& converter : CONVERTERS) {
    if (converter.entryClass != 0 && converter.detect(bytes, size)) return &converter;
  }
  return nullptr;
}

FileKind classifyHeader(const uint8_t header[HEADER_PROBE_SIZE]) {
  const Converter* converter = converterFor(header, HEADER_PROBE_SIZE);
  return converter ? converter->kind : KIND_UNKNOWN;
}

Outcome convertFile(RunContext& run, const std::string& path) {
  InputFile input;
  // A shortage of memory ends only this file, as it does inside the converters.
  if (!openInput(run, input, path)) return input.noMemory() ? Outcome::goOn : Outcome::stop;
  uint8_t header[HEADER_PROBE_SIZE];
  if (input.read(header, sizeof header) < sizeof header) return Outcome::goOn;  // too short: passed over
  const Converter* converter = converterFor(header, sizeof header);
  if (!converter) {
    printMessage(run.console, MSG_UNKNOWN_FILE);
    return Outcome::goOn;
  }
  input.seekAbsolute(0);
  return converter->convert(run, input, path, AnnouncedLine::none);
}

}  // namespace torvex
