// A small, separate model of the adaptive Huffman tree and of the bit layout
// of messages, used to check the coder and the message buffer.
//
// It shares no code or representation with the coder under test: nodes are
// indices into plain arrays, the rank list is a vector of node indices kept
// in rank order, and a node's block leader is found by scanning forward over
// equal weights instead of being kept in head slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace huffref {

constexpr int NYT = 256;
constexpr int INTERNAL = 257;

struct Tree {
  std::vector<int> left, right, parent, weight, symbol;
  std::vector<int> rank;  // node indices, lowest weight (the NYT node) first
  std::vector<int> pos;   // position of each node in rank
  int root = 0;
  int leaf[257];

  Tree() {
    for (int &l : leaf) l = -1;
    leaf[NYT] = NewNode(NYT, 0);
    rank.push_back(0);
    pos[0] = 0;
  }

  int NewNode(int sym, int w) {
    left.push_back(-1);
    right.push_back(-1);
    parent.push_back(-1);
    weight.push_back(w);
    symbol.push_back(sym);
    pos.push_back(-1);
    return (int)symbol.size() - 1;
  }

  void SwapRank(int a, int b) {
    std::swap(rank[pos[a]], rank[pos[b]]);
    std::swap(pos[a], pos[b]);
  }

  // The far end of the run of equal weights that holds n.
  int Leader(int n) const {
    size_t p = pos[n];
    while (p + 1 < rank.size() && weight[rank[p + 1]] == weight[n]) p++;
    return rank[p];
  }

  void ReplaceChild(int p, int oldChild, int newChild) {
    if (p < 0) {
      root = newChild;
    } else if (left[p] == oldChild) {
      left[p] = newChild;
    } else {
      right[p] = newChild;
    }
  }

  // The two parent updates run one after the other: for siblings, nothing
  // moves when first is the left child, and they trade places when first is
  // the right one.
  void SwapTree(int first, int second) {
    int p1 = parent[first], p2 = parent[second];
    ReplaceChild(p1, first, second);
    ReplaceChild(p2, second, first);
    parent[first] = p2;
    parent[second] = p1;
  }

  void Increment(int n) {
    if (n < 0) return;
    if (pos[n] + 1 < (int)rank.size() && weight[rank[pos[n] + 1]] == weight[n]) {
      int d = Leader(n);
      if (d != parent[n]) SwapTree(d, n);
      SwapRank(d, n);
    }
    weight[n]++;
    int p = parent[n];
    if (p >= 0) {
      Increment(p);
      if (pos[n] > 0 && rank[pos[n] - 1] == p) SwapRank(n, p);
    }
  }

  void Add(int b) {
    if (leaf[b] >= 0) {
      Increment(leaf[b]);
      return;
    }
    int nyt = leaf[NYT];
    int l = NewNode(b, 1);
    int in = NewNode(INTERNAL, 1);
    // The rank list becomes NYT, the new leaf, the new inner node, the rest.
    rank.insert(rank.begin() + 1, {l, in});
    for (size_t i = 0; i < rank.size(); i++) pos[rank[i]] = (int)i;
    ReplaceChild(parent[nyt], nyt, in);
    parent[in] = parent[nyt];
    left[in] = nyt;
    right[in] = l;
    parent[nyt] = in;
    parent[l] = in;
    leaf[b] = l;
    Increment(parent[in]);
  }

  // The code of a symbol as a string of '0' and '1', first bit first.
  std::string Code(int sym) const {
    std::string code;
    for (int n = leaf[sym]; parent[n] >= 0; n = parent[n]) code.insert(code.begin(), right[parent[n]] == n ? '1' : '0');
    return code;
  }
};

// Bit writer over a growing byte vector: bit n in byte n / 8 at bit n % 8.
struct Bits {
  std::vector<uint8_t> bytes;
  int count = 0;
  void Put(int bit) {
    if ((size_t)(count / 8) >= bytes.size()) bytes.push_back(0);
    if (bit) bytes[count / 8] |= (uint8_t)(1 << (count % 8));
    count++;
  }
  void PutCode(const std::string &code) {
    for (char c : code) Put(c == '1');
  }
  // The byte count a message reports after these bits.
  int MessageSize() const { return count / 8 + 1; }
};

// The static message coder's tree, trained from the frequency table.
inline const Tree &Trained(const int *frequencies) {
  static Tree tree;
  static bool done = false;
  if (!done) {
    for (int b = 0; b < 256; b++) {
      for (int j = 0; j < frequencies[b]; j++) tree.Add(b);
    }
    done = true;
  }
  return tree;
}

// One bit-mode write of value in |width| bits: the low width % 8 bits raw,
// lowest first, then each whole byte's code, lowest byte first.
inline void PutValue(Bits &out, const Tree &trained, uint32_t value, int width) {
  if (width < 0) width = -width;
  if (width < 32) value &= (1u << width) - 1;
  int raw = width % 8;
  for (int i = 0; i < raw; i++) {
    out.Put(value & 1);
    value >>= 1;
  }
  for (int i = raw; i < width; i += 8) {
    out.PutCode(trained.Code(value & 0xff));
    value >>= 8;
  }
}

// The adaptive block: a big-endian count, then each byte's code in a tree
// that counts the byte after coding it (NYT and 8 bits, high bit first, for
// a byte not seen yet).
inline std::vector<uint8_t> Compress(const std::vector<uint8_t> &in) {
  Bits out;
  out.bytes = {(uint8_t)(in.size() >> 8), (uint8_t)in.size()};
  out.count = 16;
  Tree t;
  for (uint8_t b : in) {
    if (t.leaf[b] >= 0) {
      out.PutCode(t.Code(b));
    } else {
      out.PutCode(t.Code(NYT));
      for (int i = 7; i >= 0; i--) out.Put((b >> i) & 1);
    }
    t.Add(b);
  }
  out.bytes.resize((out.count + 8) / 8, 0);
  return out.bytes;
}

// The decoder of that block over n received bytes, with bits past them read
// as 0 and decoding stopping once the cursor's byte index passes n.
inline std::vector<uint8_t> Decompress(const std::vector<uint8_t> &block, size_t room) {
  size_t n = block.size();
  auto bit = [&](int at) { return (size_t)(at / 8) < n ? (block[at / 8] >> (at % 8)) & 1 : 0; };
  size_t count = n ? block[0] * 256 + (n > 1 ? block[1] : 0) : 0;
  if (count > room) count = room;
  std::vector<uint8_t> out(count, 0);
  Tree t;
  int at = 16;
  for (size_t j = 0; j < count; j++) {
    if ((size_t)(at / 8) > n) break;
    int node = t.root;
    while (t.symbol[node] == INTERNAL) node = bit(at++) ? t.right[node] : t.left[node];
    int sym = t.symbol[node];
    if (sym == NYT) {
      sym = 0;
      for (int i = 0; i < 8; i++) sym = (sym << 1) | bit(at++);
    }
    out[j] = (uint8_t)sym;
    t.Add(sym);
  }
  return out;
}

}  // namespace huffref
