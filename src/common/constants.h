// Constants shared by the file formats and the subsystems of torvex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvex {

// Archive entries and BMP sequence members each begin on a multiple of this.
inline constexpr int32_t SECTOR_SIZE = 2048;
// A colour table of 256 entries of 4 bytes (blue, green, red, a fourth byte).
inline constexpr int32_t PALETTE_SIZE = 1024;
// Capacity of a DOS path buffer. Paths here may be of any length the host accepts;
// the value remains only as the size the original tool was written for.
inline constexpr std::size_t PATH_CAPACITY = 128;
// Bytes read from the start of every input file to tell its kind.
inline constexpr std::size_t HEADER_PROBE_SIZE = 12;

// First bytes of every archive entry: "elfpak" and the byte 0x1A.
inline constexpr std::string_view ARCHIVE_MAGIC{"elfpak\x1A", 7};

// File extensions the tool appends to names or compares with.
inline constexpr std::string_view EXT_WORK = ".$$$";
inline constexpr std::string_view EXT_BMP = ".BMP";
inline constexpr std::string_view EXT_ARCHIVE = ".ARC";
inline constexpr std::string_view EXT_BIN = ".BIN";
inline constexpr std::string_view EXT_BACKUP = ".BAK";

// The range of entry or picture numbers when -N is not given, and the value both
// bounds take for a range that names a negative number.
inline constexpr int16_t DEFAULT_FIRST_INDEX = 0;
inline constexpr int16_t DEFAULT_LAST_INDEX = 9999;
inline constexpr int16_t RANGE_INVALID = 30000;

// Process exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_REPORTED = 1;
inline constexpr int EXIT_ABORTED = 130;
inline constexpr int EXIT_REFUSED = 255;

}  // namespace torvex
