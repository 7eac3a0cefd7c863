// The network layer: addresses and UDP sockets, the bit-level message
// buffer with its Huffman coding, delta coding, the network channel and the
// in-process loopback.
#pragma once

#include "shared/y_records.h"
#include "core/y_shared.h"

enum net_address_type_t {
  ADDRESS_BOT = 0,
  ADDRESS_BAD = 1,
  ADDRESS_LOOPBACK = 2,
  ADDRESS_BROADCAST = 3,
  ADDRESS_IP = 4,
  ADDRESS_IPX = 5,
  ADDRESS_BROADCAST_IPX = 6,
};

struct net_address_t {
  int type;  // net_address_type_t
  byte ip[4];
  byte ipx[10];
  unsigned short port;  // network byte order
  int socketOrigin;     // 0 main socket, 1 extra socket
};
static_assert(sizeof(net_address_t) == 24, "net_address_t is a 24-byte record");

// Which end of a channel, or of the loopback, a packet belongs to.
enum net_side_t { NET_SIDE_CLIENT = 0, NET_SIDE_SERVER = 1 };

struct msg_t {
  int overflowAllowed;
  int overflowed;
  int oob;  // 1 byte mode, 0 bit mode
  byte *data;
  int maxsize;
  int size;
  int bitsRequested;
  int readPos;
  int bitPos;
};

// ---------------------------------------------------------------------------
// Addresses and UDP sockets (unix/unix_net.cpp)
// ---------------------------------------------------------------------------
constexpr int DEFAULT_SERVER_PORT = 27960;

void NET_Init();
void NET_Shutdown();
// Reads one datagram from socket 0 (main) or 1 (extra) into the message's
// array; the sender's address records the socket it came in on.
bool Sys_GetPacket(net_address_t *net_from, msg_t *net_message, int socketIndex);
// Sends one datagram through the socket that to.socketOrigin names.
void Sys_SendPacket(int length, const void *data, net_address_t to);
// Between these two, datagrams handed to Sys_SendPacket may wait and leave
// together; Sys_FlushSends sends what waits (anything printed calls it).
void Sys_BeginSendBatch();
void Sys_EndSendBatch();
void Sys_FlushSends();
// Waits until standard input or a socket is readable, or msec have passed.
int NET_Sleep(int msec);
// Waits like NET_Sleep, until the millisecond clock (Sys_Milliseconds)
// moves on at the latest.
void NET_SleepUntilNextMillisecond();
void Sys_ShowIP();

// Text forms. The two printers return static 64-byte buffers that the next
// call overwrites.
bool NET_StringToAdr(const char *s, net_address_t *a);
bool Sys_StringToAdr(const char *s, net_address_t *a);
const char *NET_AdrToString(net_address_t a);
const char *NET_BaseAdrToString(net_address_t a);
bool NET_IsIPXAddress(const char *s);

// Comparisons ignore socketOrigin; the base comparison also the port.
bool NET_CompareAdr(net_address_t a, net_address_t b);
bool NET_CompareBaseAdr(net_address_t a, net_address_t b);
bool NET_IsLocalAddress(net_address_t a);
bool Sys_IsLANAddress(net_address_t a);

// ---------------------------------------------------------------------------
// Message buffer and bit input and output (net/msg.cpp)
// ---------------------------------------------------------------------------
// Byte mode stores plain little-endian bytes. Bit mode packs values of 1 to
// 32 bits into a stream (bit n in byte n / 8 at bit n % 8, least significant
// first): the low (width % 8) bits of a value go raw, least significant
// first, then each whole byte, lowest first, as its code in the static
// message coder. In bit mode size (writing) and readPos (reading) count the
// byte that holds the next bit.
//
// Writers never fail for lack of room: one that finds fewer than 32 free
// bytes is skipped and sets overflowed. Readers never look past size: bytes
// and bits beyond it read as 0, and the typed readers return their failure
// value (-1, -1.0f, 0xFF data bytes) once the read has passed size.
void MSG_Init(msg_t *buf, byte *data, int length);
void MSG_InitOOB(msg_t *buf, byte *data, int length);
void MSG_Clear(msg_t *buf);
void MSG_Bitstream(msg_t *buf);
void MSG_Uncompressed(msg_t *buf);
void MSG_BeginReading(msg_t *buf);
void MSG_BeginReadingOOB(msg_t *buf);
void MSG_BeginReadingUncompressed(msg_t *buf);
// Copies src into buffer; a copy that buffer cannot hold is a dropping error.
void MSG_Copy(msg_t *copy, byte *buffer, int length, const msg_t *src);

void MSG_WriteBits(msg_t *msg, int value, int bits);
void MSG_WriteChar(msg_t *msg, int c);
void MSG_WriteByte(msg_t *msg, int c);
void MSG_WriteShort(msg_t *msg, int c);
void MSG_WriteLong(msg_t *msg, int c);
void MSG_WriteFloat(msg_t *msg, float f);
void MSG_WriteAngle(msg_t *msg, float f);
void MSG_WriteAngle16(msg_t *msg, float f);
void MSG_WriteData(msg_t *msg, const void *data, int length);
void MSG_WriteString(msg_t *msg, const char *s);
void MSG_WriteBigString(msg_t *msg, const char *s);

int MSG_ReadBits(msg_t *msg, int bits);
int MSG_ReadChar(msg_t *msg);
int MSG_ReadByte(msg_t *msg);
int MSG_ReadShort(msg_t *msg);
int MSG_ReadLong(msg_t *msg);
float MSG_ReadFloat(msg_t *msg);
float MSG_ReadAngle16(msg_t *msg);
void MSG_ReadData(msg_t *msg, void *data, int length);
// The string readers return static buffers (1024, 8192 and 1024 bytes) that
// the next call of the same reader overwrites.
char *MSG_ReadString(msg_t *msg);
char *MSG_ReadBigString(msg_t *msg);
char *MSG_ReadStringLine(msg_t *msg);

// ---------------------------------------------------------------------------
// Adaptive Huffman coder (net/huffman.cpp)
// ---------------------------------------------------------------------------
constexpr int HUFF_NYT = 256;       // the not-yet-transmitted leaf
constexpr int HUFF_INTERNAL = 257;  // symbol of an inner node
constexpr int HUFF_MAX_NODES = 768;

struct huff_node_t;

// A head slot holds the leader of a block of equal-weight nodes, or, while
// free, the next free slot.
union huff_slot_t {
  huff_node_t *node;
  huff_slot_t *nextFree;
};

struct huff_node_t {
  huff_node_t *left;    // reached by bit 0
  huff_node_t *right;   // reached by bit 1
  huff_node_t *parent;  // null for the root
  huff_node_t *next;    // rank list, towards higher weights
  huff_node_t *prev;    // rank list, towards the NYT node
  huff_slot_t *head;    // the slot of the node's weight block
  int weight;
  int symbol;  // 0..255, HUFF_NYT or HUFF_INTERNAL
};

struct huff_tree_t {
  int nextNode;
  int nextHeadSlot;
  huff_node_t *root;
  huff_node_t *rankFirst;  // always the NYT node
  huff_node_t *rankLast;
  huff_node_t *symbolNode[HUFF_NYT + 1];
  huff_slot_t *freeHeadSlots;
  huff_node_t nodes[HUFF_MAX_NODES];
  huff_slot_t headSlots[HUFF_MAX_NODES];
};

struct huff_pair_t {
  huff_tree_t compressor;
  huff_tree_t decompressor;
};

// The static message coder, trained by the first MSG_Init or MSG_InitOOB.
extern huff_pair_t msgHuff;
extern bool msgInit;
extern const int msg_hData[256];
void MSG_initHuffman();

void Huff_Init(huff_pair_t *huff);
void Huff_addRef(huff_tree_t *tree, byte ch);
// The bit routines take the stream's end in bits (maxoffset): bits at or
// past it are not stored and read as 0, while *offset still advances.
void Huff_putBit(int bit, byte *fout, int *offset, int maxoffset);
int Huff_getBit(const byte *fin, int *offset, int maxoffset);
void Huff_offsetTransmit(const huff_tree_t *tree, int ch, byte *fout, int *offset, int maxoffset);
// Decodes one symbol from node down; a missing child gives 0 and leaves
// *offset where it was.
void Huff_offsetReceive(const huff_node_t *node, int *ch, const byte *fin, int *offset, int maxoffset);
// Replace the message's bytes from offset to its size by their adaptive
// coding (a big-endian byte count, then the codes) or decoding.
void Huff_Compress(msg_t *mbuf, int offset);
void Huff_Decompress(msg_t *mbuf, int offset);

// ---------------------------------------------------------------------------
// Delta coding of states and user commands (net/delta.cpp)
// ---------------------------------------------------------------------------
// One row of a delta table: the field's name, its byte offset in the state
// record, its width on the wire (0 a float, negative a signed integer) and
// how often a writer found it changed.
struct netField_t {
  const char *name;
  int offset;
  int bits;
  int useCount;
};

constexpr int ENTITY_STATE_FIELDS = 71;
constexpr int PLAYER_STATE_FIELDS = 77;
constexpr int GENTITYNUM_BITS = 10;

// The rows in wire order.
extern netField_t entityStateFields[ENTITY_STATE_FIELDS];
extern netField_t playerStateFields[PLAYER_STATE_FIELDS];

void MSG_WriteDelta(msg_t *msg, int oldV, int newV, int bits);
int MSG_ReadDelta(msg_t *msg, int oldV, int bits);
void MSG_WriteDeltaFloat(msg_t *msg, float oldV, float newV);
float MSG_ReadDeltaFloat(msg_t *msg, float oldV);
void MSG_WriteDeltaKey(msg_t *msg, int key, int oldV, int newV, int bits);
int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits);
void MSG_WriteDeltaKeyFloat(msg_t *msg, int key, float oldV, float newV);
float MSG_ReadDeltaKeyFloat(msg_t *msg, int key, float oldV);

void MSG_WriteDeltaUsercmd(msg_t *msg, const user_cmd_t *from, const user_cmd_t *to);
void MSG_ReadDeltaUsercmd(msg_t *msg, const user_cmd_t *from, user_cmd_t *to);
void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, const user_cmd_t *to);
void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, user_cmd_t *to);

// to null removes the entity; force writes an entry even when nothing
// changed. A null from counts as an all-zero state.
void MSG_WriteDeltaEntity(msg_t *msg, const entity_state_t *from, const entity_state_t *to, bool force);
// The same stream as MSG_WriteDeltaEntity (to not null), for a writer that
// codes the same entity from the same state for many messages, as the
// server does for its clients within a frame: the bits of each entry coded
// are kept, and an entry for a from and to equal byte for byte to a kept
// one (with the same force) is copied instead of coded again. Clearing
// forgets every kept entry; the store is bounded, and once it is full
// entries are coded as usual.
void MSG_ClearEntityDeltaCache();
void MSG_WriteDeltaEntityCached(msg_t *msg, const entity_state_t *from, const entity_state_t *to, bool force);
// Reads the entry of entity number, whose 10 bits the caller has read.
void MSG_ReadDeltaEntity(msg_t *msg, const entity_state_t *from, entity_state_t *to, int number);
// A null from counts as an all-zero state.
void MSG_WriteDeltaPlayerstate(msg_t *msg, const player_state_t *from, const player_state_t *to);
void MSG_ReadDeltaPlayerstate(msg_t *msg, const player_state_t *from, player_state_t *to);

// Statistics: the tables' rows ordered by change count ("fieldinfo"), and
// the "changeVectors" command.
void MSG_PrioritiseEntitystateFields();
void MSG_PrioritisePlayerStateFields();
void MSG_ReportChangeVectors_f();

// ---------------------------------------------------------------------------
// Network channel, connectionless packets and loopback (net/netchan.cpp)
// ---------------------------------------------------------------------------
constexpr unsigned FRAGMENT_FLAG = 0x80000000u;  // bit 31 of a sequence number

// A sequenced, fragmenting datagram channel to one peer.
struct net_channel_t {
  net_side_t side;
  int dropped;  // packets missing before the last one that passed the order check
  net_address_t peer;
  int qport;
  int lastReceivedSeq;
  int nextSendSeq;
  // The message being joined from fragments.
  int fragmentSeq;
  int fragmentLength;
  byte fragmentBuffer[MAX_MESSAGE_LENGTH];
  // The large message being sent in fragments.
  int sendingFragments;
  int nextFragmentStart;
  int pendingLength;
  byte pendingBuffer[MAX_MESSAGE_LENGTH];
};

void Netchan_Init(int port);
void Netchan_Setup(net_side_t side, net_channel_t *chan, net_address_t adr, int qport);
void Netchan_Transmit(net_channel_t *chan, int length, const byte *data);
void Netchan_TransmitNextFragment(net_channel_t *chan);
// True when the datagram completes a message; the message is then read on
// from just after the channel header.
bool Netchan_Process(net_channel_t *chan, msg_t *msg);

// The single exit of every datagram: simulated loss and delay on the server
// side, loopback, nothing for bots and bad addresses, else the socket.
void NET_SendPacket(net_side_t side, int length, const void *data, net_address_t to);
void NET_OutOfBandPrint(net_side_t side, net_address_t adr, const char *format, ...) Y_PRINTF(3, 4);
void NET_OutOfBandData(net_side_t side, net_address_t adr, const byte *data, int length);
void NET_SendLoopPacket(net_side_t side, int length, const void *data);
bool NET_GetLoopPacket(net_side_t side, net_address_t *net_from, msg_t *net_message);
