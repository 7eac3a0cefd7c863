// Makes Ed25519 key pairs and detached signatures for the self-update's
// tests (and for an operator who publishes updates):
//   signtool keygen SECRETFILE           writes the 64-byte secret key,
//                                        prints the public key as hex
//   signtool sign SECRETFILE FILE SIG    writes FILE's 64-byte signature
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool ReadFile(const char *path, std::vector<unsigned char> *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out->insert(out->end(), buffer, buffer + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFile(const char *path, const unsigned char *data, size_t size) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  ok = fclose(f) == 0 && ok;
  return ok;
}

int Usage() {
  fprintf(stderr, "usage: signtool keygen SECRETFILE | signtool sign SECRETFILE FILE SIGFILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (sodium_init() < 0) {
    fprintf(stderr, "signtool: libsodium failed to start\n");
    return 1;
  }
  if (argc == 3 && !strcmp(argv[1], "keygen")) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    if (!WriteFile(argv[2], sk, sizeof(sk))) {
      fprintf(stderr, "signtool: cannot write %s\n", argv[2]);
      return 1;
    }
    for (unsigned char b : pk) printf("%02x", b);
    printf("\n");
    return 0;
  }
  if (argc == 5 && !strcmp(argv[1], "sign")) {
    std::vector<unsigned char> sk, message;
    if (!ReadFile(argv[2], &sk) || sk.size() != crypto_sign_SECRETKEYBYTES) {
      fprintf(stderr, "signtool: %s is not a secret key\n", argv[2]);
      return 1;
    }
    if (!ReadFile(argv[3], &message)) {
      fprintf(stderr, "signtool: cannot read %s\n", argv[3]);
      return 1;
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk.data());
    if (!WriteFile(argv[4], sig, sizeof(sig))) {
      fprintf(stderr, "signtool: cannot write %s\n", argv[4]);
      return 1;
    }
    return 0;
  }
  return Usage();
}
