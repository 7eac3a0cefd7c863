// Downloads of the server's own pak files: in-band, in blocks of up to
// 2048 bytes riding in the client's ordinary messages with a window of 8
// unacknowledged blocks, or as a redirect to a web address.
#include <cstdlib>

#include "files/files.h"
#include "server/server_local.h"

namespace {

constexpr int RESEND_AFTER_MSEC = 1000;
constexpr int REDIRECT_FLAG_DISCONNECTED = 1;
constexpr int REDIRECT_FLAG_FALLBACK = 2;
constexpr int NOTICE_REDIRECT = 1;
constexpr int NOTICE_BEGINNING = 2;

int SV_DownloadClientNum(const client_slot_t *cl) { return SV_ClientNum(cl); }

// The refusal body: its head, then the text.
void SV_RefuseDownload(client_slot_t *cl, msg_t *msg, const char *text) {
  SV_BadDownload(cl, msg);
  MSG_WriteString(msg, text);
}

void SV_WriteBlock(client_slot_t *cl, msg_t *msg, int block) {
  const int slot = block % DOWNLOAD_WINDOW;
  const int length = cl->blockLengths[slot];
  MSG_WriteByte(msg, SERVER_OP_DOWNLOAD);
  MSG_WriteShort(msg, block);
  // The size rides with block 0, and with every block whose number reads
  // 0 on the wire, so that the body always parses the same way.
  if ((block & 0xFFFF) == 0) MSG_WriteLong(msg, cl->downloadLength);
  MSG_WriteShort(msg, length);
  if (length > 0) MSG_WriteData(msg, cl->blockBuffers[slot], length);
}

// Opens the file for the in-band transfer; false (with the refusal
// written) when it cannot be served.
bool SV_OpenInBand(client_slot_t *cl, msg_t *msg) {
  const int clientNum = SV_DownloadClientNum(cl);
  cl->redirectSent = 0;
  cl->downloadLength = FS_SV_FOpenFileRead(cl->downloadFile, &cl->downloadHandle);
  if (cl->downloadLength <= 0) {
    Com_Printf("clientDownload: %d : \"%s\" file not found on server\n", clientNum, cl->downloadFile);
    if (cl->downloadHandle) FS_FCloseFile(cl->downloadHandle);
    cl->downloadHandle = 0;
    SV_RefuseDownload(cl, msg,
                      va("File \"%s\" not found on server for autodownloading.\n", cl->downloadFile));
    return false;
  }
  cl->blockSent = cl->blockAcked = cl->blockRead = 0;
  cl->blockSentEnd = 0;
  cl->downloadBytesRead = 0;
  cl->endBlockQueued = 0;
  return true;
}

enum web_outcome_t { WEB_SENT, WEB_IN_BAND };

// The web part of a new transfer: a redirect (to the base or the fallback
// address) or a reason to go on in-band.
web_outcome_t SV_TryWebDownload(client_slot_t *cl, msg_t *msg) {
  if (!cl->webCapable) {
    if (SV_CheckFallbackURL(cl, msg)) return WEB_SENT;
    Com_Printf("Client '%s' is not configured for www download\n", cl->name);
    return WEB_IN_BAND;
  }
  if (cl->redirectFailed) {
    cl->redirectFailed = 0;
    if (SV_CheckFallbackURL(cl, msg)) return WEB_SENT;
    Com_Printf("Client '%s': falling back to regular downloading for failed file %s\n", cl->name, cl->downloadFile);
    return WEB_IN_BAND;
  }

  int handle = 0;
  const int size = FS_SV_FOpenFileRead(cl->downloadFile, &handle);
  if (handle) FS_FCloseFile(handle);
  if (size <= 0) {
    Com_Printf("ERROR: Client '%s': couldn't extract file size for %s\n", cl->name, cl->downloadFile);
    return WEB_IN_BAND;
  }
  Com_sprintf(cl->redirectUrl, sizeof(cl->redirectUrl), "%s/%s", sv_wwwBaseURL->text, cl->downloadFile);
  if (cl->downloadNotices & NOTICE_REDIRECT) {
    cl->downloadNotices &= ~NOTICE_REDIRECT;
    Com_Printf("Redirecting client '%s' to %s\n", cl->name, cl->redirectUrl);
  }
  cl->redirectSent = 1;
  MSG_WriteByte(msg, SERVER_OP_DOWNLOAD);
  MSG_WriteShort(msg, -1);
  MSG_WriteString(msg, cl->redirectUrl);
  MSG_WriteLong(msg, size);
  MSG_WriteLong(msg, sv_wwwDlDisconnected->integer ? REDIRECT_FLAG_DISCONNECTED : 0);
  return WEB_SENT;
}

// One of the base game's own archives. The names the comparison knows have
// no extension, while a requested file carries its ".pk3".
bool SV_IsOfficialPak(const char *file) {
  char name[MAX_GAME_PATH];
  Y_strncpyz(name, file, sizeof(name));
  const int length = (int)strlen(name);
  if (length > 4 && !Y_stricmp(name + length - 4, ".pk3")) name[length - 4] = 0;
  return FS_zkPak(name, BASEGAME) != 0;
}

// Starts a transfer on the first message after "download": the checks, the
// web redirect, or the opening of the file. False when this message carries
// no blocks.
bool SV_StartDownload(client_slot_t *cl, msg_t *msg) {
  const int clientNum = SV_DownloadClientNum(cl);
  if (cl->downloadNotices & NOTICE_BEGINNING) {
    cl->downloadNotices &= ~NOTICE_BEGINNING;
    Com_Printf("clientDownload: %d : beginning \"%s\"\n", clientNum, cl->downloadFile);
  }

  if (SV_IsOfficialPak(cl->downloadFile)) {
    Com_Printf("clientDownload: %d : \"%s\" cannot download zk pk3 files\n", clientNum, cl->downloadFile);
    SV_RefuseDownload(cl, msg, va("Cannot autodownload official pk3 file \"%s\"", cl->downloadFile));
    return false;
  }

  if (!sv_allowDownload->integer) {
    Com_Printf("clientDownload: %d : \"%s\" download disabled", clientNum, cl->downloadFile);
    if (sv_pure->integer) {
      SV_RefuseDownload(cl, msg,
                        va("Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou "
                           "will need to get this file elsewhere before you can connect to this pure server.\n",
                           cl->downloadFile));
    } else {
      SV_RefuseDownload(cl, msg,
                        va("Could not download \"%s\" because autodownloading is disabled on the server.\n\nSet "
                           "autodownload to No in your settings and you might be able to connect even if you "
                           "don't have the file.\n",
                           cl->downloadFile));
    }
    return false;
  }

  if (sv_wwwDownload->integer && SV_TryWebDownload(cl, msg) == WEB_SENT) return false;
  return SV_OpenInBand(cl, msg);
}

// Reads blocks until the window is full or the file is read, then queues
// the empty end block once.
void SV_FillWindow(client_slot_t *cl) {
  while (cl->blockRead - cl->blockAcked < DOWNLOAD_WINDOW && cl->downloadBytesRead < cl->downloadLength) {
    const int slot = cl->blockRead % DOWNLOAD_WINDOW;
    if (!cl->blockBuffers[slot]) cl->blockBuffers[slot] = static_cast<byte *>(Z_Malloc(DOWNLOAD_BLOCK_SIZE));
    int wanted = cl->downloadLength - cl->downloadBytesRead;
    if (wanted > DOWNLOAD_BLOCK_SIZE) wanted = DOWNLOAD_BLOCK_SIZE;
    const int got = FS_Read(cl->blockBuffers[slot], wanted, cl->downloadHandle);
    if (got <= 0) {
      // A read error ends the file here.
      cl->downloadBytesRead = cl->downloadLength;
      break;
    }
    cl->blockLengths[slot] = got;
    cl->downloadBytesRead += got;
    cl->blockRead++;
  }

  if (cl->downloadBytesRead >= cl->downloadLength && !cl->endBlockQueued &&
      cl->blockRead - cl->blockAcked < DOWNLOAD_WINDOW) {
    cl->blockLengths[cl->blockRead % DOWNLOAD_WINDOW] = 0;
    cl->endBlockQueued = 1;
    cl->blockRead++;
  }
}

// Blocks for one message from the client's rate (capped by sv_dl_maxRate)
// and snapshot interval.
int SV_BlocksPerMessage(client_slot_t *cl, bool opening) {
  long long rate = cl->rate;
  const bool limited = rate > sv_dl_maxRate->integer;
  if (limited) rate = sv_dl_maxRate->integer;
  if (opening) {
    if (limited) {
      Com_Printf("'%s' downloading at sv_dl_maxrate (%d)\n", cl->name, (int)rate);
    } else {
      Com_Printf("'%s' downloading at rate %d\n", cl->name, (int)rate);
    }
  }
  if (rate <= 0) return 1;
  const long long blocks = (rate * cl->snapshotInterval / 1000 + DOWNLOAD_BLOCK_SIZE) / DOWNLOAD_BLOCK_SIZE;
  if (blocks < 1) return 1;
  return blocks > DOWNLOAD_WINDOW ? DOWNLOAD_WINDOW : (int)blocks;
}

}  // namespace

void SV_CloseDownload(client_slot_t *cl) {
  if (cl->downloadHandle) FS_FCloseFile(cl->downloadHandle);
  cl->downloadHandle = 0;
  cl->downloadFile[0] = 0;
  for (byte *&buffer : cl->blockBuffers) {
    if (buffer) {
      Z_Free(buffer);
      buffer = nullptr;
    }
  }
}

void SV_BadDownload(client_slot_t *cl, msg_t *msg) {
  MSG_WriteByte(msg, SERVER_OP_DOWNLOAD);
  MSG_WriteShort(msg, 0);
  MSG_WriteLong(msg, -1);
  cl->downloadFile[0] = 0;
}

int SV_CheckFallbackURL(client_slot_t *, msg_t *msg) {
  if (!sv_wwwFallbackURL->text[0]) return 0;
  MSG_WriteByte(msg, SERVER_OP_DOWNLOAD);
  MSG_WriteShort(msg, -1);
  MSG_WriteString(msg, sv_wwwFallbackURL->text);
  MSG_WriteLong(msg, 0);
  MSG_WriteLong(msg, REDIRECT_FLAG_FALLBACK);
  return 1;
}

void SV_WriteDownloadToClient(client_slot_t *cl, msg_t *msg) {
  if (!cl->downloadFile[0] || cl->redirectAccepted) return;

  if (!FS_VerifyPak(cl->downloadFile)) {
    SV_DropClient(cl, "illegal download request");
    return;
  }

  bool opening = false;
  if (!cl->downloadHandle) {
    if (!SV_StartDownload(cl, msg)) return;
    opening = true;
  }

  SV_FillWindow(cl);
  const int blocks = SV_BlocksPerMessage(cl, opening);

  for (int i = 0; i < blocks && cl->blockAcked != cl->blockRead; i++) {
    if (cl->blockSent >= cl->blockRead) {
      // Everything read has gone out: after a second without an
      // acknowledgement, start again from the first unacknowledged block.
      if (svs.time - cl->lastBlockTime <= RESEND_AFTER_MSEC) break;
      cl->blockSent = cl->blockAcked;
    }
    SV_WriteBlock(cl, msg, cl->blockSent);
    Com_DPrintf("clientDownload: %d : writing block %d\n", SV_DownloadClientNum(cl), cl->blockSent);
    cl->blockSent++;
    if (cl->blockSent > cl->blockSentEnd) cl->blockSentEnd = cl->blockSent;
    cl->lastBlockTime = svs.time;
  }
}

void SV_BeginDownload_f(client_slot_t *cl) {
  char previous[MAX_GAME_PATH];
  Y_strncpyz(previous, cl->downloadFile, sizeof(previous));
  SV_CloseDownload(cl);

  char requested[MAX_GAME_PATH];
  Y_strncpyz(requested, Cmd_Argv(1), sizeof(requested));
  if (strcmp(requested, previous)) cl->downloadNotices = NOTICE_REDIRECT | NOTICE_BEGINNING;
  Y_strncpyz(cl->downloadFile, requested, sizeof(cl->downloadFile));
}

void SV_NextDownload_f(client_slot_t *cl) {
  // Only an open in-band transfer takes acknowledgements; a late one for a
  // transfer that has ended is ignored.
  if (!cl->downloadFile[0] || !cl->downloadHandle) return;

  const int block = atoi(Cmd_Argv(1));
  const int clientNum = SV_DownloadClientNum(cl);
  // The acknowledgement must name the next block due, and that block must
  // have been transmitted.
  if (block != cl->blockAcked || block >= cl->blockSentEnd) {
    SV_DropClient(cl, "broken download");
    return;
  }
  Com_DPrintf("clientDownload: %d : client acknowledge of block %d\n", clientNum, block);

  if (cl->blockLengths[block % DOWNLOAD_WINDOW] > 0) {
    cl->blockAcked++;
    cl->lastBlockTime = svs.time;
    return;
  }
  Com_Printf("clientDownload: %d : file \"%s\" completed\n", clientNum, cl->downloadFile);
  SV_CloseDownload(cl);
}

void SV_StopDownload_f(client_slot_t *cl) {
  if (cl->downloadFile[0]) {
    Com_DPrintf("clientDownload: %d : file \"%s\" aborted\n", SV_DownloadClientNum(cl), cl->downloadFile);
  }
  SV_CloseDownload(cl);
}

void SV_DoneDownload_f(client_slot_t *cl) {
  Com_DPrintf("clientDownload: %s Done\n", cl->name);
  SV_SendClientGameState(cl);
}

namespace {

void SV_WWWDownloadEnded(client_slot_t *cl) {
  SV_CloseDownload(cl);
  cl->redirectAccepted = 0;
}

void SV_WWWDownloadFailed(client_slot_t *cl) {
  SV_WWWDownloadEnded(cl);
  cl->redirectFailed = 1;
  SV_SendClientGameState(cl);
}

void SV_WWWUnexpected(client_slot_t *cl, const char *subcommand) {
  Com_Printf("SV_WWWDownload: unexpected wwwdl '%s' for client '%s'\n", subcommand, cl->name);
  SV_DropClient(cl, va("SV_WWWDownload: unexpected wwwdl %s", subcommand));
}

}  // namespace

void SV_WWWDownload_f(client_slot_t *cl) {
  char subcommand[MAX_STRING_CHARS];
  Y_strncpyz(subcommand, Cmd_Argv(1), sizeof(subcommand));

  if (!cl->redirectSent) {
    SV_WWWUnexpected(cl, subcommand);
    return;
  }
  if (!Y_stricmp(subcommand, "ack")) {
    if (cl->redirectAccepted) Com_Printf("WARNING: dupe wwwdl ack from client '%s'\n", cl->name);
    cl->redirectAccepted = 1;
    return;
  }
  if (!Y_stricmp(subcommand, "bbl8r")) {
    SV_DropClient(cl, "acking disconnected download mode");
    return;
  }
  if (!cl->redirectAccepted) {
    SV_WWWUnexpected(cl, subcommand);
    return;
  }
  if (!Y_stricmp(subcommand, "done")) {
    SV_WWWDownloadEnded(cl);
    return;
  }
  if (!Y_stricmp(subcommand, "fail")) {
    SV_WWWDownloadFailed(cl);
    return;
  }
  if (!Y_stricmp(subcommand, "chkfail")) {
    Com_Printf("WARNING: client '%s' reports that the redirect download for '%s' had wrong checksum.\n", cl->name,
               cl->downloadFile);
    Com_Printf("         you should check your download redirect configuration.\n");
    SV_WWWDownloadFailed(cl);
    return;
  }
  Com_Printf("SV_WWWDownload: unknown wwwdl subcommand '%s' for client '%s'\n", subcommand, cl->name);
  SV_DropClient(cl, va("SV_WWWDownload: unknown wwwdl subcommand '%s'", subcommand));
}
