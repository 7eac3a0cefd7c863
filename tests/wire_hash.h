// The hash the wire tests pin exact output with: 64-bit FNV-1a over the
// bytes of everything added, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Add(const void *data, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
  void Add(int v) { Add(&v, sizeof(v)); }
  // A text adds its bytes, then its length.
  void Add(const std::string &s) {
    Add(s.data(), s.size());
    Add(static_cast<int>(s.size()));
  }
};
