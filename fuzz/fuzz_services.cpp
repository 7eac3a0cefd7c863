// The readers of the outside services' texts: the first input byte chooses
// the reader, the rest is its text (or, for the program-file check, its
// bytes): a number as the tracker's replies start, the "krc" numbers and the
// message part of a tracker reply, the authorization reply's client number
// and relayed text, the update's key and program-file checks, and the
// checks of a transfer's figures.
#include "fuzz_env.h"
#include "services/services_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return -1;
  const int reader = data[0] % 8;
  const uint8_t *rest = data + 1;
  const size_t length = size - 1;
  // The texts arrive terminated, as the datagram readers hand them on.
  char *text = static_cast<char *>(malloc(length + 1));
  memcpy(text, rest, length);
  text[length] = 0;
  switch (reader) {
    case 0: {
      int value = 0;
      const char *end = nullptr;
      if (KR_ReadInt(text, length & 1, &value, &end) && (end < text || end > text + length)) abort();
      break;
    }
    case 1: {
      int slot, toAll, kind;
      KR_ParseReplyNumbers(text, &slot, &toAll, &kind);
      break;
    }
    case 2: {
      char out[MAX_STRING_CHARS];
      const int sizes[] = {1, 2, 16, (int)sizeof(out)};
      KR_ReplyMessage(text, out, sizes[length % 4]);
      break;
    }
    case 3: {
      int number;
      SV_AuthClientNumber(text, &number);
      break;
    }
    case 4:
      SV_AuthIsPrintText(text);
      break;
    case 5: {
      unsigned char key[UPDATE_KEY_BYTES];
      SV_UpdateParseKey(text, key);
      break;
    }
    case 6: {
      // Exactly the bytes, so a read past them is seen.
      unsigned char *bytes = static_cast<unsigned char *>(malloc(length ? length : 1));
      memcpy(bytes, rest, length);
      SV_UpdateIsI386Elf(bytes, length);
      free(bytes);
      break;
    }
    default: {
      update_transfer_t t;
      uint8_t fields[sizeof(t)] = {};
      memcpy(fields, rest, length < sizeof(fields) ? length : sizeof(fields));
      memcpy(&t.curlCode, fields, 4);
      memcpy(&t.httpStatus, fields + 4, 4);
      memcpy(&t.contentLength, fields + 8, 8);
      memcpy(&t.received, fields + 16, 8);
      t.limit = UPDATE_MAX_FILE_SIZE;
      SV_UpdateCheckTransfer(t);
      break;
    }
  }
  free(text);
  return 0;
}
