/*
 * Builds the closing report of a run that did not fail, as text or as one JSON document.
 * reportOutcome chooses the form by --json and passes the notes to standard error in both. The
 * counts and most of the text parts come ready in the Outcome, while paths, patch facts and notes
 * are read from the run, so both must be complete before the call.
 */
#include "pack/repack_outcome.h"

#include <string_view>

#include "common/text_format.h"
#include "folder/json_text.h"
#include "folder/unpacked_folder.h"
#include "pack/repack_failure.h"

namespace torvex::pack {

// Names the files edited in an entry and what changed in each, then, given room, the coded size
// before and after. A null room ends the line after the changes. An entry 5 going from 900 to 850
// coded bytes in one sector reads "entry 5 FILE: data changed; 900 -> 850 coded bytes, fits its 1
// sector", followed by whatever roomChangeText adds.
std::string entryLine(const Repack& run, const ManifestEntry& entry, const EntryPlan& plan, const RoomLeft* room) {
  std::string files;
  std::string what;
  if (plan.dataChanged) {
    files = entry.data;
    what = "data changed";
  }
  for (const PictureChange& change : plan.pictureChanges) {
    files += (files.empty() ? "" : ", ") + change.file;
    what += (what.empty() ? "" : ", ") + pictureChangeText(change);
  }
  std::string line = "entry " + std::to_string(entry.index) + " " + files + ": " + what;
  if (room != nullptr) {
    const std::string sectors = plural(room->sectors, "sector", "sectors");
    line += "; " + withThousands(entry.packedSize) + " -> " + withThousands(room->codedSize) + " coded bytes, ";
    // Under --relayout the sector count is not a limit the entry had to keep, so the wording
    // changes.
    line += (run.request.relayout ? "takes " : "fits its ") + sectors + roomChangeText(*room);
  }
  return line + "\n";
}

namespace {

// ordered_json keeps keys in the order they are first set, so the order of these statements is the
// order in the document.
std::string jsonReport(const Repack& run, const Outcome& report, bool written, const std::string& backup) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // Names as the system spells them, as every JSON document of torvex-pack gives them.
  const auto spelled = [&run](const std::string& name) { return run.host.nameForText(name); };
  putName(json, "output", spelled(run.outputPath));
  putName(json, "original", spelled(run.originalPath));
  json["originalUsed"] = run.originalOk;
  json["entries"] = run.manifest.entries.size();
  json["changed"] = report.json;
  json["copied"] = report.copied;
  json["codedAfresh"] = report.fresh;
  json["moved"] = report.movedJson;
  json["room"] = nlohmann::ordered_json::array();
  for (const RoomLeft& room : report.rooms) json["room"].push_back(roomJson(room));
  // Null means no gain was recorded, which differs from a recorded gain of 0.
  json["roomGained"] = report.roomGained ? nlohmann::ordered_json(*report.roomGained) : nullptr;
  json["cutCodedAfresh"] = report.cutJson;
  // Set to null first so that the key is present without a patch; a patch made replaces the value
  // and keeps its place.
  json["patch"] = nullptr;
  if (run.patchMade) {
    nlohmann::ordered_json patch = nlohmann::ordered_json::object();
    putName(patch, "file", spelled(run.request.patch));
    patch["format"] = run.patchFormat == PatchFormat::bps ? "bps" : "ppf";
    patch["bytes"] = run.patch.facts().bytes;
    patch["changedRanges"] = run.patch.facts().ranges;
    patch["backup"] = run.patchBackup.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(textOfName(spelled(run.patchBackup)));
    json["patch"] = std::move(patch);
  }
  json["dryRun"] = run.request.dryRun;
  json["written"] = written;
  json["backup"] = backup.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(textOfName(spelled(backup)));
  std::vector<std::string> added;
  for (const std::string& name : run.added) added.push_back(spelled(name));
  putNameList(json, "notInManifest", added);
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  // Splits the notes back into one string each. Every note must start with PREFIX and end in a
  // newline, since both are cut off by position. For "torvex-pack: note: abc" and its newline, end
  // is 22, the 19 characters of PREFIX are skipped, "abc" is kept and at becomes 23, the end of
  // the text.
  for (std::size_t at = 0; at < run.notes.size();) {
    const std::size_t end = run.notes.find('\n', at);
    constexpr std::string_view PREFIX = "torvex-pack: note: ";
    notes.push_back(textOfName(spelled(run.notes.substr(at + PREFIX.size(), end - at - PREFIX.size()))));
    at = end + 1;
  }
  json["notes"] = std::move(notes);
  return jsonDocument(json);
}

}  // namespace

CommandOutcome reportOutcome(const Repack& run, const Outcome& report, bool written, const std::string& backup) {
  CommandOutcome outcome;
  outcome.errors = run.notes;
  if (run.request.json) {
    outcome.output = jsonReport(run, report, written, backup);
    return outcome;
  }
  std::string summary = run.outputPath + ": ";
  if (run.manifest.kind == InputKind::archive) {
    summary += plural(static_cast<int64_t>(run.manifest.entries.size()), "entry", "entries") + ", " +
               withThousands(report.changed) + " changed, ";
    summary += run.originalOk ? withThousands(report.copied) + " copied" : withThousands(report.fresh) + " coded afresh";
    // With the original at hand only an entry it cuts short is coded afresh (--relayout).
    if (run.originalOk && report.fresh != 0) summary += ", " + withThousands(report.fresh) + " coded afresh";
  } else {
    std::size_t pictures = 0;
    // Pictures without a file of their own are not counted. front() needs an input that is not an
    // archive to have at least one entry.
    for (const ManifestPicture& p : run.manifest.entries.front().pictures) pictures += p.file.empty() ? 0 : 1;
    summary += plural(static_cast<int64_t>(pictures), "picture", "pictures") + ", " + withThousands(report.changed) +
               " changed";
  }
  if (run.request.dryRun) {
    summary += "; nothing written (--dry-run)";
  } else {
    summary += "; written";
    if (!backup.empty()) summary += ", the old file kept as " + backup;
  }
  std::string gained;
  if (report.roomGained) {
    gained = "--best gained " + plural(*report.roomGained, "byte", "bytes") + " of room over the standard level in " +
             plural(report.changed, "changed entry", "changed entries") + "\n";
  }
  std::string patch;
  if (run.patchMade) {
    patch = patchReportLine(run.request.patch, run.patch.facts());
  }
  // The summary comes last, so the result is the final line on the screen; parts that do not apply
  // are empty strings and leave no blank line.
  outcome.output = roomTable(report.rooms) + report.text + gained + report.moved + patch + summary + "\n";
  return outcome;
}

}  // namespace torvex::pack
