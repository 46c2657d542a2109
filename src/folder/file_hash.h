// The hashes torvex-pack's unpacked folders keep of their files, so that repack tells an
// edited file from one left as it was: XXH3 (64 bits), written as 16 lower-case hex digits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/buffer.h"
#include "platform/host.h"

namespace torvex::pack {

std::string hashBytes(ByteView bytes);

// The hash of a whole file, read in blocks (memory stays small whatever its size), and its
// size. False when it cannot be opened or read.
bool hashFile(Host& host, const std::string& path, std::string& hash, int64_t& size);
// The same over a file open for reading, through reads alone (so on any thread where the
// host allows reads).
bool hashOpenFile(Host& host, int fd, std::string& hash, int64_t& size);

// Many files' hashes at once: each file opened, read and closed on one of `jobs` threads
// when the host allows reads from a second thread, else all on the caller's. hashes[k] is
// empty for a file that cannot be read.
void hashFiles(Host& host, const std::vector<std::string>& paths, int jobs, std::vector<std::string>& hashes);

}  // namespace torvex::pack
