// Reader of pk3 (zip) archives: finds the end record, walks the central
// directory, selects entries by walking or by a remembered central-directory
// position, and delivers entries that are stored (method 0) or deflated
// (method 8). Inflation is zlib's raw inflate with its memory in the main zone.
//
// The file system relies on four properties of this reader:
// - an open archive state can be duplicated onto a second OS file
//   (unzReOpen), so that several handles read one archive independently;
// - an entry's central-directory position can be read and set directly
//   (unzGetCurrentFileInfoPosition / unzSetCurrentFileInfoPosition), so the
//   name index selects entries without any search;
// - the CRC-32 of the delivered data is never computed or compared;
// - opening an archive selects no entry: call unzGoToFirstFile first.
//
// All operations return a result code and leave the state usable.
#pragma once

#include <cstdint>
#include <cstdio>

// Result codes. Reads also pass zlib's own negative codes through.
constexpr int ZIP_OK = 0;
constexpr int ZIP_ERRNO = -1;            // an OS read or seek failed
constexpr int ZIP_END_OF_LIST = -100;    // no further entry
constexpr int ZIP_PARAM_ERROR = -102;    // no state, or no open entry where one is needed
constexpr int ZIP_BAD_ZIP_FILE = -103;   // a record does not match the format
constexpr int ZIP_INTERNAL_ERROR = -104; // memory for an open entry not obtained

// Sizes of the fixed parts of the three records.
constexpr int ZIP_END_RECORD_SIZE = 22;
constexpr int ZIP_CENTRAL_RECORD_SIZE = 46;
constexpr int ZIP_LOCAL_HEADER_SIZE = 30;

// Bytes handed to the decompressor per read of the OS file.
constexpr int ZIP_INPUT_BUFFER_SIZE = 65536;

// Names given to unzLocateFile must be shorter than this.
constexpr int ZIP_MAX_NAME = 256;

// Global facts about an open archive.
struct zip_global_info_t {
  uint32_t entryCount;   // entries in the central directory
  uint32_t commentSize;  // length of the archive comment
};

// The DOS date and time of an entry, split up.
struct zip_date_t {
  uint32_t second;  // 0-59 (two-second steps)
  uint32_t minute;  // 0-59
  uint32_t hour;    // 0-23
  uint32_t day;     // 1-31
  uint32_t month;   // counted from 0
  uint32_t year;    // e.g. 2024
};

// One entry's central-directory fields.
struct zip_entry_info_t {
  uint32_t versionMadeBy;
  uint32_t versionNeeded;
  uint32_t flags;
  uint32_t method;
  uint32_t dosDate;  // time in the low 16 bits, date in the high 16 bits
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t nameLength;
  uint32_t extraLength;
  uint32_t commentLength;
  uint32_t diskNumStart;
  uint32_t internalAttributes;
  uint32_t externalAttributes;
  zip_date_t date;
};

// Read state of the entry opened for reading (private to the reader).
struct zip_read_state_t;

// One open archive. One main-zone block; unzReOpen copies it whole.
struct zip_state_t {
  FILE *file;               // the archive's OS file, open for reading
  uint32_t entryCount;      // from the end record
  uint32_t commentSize;     // length of the archive comment
  uint32_t bytesBefore;     // bytes in the OS file before the archive data
  uint32_t entryIndex;      // index of the current entry, kept by walking
  uint32_t entryPos;        // current entry's central record, relative to the archive data
  int entryOk;              // 1 when the current central record was read without error
  uint32_t endRecordPos;    // OS-file position of the end record
  uint32_t centralSize;     // from the end record
  uint32_t centralOffset;   // from the end record
  zip_entry_info_t entryInfo;  // the current entry's central fields
  uint32_t entryLocalOffset;   // the current entry's local-header offset
  zip_read_state_t *openEntry; // the entry open for reading, or none
};

// Opening and closing archives.
zip_state_t *unzOpen(const char *osPath);
// Opens osPath again and gives a copy of state that reads through the new OS
// file, with no entry open. The copy keeps the state's current entry, so
// unzOpenCurrentFile can follow directly; selecting another entry on it with
// unzSetCurrentFileInfoPosition is equivalent to copying the archive's state
// after selecting that entry there. None when the OS open fails.
zip_state_t *unzReOpen(const char *osPath, const zip_state_t *state);
int unzClose(zip_state_t *state);

// Whole-archive information.
int unzGetGlobalInfo(const zip_state_t *state, zip_global_info_t *info);
int unzGetGlobalComment(zip_state_t *state, char *buffer, uint32_t size);

// Walking the central directory.
int unzGoToFirstFile(zip_state_t *state);
int unzGoToNextFile(zip_state_t *state);
// Fills whatever is asked for (each pointer may be none) from the current
// entry's central record, read again from the file. A name shorter than
// nameSize is terminated, a longer one cut to nameSize bytes without a
// terminator; the same for the comment. The extra field is copied up to
// extraSize bytes.
int unzGetCurrentFileInfo(zip_state_t *state, zip_entry_info_t *info, char *name, uint32_t nameSize,
                          void *extra, uint32_t extraSize, char *comment, uint32_t commentSize);
int unzGetCurrentFileInfoPosition(const zip_state_t *state, uint32_t *pos);
int unzSetCurrentFileInfoPosition(zip_state_t *state, uint32_t pos);

// Name lookup by walking. caseSensitivity 0 or 1 compares exactly; any other
// value ignores ASCII case.
int unzStringFileNameCompare(const char *a, const char *b, int caseSensitivity);
int unzLocateFile(zip_state_t *state, const char *name, int caseSensitivity);

// Reading the current entry.
int unzOpenCurrentFile(zip_state_t *state);
// Gives the bytes delivered (at most len and at most what is left of the
// entry) or a negative code.
int unzReadCurrentFile(zip_state_t *state, void *buffer, int len);
int unztell(const zip_state_t *state);  // bytes delivered since the entry was opened
int unzeof(const zip_state_t *state);   // 1 when nothing is left to deliver
// With no buffer: local extra-field bytes not yet read; else reads at most
// len of them and gives the count.
int unzGetLocalExtrafield(zip_state_t *state, void *buffer, uint32_t len);
int unzCloseCurrentFile(zip_state_t *state);
