// The self-update: an "update" notice from the tracker's address makes the
// server fetch a new program file over HTTP into a temporary file in the
// fs_basepath folder, check it, and install it there under the running
// program's own file name, keeping the old file under a rescue name until
// the new one is in place.
//
// The notice comes over UDP, which anyone can forge, and the file over
// plain HTTP, so neither the sender check nor the host proves anything:
// the file is installed only when a detached Ed25519 signature (fetched
// from the same address with ".sig" added) verifies against the public key
// the operator set in sv_updateKey. Without a key nothing is installed.
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "net/net.h"
#include "server/server.h"
#include "services/services.h"
#include "services/services_local.h"

namespace {

cvar_record_t *sv_trackerHostCvar;
cvar_record_t *sv_updateHost;
cvar_record_t *sv_updateKey;

constexpr const char *UPDATE_FILE_NAME = "ov300";
constexpr int RESCUE_NAMES = 5;
// A stalled or slow host may hold the frame only this long.
constexpr long CONNECT_TIMEOUT_SECONDS = 5;
constexpr long LOW_SPEED_BYTES = 1024;
constexpr long LOW_SPEED_SECONDS = 5;
constexpr long TOTAL_TIMEOUT_SECONDS = 60;

// Where the write callback puts the body: a file, or a small memory block.
struct update_sink_t {
  FILE *file;
  unsigned char *memory;
  size_t memorySize;
  int64_t received;
  int64_t limit;
};

// Runs one transfer of url into the sink and reports how it ended.
void DL_Fetch(CURL *curl, const char *url, update_sink_t *sink, update_transfer_t *result);

// Paths of the update; one that does not fit is refused rather than cut,
// since a cut name would be another file.
constexpr int UPDATE_PATH = 1100;

bool DL_Path(char (&out)[UPDATE_PATH], const char *format, ...) Y_PRINTF(2, 3);
bool DL_Path(char (&out)[UPDATE_PATH], const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(out, sizeof(out), format, args);
  va_end(args);
  if (length < 0 || length >= static_cast<int>(sizeof(out))) {
    Com_Printf("[UPDATE] Path too long: not updating\n");
    return false;
  }
  return true;
}

bool DL_ReadBack(const char *path, int64_t size, unsigned char **data) {
  *data = nullptr;
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char *buffer = static_cast<unsigned char *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
  bool ok = buffer != nullptr;
  int64_t done = 0;
  while (ok && done < size) {
    const ssize_t n = read(fd, buffer + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += n;
  }
  // The file must end where the transfer did.
  unsigned char extra;
  if (ok && read(fd, &extra, 1) != 0) ok = false;
  close(fd);
  if (!ok) {
    free(buffer);
    return false;
  }
  *data = buffer;
  return true;
}

void DL_SyncFolder(const char *folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

// ===========================================================================
// Checks
// ===========================================================================
bool SV_UpdateParseKey(const char *hex, unsigned char key[UPDATE_KEY_BYTES]) {
  if (strlen(hex) != 2 * UPDATE_KEY_BYTES) return false;
  for (int i = 0; i < UPDATE_KEY_BYTES; i++) {
    int byte = 0;
    for (int j = 0; j < 2; j++) {
      const char c = hex[2 * i + j];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      byte = byte * 16 + digit;
    }
    key[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

bool SV_UpdateIsI386Elf(const unsigned char *data, size_t size) {
  if (size < 52) return false;  // a 32-bit ELF header
  if (memcmp(data, "\x7f" "ELF", 4)) return false;
  if (data[4] != 1 || data[5] != 1) return false;  // 32-bit class, little-endian
  const int type = data[16] | data[17] << 8;
  const int machine = data[18] | data[19] << 8;
  return (type == 2 || type == 3) && machine == 3;  // executable or PIE, 386
}

const char *SV_UpdateCheckTransfer(const update_transfer_t &t) {
  if (t.curlCode != CURLE_OK) return curl_easy_strerror(static_cast<CURLcode>(t.curlCode));
  if (t.httpStatus != 200) return "the host did not answer 200 OK";
  if (t.contentLength < 0) return "the answer has no Content-Length";
  if (t.received != t.contentLength) return "the body does not match its Content-Length";
  if (t.received > t.limit) return "the file is too large";
  return nullptr;
}

// ===========================================================================
// Transfer
// ===========================================================================
size_t DL_cb_FWriteFile(const void *data, size_t size, size_t count, void *target) {
  update_sink_t *sink = static_cast<update_sink_t *>(target);
  const int64_t bytes = static_cast<int64_t>(size) * static_cast<int64_t>(count);
  // More than the bound ends the transfer (a short count is an error to
  // libcurl), whatever the host announced.
  if (sink->received + bytes > sink->limit) return 0;
  if (sink->file) {
    const size_t written = fwrite(data, size, count, sink->file);
    sink->received += static_cast<int64_t>(written * size);
    return written;
  }
  memcpy(sink->memory + sink->received, data, static_cast<size_t>(bytes));
  sink->received += bytes;
  return count;
}

namespace {

void DL_Fetch(CURL *curl, const char *url, update_sink_t *sink, update_transfer_t *result) {
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DL_cb_FWriteFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink->limit));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_SECONDS);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, TOTAL_TIMEOUT_SECONDS);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  result->curlCode = curl_easy_perform(curl);
  result->httpStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result->httpStatus);
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  result->contentLength = length;
  result->received = sink->received;
  result->limit = sink->limit;
}

// Downloads url into the temporary file, checks it, and installs it under
// target. Every failure before the rescue rename leaves the program file as
// it was, and the temporary file is removed again.
void DL_Install(CURL *curl, const char *folder, const char *target, const char *temporary, const char *url,
                const unsigned char *key) {
  char rescue[RESCUE_NAMES][UPDATE_PATH];
  for (int n = 0; n < RESCUE_NAMES; n++) {
    if (!DL_Path(rescue[n], "%s%s%s-%d", target, ".old", "", n)) return;
  }

  // Leftovers of an earlier update. A rescue copy is the only copy of the
  // program while the program file itself is missing: it is kept then.
  remove(temporary);
  struct stat st;
  if (lstat(target, &st) == 0) {
    for (int n = 0; n < RESCUE_NAMES; n++) remove(rescue[n]);
  }

  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Com_Printf("[UPDATE] Cannot create %s: %s\n", temporary, strerror(errno));
    return;
  }
  FILE *file = fdopen(fd, "wb");
  if (!file) {
    Com_Printf("[UPDATE] Cannot create %s: %s\n", temporary, strerror(errno));
    close(fd);
    remove(temporary);
    return;
  }

  update_sink_t sink = {file, nullptr, 0, 0, UPDATE_MAX_FILE_SIZE};
  update_transfer_t transfer;
  DL_Fetch(curl, url, &sink, &transfer);
  const char *problem = SV_UpdateCheckTransfer(transfer);

  // Every step of writing the file out is checked; the mode is set while the
  // file still has its temporary name.
  bool written = fflush(file) == 0;
  written = written && fsync(fileno(file)) == 0;
  written = written && fchmod(fileno(file), 0744) == 0;
  const int savedErrno = errno;
  written = fclose(file) == 0 && written;
  if (!problem && !written) {
    Com_Printf("[UPDATE] Cannot write %s: %s\n", temporary, strerror(savedErrno));
    remove(temporary);
    return;
  }
  if (problem) {
    Com_Printf("[UPDATE] Download of %s failed: %s\n", url, problem);
    remove(temporary);
    return;
  }

  char signatureUrl[MAX_STRING_CHARS];
  Com_sprintf(signatureUrl, sizeof(signatureUrl), "%s.sig", url);
  unsigned char signature[UPDATE_SIGNATURE_BYTES];
  update_sink_t sigSink = {nullptr, signature, sizeof(signature), 0, UPDATE_SIGNATURE_BYTES};
  update_transfer_t sigTransfer;
  DL_Fetch(curl, signatureUrl, &sigSink, &sigTransfer);
  problem = SV_UpdateCheckTransfer(sigTransfer);
  if (!problem && sigTransfer.received != UPDATE_SIGNATURE_BYTES) problem = "the signature is not 64 bytes";
  if (problem) {
    Com_Printf("[UPDATE] Download of %s failed: %s\n", signatureUrl, problem);
    remove(temporary);
    return;
  }

  // What is checked is what lies on disk, the file that will be installed.
  unsigned char *data;
  if (!DL_ReadBack(temporary, transfer.received, &data)) {
    Com_Printf("[UPDATE] Cannot read back %s\n", temporary);
    remove(temporary);
    return;
  }
  const size_t size = static_cast<size_t>(transfer.received);
  problem = nullptr;
  if (!SV_UpdateIsI386Elf(data, size)) {
    problem = "the file is not an i386 ELF executable";
  } else if (crypto_sign_verify_detached(signature, data, size, key) != 0) {
    problem = "the signature does not verify with sv_updateKey";
  }
  free(data);
  if (problem) {
    Com_Printf("[UPDATE] Not installing the update: %s\n", problem);
    remove(temporary);
    return;
  }

  int n;
  for (n = 0; n < RESCUE_NAMES; n++) {
    if (rename(target, rescue[n]) == 0) break;
    Com_Printf(
        "[UPDATE] We failed at renaming current to old, try removing any *.old and *.tmp and try to update "
        "again!\n");
  }
  if (n == RESCUE_NAMES) {
    remove(temporary);
    return;
  }

  if (rename(temporary, target) != 0) {
    Com_Printf("[UPDATE] Updating failed... reverting to old version!\n");
    if (rename(rescue[n], target) != 0) {
      Com_Printf("[UPDATE] Could not move %s back to %s: %s\n", rescue[n], target, strerror(errno));
    }
    remove(temporary);
    DL_SyncFolder(folder);
    return;
  }
  DL_SyncFolder(folder);

  Com_Printf("[UPDATE] Update succeeded, removing rescue binary!\n");
  if (chmod(target, 0744) != 0) Com_Printf("[UPDATE] Cannot set the mode of %s: %s\n", target, strerror(errno));
  if (remove(rescue[n]) != 0) Com_DPrintf("[UPDATE] Something went wrong while trying to remove the rescue file!\n");
}

}  // namespace

void SV_UpdateInit() {
  sv_trackerHostCvar = Cvar_Get("sv_trackerHost", "", CVF_ARCHIVE | CVF_INIT);
  sv_updateHost = Cvar_Get("sv_updateHost", "", CVF_ARCHIVE | CVF_INIT);
  sv_updateKey = Cvar_Get("sv_updateKey", "", CVF_ARCHIVE | CVF_INIT);
}

void DL_KRDownload(const char *target, const char *url) {
  // Names used in later steps are kept here, not in va's rotating area.
  char folder[UPDATE_PATH];
  char targetPath[UPDATE_PATH];
  char temporary[UPDATE_PATH];
  if (!DL_Path(folder, "%s%s", Cvar_VariableString("fs_basepath"), "/") ||
      !DL_Path(targetPath, "%s%s", folder, target) || !DL_Path(temporary, "%s%s%s", folder, target, ".tmp")) {
    return;
  }
  Com_DPrintf("[UPDATE] Savepath set as %s, saving temp at %s\n", folder, temporary);
  Com_DPrintf("[UPDATE] Updating from %s, target is %s\n", url, target);

  unsigned char key[UPDATE_KEY_BYTES];
  if (!sv_updateKey->text[0]) {
    Com_Printf("[UPDATE] sv_updateKey is not set: updates are never installed\n");
    return;
  }
  if (!SV_UpdateParseKey(sv_updateKey->text, key)) {
    Com_Printf("[UPDATE] sv_updateKey is not 64 hex digits: updates are never installed\n");
    return;
  }
  if (!sv_updateHost->text[0]) {
    Com_Printf("[UPDATE] sv_updateHost is not set: nowhere to update from\n");
    return;
  }
  if (sodium_init() < 0) {
    Com_Printf("[UPDATE] The signature library failed to start\n");
    return;
  }

  CURL *curl = curl_easy_init();
  if (!curl) return;
  DL_Install(curl, folder, targetPath, temporary, url, key);
  curl_easy_cleanup(curl);
}

void SV_Update(net_address_t from, const char *line) {
  SV_UpdateInit();
  char text[MAX_STRING_CHARS];
  KR_EndpointText(sv_trackerHostCvar->text, TRACKER_EVENT_PORT, text, sizeof(text));
  net_address_t tracker;
  memset(&tracker, 0, sizeof(tracker));
  const bool resolved = text[0] && NET_StringToAdr(text, &tracker);
  if (!resolved) memset(&tracker, 0, sizeof(tracker));
  Com_Printf("[UPDATE] %s resolved to %i.%i.%i.%i:%i\n", text, tracker.ip[0], tracker.ip[1], tracker.ip[2],
             tracker.ip[3], static_cast<unsigned short>(BigShort(static_cast<short>(tracker.port))));
  if (!resolved || tracker.type != ADDRESS_IP || from.type != ADDRESS_IP || memcmp(from.ip, tracker.ip, 4)) {
    Com_Printf("[UPDATE] Got an OOB update message, but not from thrusted source!\n");
    return;
  }

  char program[512];
  const char *slash = strrchr(exepath, '/');
  Y_strncpyz(program, slash ? slash + 1 : exepath, sizeof(program));

  Com_Printf("[UPDATE] There is an update available for the server!\n");
  Com_Printf("[UPDATE] Message was: %s\n", line);
  if (Cvar_VariableIntegerValue("sv_autoUpdate") != 1) {
    Com_Printf("[UPDATE] Auto update is disabled, not going to auto-update the server!\n");
    return;
  }
  Com_Printf("[UPDATE] Auto update is enabled, going to auto-update the server!\n");
  if (!program[0]) {
    Com_Printf("[UPDATE] The program's own path is unknown: not updating\n");
    return;
  }
  char url[MAX_STRING_CHARS];
  Com_sprintf(url, sizeof(url), "http://%s/ov/server/%s", sv_updateHost->text, UPDATE_FILE_NAME);
  DL_KRDownload(program, url);
}
