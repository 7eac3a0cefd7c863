// The coder's routines inside the network layer. A tree can be coded two
// ways: by walking it node by node, or (for the two trained message trees
// only) through tables built from them once after training. Both give
// exactly the same bits and the same cursor movement; Huff_offsetTransmit,
// Huff_offsetReceive and the run routines below take the tables whenever
// they are handed a trained tree. The walking routines are declared here so
// that the tests and the benchmarks can set the two side by side.
#pragma once

#include "net/net.h"

void Huff_treeTransmit(const huff_tree_t *tree, int ch, byte *fout, int *offset, int maxoffset);
void Huff_treeReceive(const huff_node_t *node, int *ch, const byte *fin, int *offset, int maxoffset);

// True when both trained trees have their tables (built by the training,
// dropped by any later update of a trained tree).
bool Huff_haveTables();

// Several bits at once (length 0..16, the first in bit 0), with exactly the
// effect of as many Huff_putBit or Huff_getBit calls.
void Huff_putBits(unsigned bits, int length, byte *fout, int *offset, int maxoffset);
unsigned Huff_getBits(const byte *fin, int *offset, int length, int maxoffset);

// Runs of symbols, with exactly the effect of count calls of
// Huff_offsetTransmit or Huff_offsetReceive.
void Huff_offsetTransmitBytes(const huff_tree_t *tree, const byte *bytes, int count, byte *fout, int *offset,
                              int maxoffset);
// The decoder keeps each symbol's low eight bits (HUFF_NYT as 0), as a
// byte read of the message buffer does.
void Huff_offsetReceiveBytes(const huff_node_t *node, byte *bytes, int count, const byte *fin, int *offset,
                             int maxoffset);
