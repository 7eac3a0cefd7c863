// The authorization client: the service's address, and its
// "clientAuthotize" replies (the connect notice itself is sent by the
// server's connect handler). Replies act only while bit 0 of
// sv_authServer is set, which the connectionless dispatch checks.
#include <cstring>

#include "core/core.h"
#include "net/net.h"
#include "server/server.h"
#include "services/services.h"
#include "services/services_local.h"

namespace {
cvar_record_t *sv_authHost;
}

bool SV_AuthClientNumber(const char *text, int *number) {
  const char *end;
  if (KR_ReadInt(text, false, number, &end)) return true;
  // No number at the start: the text reads as 0, unless it holds only too
  // many digits after a sign.
  const char *s = text;
  if (*s == '-' || *s == '+') s++;
  if (*s >= '0' && *s <= '9') return false;
  *number = 0;
  return true;
}

bool SV_AuthIsPrintText(const char *text) {
  if (strncmp(text, "print", 5)) return false;
  const unsigned char next = static_cast<unsigned char>(text[5]);
  return next == 0 || next <= ' ';
}

void SV_AuthInit() {
  sv_authHost = Cvar_Get("sv_authHost", "", CVF_ARCHIVE | CVF_INIT);
  net_address_t *address = SV_AuthServerAddress();
  memset(address, 0, sizeof(*address));
  address->type = ADDRESS_BAD;
  char text[MAX_STRING_CHARS];
  KR_EndpointText(sv_authHost->text, AUTH_SERVICE_PORT, text, sizeof(text));
  if (!text[0] || !NET_StringToAdr(text, address)) address->type = ADDRESS_BAD;
}

void SV_ClientAuthorize(net_address_t from, const char *verb, const char *clientText) {
  if (!KR_TrustedSender(from, *SV_AuthServerAddress())) {
    Com_Printf("SV_ClientAuthorize: not from authorize server\n");
    return;
  }
  // The dispatch's tokenization is still current: the relayed text is its
  // fifth word. Kept before a drop can tokenize anything else.
  char message[MAX_STRING_CHARS];
  Y_strncpyz(message, Cmd_Argv(4), sizeof(message));

  int number;
  if (!SV_AuthClientNumber(clientText, &number)) return;

  if (!Y_stricmp(verb, "accept")) {
    Com_DPrintf("[AUTH_SERVER] Clientnum: %d is clean\n", number);
    return;
  }

  const bool noallow = !Y_stricmp(verb, "noallow");
  const bool sendmsg = !Y_stricmp(verb, "sendmsg");
  if (!noallow && !sendmsg) return;
  if (number < 0 || number >= SV_SlotCount()) return;

  if (noallow) {
    // A zombie still gets the ban text; its drop then does nothing.
    if (SV_SlotState(number) < CS_ZOMBIE) return;
    Com_DPrintf("[AUTH_SERVER] Clientnum: %d is globally banned\n", number);
    NET_OutOfBandPrint(NET_SIDE_SERVER, SV_SlotPeer(number), "%s",
                       "print\r\n[err_dialog]You are globally banned banned from the OV servers!");
    SV_SlotDrop(number, "is globally banned.");
    return;
  }

  // Only a print command is relayed: any other connectionless text would
  // drive the client's own connection handling.
  if (SV_SlotState(number) < CS_CONNECTED || !SV_AuthIsPrintText(message)) return;
  NET_OutOfBandPrint(NET_SIDE_SERVER, SV_SlotPeer(number), "%s", message);
  Com_DPrintf("[AUTH_SERVER] Sending message to Client %s\n", SV_SlotName(number));
}
