// The archive written entry after entry: unchanged entries copied from the original in runs,
// changed ones coded into their sectors (or, under --relayout, into the sectors they need).
#pragma once

#include "common/buffer.h"
#include "folder/manifest.h"
#include "pack/repack_outcome.h"
#include "pack/repack_run.h"
#include "platform/file.h"

namespace torvex::pack {

// The entry's new decoded bytes: its data file, with every edited picture written in. Its
// pictures, all saved again without a change, leave it unchanged.
RepackError newData(Repack& run, const ManifestEntry& entry, EntryPlan& plan, Bytes& data);

// The archive, entry after entry, into out (none under --dry-run), the unchanged entries
// copied from original (open when run.originalOk); with `prefilled`, out holds the whole
// original already and only the entries coded afresh are written. The faults of single
// entries are told in run.errors, and the run then goes on to the next entry.
RepackError writeArchive(Repack& run, InputFile& original, OutputFile* out, bool prefilled, Outcome& report);

}  // namespace torvex::pack
