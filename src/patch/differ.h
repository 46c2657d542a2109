// The differ: two files in memory in, the BPS actions that make the second from the first
// out, and the whole patch written through the BPS writer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "patch/bps.h"
#include "patch/patch_io.h"

namespace torvex {

// Told how many bytes of the new file are described so far, now and then on long work;
// false stops the differ.
using DiffProgress = std::function<bool(uint64_t described)>;
// Takes the next action; false stops the differ.
using DiffEmit = std::function<bool(const BpsAction& action)>;

enum class DiffOutcome { done, stopped, noMemory };

// Emits actions that describe target from its first byte to its last, in order, from the
// bytes of source and of target itself: copies found through hashes of source windows and
// grown byte by byte both ways; what lies between long copies parsed again for short copies
// of source and of target's own bytes (stretch_parse.h), the rest taken as it is. A
// targetRead's bytes lie in target.
// Memory beyond the two spans is a table of a slot for every 32 bytes of source or fewer
// (rounded up to a power of two) and a stretch's parse, at most some 50 MiB; windows are
// indexed in the first 4 GiB of source only. Up to `workers` threads hash the source's
// windows; the actions are the same for any number of them.
DiffOutcome diffBytes(std::span<const uint8_t> source, std::span<const uint8_t> target, const DiffEmit& emit,
                      const DiffProgress& progress = {}, int workers = 0);

struct BpsDiff {
  PatchFault fault{};    // noMemory when the differ's table cannot be had, else the writer's
  bool stopped = false;  // progress stopped it: the patch is not finished
  uint64_t patchSize = 0;
};

// The BPS patch from source to target, header to footer, written to sink as it is made;
// with workers, the two CRCs are taken on two threads more while the differ works.
BpsDiff writeBpsDiff(std::span<const uint8_t> source, std::span<const uint8_t> target, PatchSink sink,
                     const DiffProgress& progress = {}, int workers = 0);

}  // namespace torvex
