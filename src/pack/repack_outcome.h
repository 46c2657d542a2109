// What a repack that succeeds reports: the changed entries' lines and JSON, the moved ones,
// and the summing-up line or the whole --json document.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/command.h"
#include "pack/repack_report.h"
#include "pack/repack_run.h"

namespace torvex::pack {

// A changed entry's line; `room` (none for a file that is no archive) as the new file holds it.
std::string entryLine(const Repack& run, const ManifestEntry& entry, const EntryPlan& plan, const RoomLeft* room);

// The report, gathered entry by entry as the new file is made.
struct Outcome {
  std::string text;   // the report's lines
  nlohmann::ordered_json json = nlohmann::ordered_json::array();  // the changed entries
  std::vector<RoomLeft> rooms;  // every entry of an archive
  std::optional<int64_t> roomGained;  // --best: over every changed entry whose gain was measured
  std::string moved;  // --relayout: the entries whose sector changed
  nlohmann::ordered_json movedJson = nlohmann::ordered_json::array();
  nlohmann::ordered_json cutJson = nlohmann::ordered_json::array();  // --relayout: entries cut short, coded afresh
  int64_t changed = 0;
  int64_t copied = 0;
  int64_t fresh = 0;
  int64_t newSize = 0;
};

// The report of a run that succeeded: the changed entries, the moved ones and one line that
// sums it up, or the JSON document.
CommandOutcome reportOutcome(const Repack& run, const Outcome& report, bool written, const std::string& backup);

}  // namespace torvex::pack
