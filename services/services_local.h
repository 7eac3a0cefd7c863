// Private declarations of the tracker, authorization and self-update
// clients: their fixed ports, the tests' seams (clock and datagram sender),
// and the readers of the services' texts, kept apart so that they can be
// exercised on their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/net.h"

constexpr int TRACKER_EVENT_PORT = 4444;
constexpr int TRACKER_COMMAND_PORT = 4445;
constexpr int AUTH_SERVICE_PORT = 27952;

// The longest text NET_OutOfBandPrint sends after its four marker bytes.
constexpr int KR_PACKET_TEXT = 32764;

// Wall-clock seconds of the tracker tick; tests replace it.
extern int (*KR_Clock)();
// Sends one connectionless text; tests replace it to record what is sent.
extern void (*KR_Transmit)(net_address_t to, const char *text);

// The tracker's endpoints as KR_Init resolved them.
extern net_address_t kr_eventAddress;
extern net_address_t kr_commandAddress;

// True when a reply from `from` may act for the service at `service`: both
// are IPv4 addresses with the same four bytes (the port is not compared).
// A service address that did not resolve trusts nobody.
bool KR_TrustedSender(net_address_t from, net_address_t service);

// "host:port" for a service host cvar; empty when the host is not set.
void KR_EndpointText(const char *host, int port, char *out, int size);

// Reads an optionally signed decimal number at the start of text (after
// leading blanks when skipBlanks). Returns false when no digit follows or
// the value does not fit an int; *end is set past the number.
bool KR_ReadInt(const char *text, bool skipBlanks, int *value, const char **end);

// The "krc %d %d %d" prefix of a tracker reply: true only when all three
// numbers were read.
bool KR_ParseReplyNumbers(const char *line, int *slot, int *toAll, int *kind);

// The message part of a tracker reply: everything from the second
// character after the first backslash, TABs turned into line breaks, at
// most size - 1 characters. False when the line is empty or holds no
// backslash; a backslash that ends the line gives an empty message.
bool KR_ReplyMessage(const char *line, char *out, int size);

// The authorization reply's client number: a leading decimal number, 0 when
// the text does not start with one. False when the number does not fit an
// int.
bool SV_AuthClientNumber(const char *text, int *number);

// Whether a text an authorization reply asks to relay is a print command
// for the client ("print" as its whole first word).
bool SV_AuthIsPrintText(const char *text);

// ---------------------------------------------------------------------------
// Self-update checks
// ---------------------------------------------------------------------------
// Upper bound of a downloaded program file.
constexpr int64_t UPDATE_MAX_FILE_SIZE = 64ll * 1024 * 1024;
constexpr int UPDATE_KEY_BYTES = 32;        // Ed25519 public key
constexpr int UPDATE_SIGNATURE_BYTES = 64;  // detached Ed25519 signature

// Parses the 64 hex digits of sv_updateKey. False on any other text.
bool SV_UpdateParseKey(const char *hex, unsigned char key[UPDATE_KEY_BYTES]);

// True when the bytes start an i386 ELF executable: the magic, the 32-bit
// class, little-endian data, an executable or position-independent type
// and machine 386.
bool SV_UpdateIsI386Elf(const unsigned char *data, size_t size);

// What one transfer ended with, as the checks before installing see it.
struct update_transfer_t {
  int curlCode;           // CURLE_OK when the transfer completed
  long httpStatus;        // response code
  int64_t contentLength;  // -1 when the response carried none
  int64_t received;       // bytes the write callback took
  int64_t limit;          // bound on the body
};
// Null when the transfer may be installed, else the reason for refusing it.
const char *SV_UpdateCheckTransfer(const update_transfer_t &t);

// Back to the tracker's state at process start (for tests).
void KR_ResetState();

// Registers the self-update's cvars (sv_trackerHost, sv_updateHost,
// sv_updateKey).
void SV_UpdateInit();
// Downloads url, checks it and installs it as target in fs_basepath.
void DL_KRDownload(const char *target, const char *url);
// The write callback of the update's transfers; target is the sink.
size_t DL_cb_FWriteFile(const void *data, size_t size, size_t count, void *target);
