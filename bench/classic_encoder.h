// The classic greedy LZSS encoder of the archives' coded format, written here from its
// algorithm as the yardstick for torvex's encoder: a 4096-byte ring whose write position
// starts at 4078, zero-filled; every position's string of up to 18 bytes is kept in one of
// 256 binary search trees (by its first byte), and each insertion finds the longest match
// among the strings in the ring; the longest match is taken greedily (3 bytes or more), else
// a literal. Its output decodes with torvex's decoder (stored positions are ring indices,
// which the decoder's bias of 18 maps onto its own window).
#pragma once

#include <cstdint>
#include <vector>

namespace torvex::bench {

std::vector<uint8_t> classicEncode(const std::vector<uint8_t>& input);

}  // namespace torvex::bench
