// The LZSS decoder's coded bytes from a file: the input buffer of an InputFile, handed to
// the decoder as it stands, so that decoding costs no copy and the file's position is the
// decoder's. The end of the file is where a read found it (InputFile::atEnd).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/lzss.h"
#include "platform/file.h"

namespace torvex {

class InputFileCodedSource final : public CodedSource {
 public:
  // The file must outlive this object; the decoder reads from its current position on.
  explicit InputFileCodedSource(InputFile& file) : file_(&file) {}
  const uint8_t* peek(std::size_t& available) override { return file_->peek(available); }
  void advance(std::size_t count) override { file_->advance(count); }
  bool atEnd() const override { return file_->atEnd(); }

 private:
  InputFile* file_;
};

}  // namespace torvex
