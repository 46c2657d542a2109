// Output names and their numbering, backups of outputs about to be replaced, work file
// paths, and the final renaming of work files. Every file the tool creates gets the
// upper-cased name (stem and extension); drive and directory are used as the user typed.
#pragma once

#include <string>
#include <string_view>

#include "convert/output_placement.h"
#include "convert/run_context.h"
#include "platform/file.h"
#include "platform/host.h"

namespace torvex {

// File extensions the tool appends to names or compares with (EXT_WORK and EXT_BACKUP with
// the placement of outputs).
inline constexpr std::string_view EXT_BMP = ".BMP";
inline constexpr std::string_view EXT_ARCHIVE = ".ARC";
inline constexpr std::string_view EXT_BIN = ".BIN";

// The stem with "_%02d" of index after its first `keep` bytes (one fewer where the cut
// would split a double-byte character), when index is not 0 or the extension is .ARC (any
// letter case); otherwise the stem unchanged.
std::string numberedStem(std::string_view stem, std::string_view extension, int index,
                         std::size_t keep);

// Stem bytes an archive entry's numbered stem keeps of the archive's stem, and a raw image
// file's picture 0 of the file's stem.
inline constexpr std::size_t ENTRY_STEM_KEEP = 5;

// The stem of archive entry `index`'s outputs: the archive's stem numbered with ENTRY_STEM_KEEP.
std::string entryStem(std::string_view archiveStem, std::string_view archiveExtension, int index);

// The stem of picture `picture` of a raw image file whose picture 0 has firstStem: picture
// k >= 1 gets "_%02d" of k behind it, so that no picture replaces another.
std::string pictureStem(const std::string& firstStem, int picture);

// stem and extension, upper-cased, in the output location.
std::string outputPathFor(const OutputLocation& output, std::string_view stem,
                          std::string_view extension);

// Prints "-->" and the path, upper-cased, leaving the line open.
void announceOutput(Console& console, const std::string& outputPath);

// Keeps an existing output (any file or link of that name) under the stem's .BAK name in the
// output location as well, replacing an earlier backup (see keepBackup): the output keeps
// its name until the new file takes it. True when nothing was there (any more) or it was
// kept; false when it is still there unsaved. The caller must then not replace it.
// backupPath receives the backup name that was used (also when nothing was there).
bool backupExisting(RunContext& run, const std::string& outputPath, std::string_view stem,
                    std::string& backupPath);

// backupExisting, and when the output could not be saved MSG_RENAME_REFUSED with the backup
// name and MSG_WIN95_NOTE. True when the output may be replaced.
bool backUpOrReport(RunContext& run, const std::string& outputPath, std::string_view stem);

// Opens an input; MSG_INPUT_OPEN_ERROR when it cannot be opened, MSG_NO_MEMORY when its
// buffer cannot be had (input.noMemory() then tells). True when it is open.
bool openInput(RunContext& run, InputFile& input, const std::string& path);

// The work path (stem.$$$, upper-cased) in the temporary location named by TMP, TEMP or
// TMPDIR (the first one set), else in the current directory.
std::string tempWorkPath(Host& host, std::string_view stem);

// Creates the work file of an entry that is converted further, in the temporary location
// named by TMP or TEMP: the stem, a part no other run uses, then .$$$ (see
// Host::createUniqueWork), readable by its owner only. Whatever holds any other name there,
// the plain stem.$$$ included, is left alone. workPath receives the name.
bool createTempWork(Host& host, std::string_view stem, OutputFile& work, std::string& workPath);
// Creates the work file of an output, beside it: the output's directory and stem, a part no
// other run uses, then .$$$. The output itself is not touched until replaceOutput.
bool createOutputWork(Host& host, const std::string& outputPath, OutputFile& work, std::string& workPath);

// The complete work file takes the output's name in one step, replacing whatever file or
// link has that name (a link is replaced, never written through), so that the name holds
// the earlier file or the whole new one (see putInPlace). True when it is in place; false
// when even a second try failed: the work file is then removed.
bool replaceOutput(Host& host, const std::string& workPath, const std::string& outputPath);

}  // namespace torvex
