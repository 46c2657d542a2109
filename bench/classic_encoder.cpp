/*
 * Compresses bytes greedily into groups of a flag byte and eight items. The state keeps ring
 * strings in binary trees; inserting the string at r also leaves its longest match in
 * matchPosition and matchLength, which the main loop then encodes. After each item the loop moves
 * on by the bytes covered, removing the string at s, refilling that slot and inserting the next r.
 */
#include "classic_encoder.h"

#include <cstring>
#include <memory>

namespace torvex::bench {

namespace {

constexpr int N = 4096;       // ring size
constexpr int F = 18;         // longest match
constexpr int THRESHOLD = 2;  // a match must be longer than this
// left and parent have a spare slot at this index, so links to a missing child can be written
// without a test.
constexpr int NIL = N;        // no node

struct Classic {
  // The first F - 1 bytes are repeated after the ring, so a comparison starting near its end reads
  // straight on.
  uint8_t text[N + F - 1] = {};
  int left[N + 1] = {};
  int right[N + 257] = {};  // right[N + 1 + c]: the root of the tree of strings beginning c
  int parent[N + 1] = {};
  int matchPosition = 0;
  int matchLength = 0;

  Classic() {
    for (int i = N + 1; i <= N + 256; ++i) right[i] = NIL;
    // A parent of NIL marks a position as being in no tree; remove() relies on it.
    for (int i = 0; i < N; ++i) parent[i] = NIL;
  }

  // Puts the string at r into its tree, and finds the longest match among the strings
  // there. A string that matches all F bytes replaces the older node.
  void insert(int r) {
    // A root has only a right child, so the descent must start to the right.
    int cmp = 1;
    const uint8_t* key = &text[r];
    int p = N + 1 + key[0];
    right[r] = left[r] = NIL;
    matchLength = 0;
    for (;;) {
      if (cmp >= 0) {
        if (right[p] != NIL) {
          p = right[p];
        } else {
          right[p] = r;
          parent[r] = p;
          return;
        }
      } else {
        if (left[p] != NIL) {
          p = left[p];
        } else {
          left[p] = r;
          parent[r] = p;
          return;
        }
      }
      // Strings in one tree share their first byte, so comparing starts at the second.
      int i = 1;
      for (; i < F; ++i) {
        cmp = key[i] - text[p + i];
        if (cmp != 0) break;
      }
      if (i > matchLength) {
        matchPosition = p;
        matchLength = i;
        if (i >= F) break;
      }
    }
    // On a full match r takes over p's place and children. The newer position stays in the ring
    // longer, and clearing p's parent makes its later removal a no-op.
    parent[r] = parent[p];
    left[r] = left[p];
    right[r] = right[p];
    parent[left[p]] = r;
    parent[right[p]] = r;
    if (right[parent[p]] == p) {
      right[parent[p]] = r;
    } else {
      left[parent[p]] = r;
    }
    parent[p] = NIL;
  }

  void remove(int p) {
    if (parent[p] == NIL) return;
    int q;
    if (right[p] == NIL) {
      q = left[p];
    } else if (left[p] == NIL) {
      q = right[p];
    } else {
      // With two children, the largest string of the left subtree takes p's place, which keeps the
      // tree in order.
      q = left[p];
      if (right[q] != NIL) {
        do {
          q = right[q];
        } while (right[q] != NIL);
        right[parent[q]] = left[q];
        parent[left[q]] = parent[q];
        left[q] = left[p];
        parent[left[p]] = q;
      }
      right[q] = right[p];
      parent[right[p]] = q;
    }
    parent[q] = parent[p];
    if (right[parent[p]] == p) {
      right[parent[p]] = q;
    } else {
      left[parent[p]] = q;
    }
    parent[p] = NIL;
  }
};

}  // namespace

std::vector<uint8_t> classicEncode(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out;
  // The worst case is all literals, one flag byte for every eight: 800 bytes become 900.
  out.reserve(input.size() + input.size() / 8 + 16);
  auto state = std::make_unique<Classic>();
  Classic& c = *state;
  std::size_t next = 0;  // the next input byte to read
  uint8_t code[17];
  int codeUsed = 1;
  uint8_t mask = 1;
  code[0] = 0;
  int s = 0;
  int r = N - F;
  int len = 0;
  for (; len < F && next < input.size(); ++len) c.text[r + len] = input[next++];
  if (len == 0) return out;
  // Strings starting in the zero fill go in first, so input that begins with zeros can match at
  // once. r comes last because each insert overwrites the match.
  for (int i = 1; i <= F; ++i) c.insert(r - i);
  c.insert(r);
  do {
    // Near the end of the input, a match can run over old bytes behind the lookahead, so it is cut
    // to len.
    if (c.matchLength > len) c.matchLength = len;
    if (c.matchLength <= THRESHOLD) {
      c.matchLength = 1;
      code[0] |= mask;
      code[codeUsed++] = c.text[r];
    } else {
      code[codeUsed++] = static_cast<uint8_t>(c.matchPosition);
      // Position 0xABC with length 5 becomes BC A2: low byte, then the high four bits beside
      // length - 3.
      code[codeUsed++] =
          static_cast<uint8_t>(((c.matchPosition >> 4) & 0xF0) | (c.matchLength - (THRESHOLD + 1)));
    }
    mask = static_cast<uint8_t>(mask << 1);
    // The 8-bit mask shifts to 0 after the eighth item, so the group is complete.
    if (mask == 0) {
      out.insert(out.end(), code, code + codeUsed);
      code[0] = 0;
      codeUsed = 1;
      mask = 1;
    }
    // Saved because the inserts below overwrite matchLength.
    const int lastMatchLength = c.matchLength;
    int i = 0;
    for (; i < lastMatchLength && next < input.size(); ++i) {
      const uint8_t byte = input[next++];
      // The old string leaves its tree before its first byte changes, or the tree's order would no
      // longer fit its contents.
      c.remove(s);
      c.text[s] = byte;
      if (s < F - 1) c.text[s + N] = byte;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      c.insert(r);
    }
    // The input is used up: the rest of the item shrinks the lookahead, and nothing is inserted
    // once it is empty.
    while (i++ < lastMatchLength) {
      c.remove(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len) c.insert(r);
    }
  } while (len > 0);
  // Writes the last, partly filled group; codeUsed is 1 when only an empty flag byte is waiting.
  if (codeUsed > 1) out.insert(out.end(), code, code + codeUsed);
  return out;
}

}  // namespace torvex::bench
