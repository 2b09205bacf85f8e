/* A server-side program over libtalvex_peer: one operation on standard input and output.
 *
 *   peer_example DEPLOYMENT SEAL_KEY OPEN_KEY open-aes|open-text|open-rsa
 *   peer_example DEPLOYMENT SEAL_KEY OPEN_KEY seal-aes|seal-text 1|2
 *   peer_example DEPLOYMENT SEAL_KEY OPEN_KEY seal-rsa
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <talvex_peer.h>

/* Reads the whole of standard input, runs one operation on it through a handle and writes the
   result to standard output. The handle is made first, so a bad deployment or key is reported
   before input is read. The output buffer is sized from the operation and the input length, which
   lets a single call suffice. The exit code is 2 for usage, 3 when no handle could be made, 4 for
   a failed operation and 0 for success. */
static unsigned char* read_all(size_t* len) {
  size_t cap = 1 << 16, n = 0, got;
  unsigned char* buf = malloc(cap);
  while (buf && (got = fread(buf + n, 1, cap - n, stdin)) > 0) {
    n += got;
    /* Growing as soon as the buffer is full keeps fread from being asked for 0 bytes, whose result
       of 0 would look like the end of input. The first growth is from 65536 to 131072 bytes. */
    if (n == cap) {
      unsigned char* bigger = realloc(buf, cap *= 2);
      /* A failed realloc leaves the old block allocated, so it is freed here; the null buf then
         ends the loop and reaches the caller. */
      if (!bigger) free(buf);
      buf = bigger;
    }
  }
  *len = n;
  return buf;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s DEPLOYMENT SEAL_KEY OPEN_KEY OPERATION [VERSION]\n", argv[0]);
    return 2;
  }
  talvex_peer_config config = {0};
  config.deployment_file = argv[1];
  config.seal_key_file = argv[2];
  config.open_key_file = argv[3];
  talvex_peer_error error;
  talvex_peer* peer;
  if (talvex_peer_new(&config, &peer, &error) != TALVEX_PEER_OK) {
    fprintf(stderr, "%s\n", error.message);
    return 3;
  }
  const char* op = argv[4];
  /* Text that is not a number becomes 0, which the sealing functions refuse as a version. */
  const int version = argc > 5 ? atoi(argv[5]) : 1;
  size_t in_len, out_len = 0;
  unsigned char* in = read_all(&in_len);
  /* An opened payload is never longer than its envelope; a sealed envelope has its own size. */
  size_t cap = strncmp(op, "open", 4) == 0    ? in_len
               : strcmp(op, "seal-aes") == 0  ? talvex_peer_sealed_size(TALVEX_PEER_AES, in_len)
               : strcmp(op, "seal-text") == 0 ? talvex_peer_sealed_size(TALVEX_PEER_TEXT, in_len)
                                              : talvex_peer_sealed_size(TALVEX_PEER_RSA, in_len);
  /* malloc(0) may return null, which would be taken for a lack of memory below. The calls still
     get the true cap. */
  unsigned char* out = malloc(cap ? cap : 1);
  /* Stays in force when no operation name matches. */
  int status = TALVEX_PEER_INVALID_ARGUMENT;
  if (!in || !out) {
    /* error.message is still the empty string that the successful talvex_peer_new left, so
       printing it below is well defined. */
    status = TALVEX_PEER_NO_MEMORY;
  } else if (strcmp(op, "open-aes") == 0) {
    status = talvex_peer_open_aes(peer, in, in_len, 0, out, cap, &out_len, NULL, &error);
  } else if (strcmp(op, "open-text") == 0) {
    status =
        talvex_peer_open_text(peer, (const char*)in, in_len, 0, out, cap, &out_len, NULL, &error);
  } else if (strcmp(op, "open-rsa") == 0) {
    status = talvex_peer_open_rsa(peer, in, in_len, 0, out, cap, &out_len, NULL, &error);
  } else if (strcmp(op, "seal-aes") == 0) {
    status = talvex_peer_seal_aes(peer, version, in, in_len, out, cap, &out_len, &error);
  } else if (strcmp(op, "seal-text") == 0) {
    status = talvex_peer_seal_text(peer, version, in, in_len, (char*)out, cap, &out_len, &error);
  } else if (strcmp(op, "seal-rsa") == 0) {
    status = talvex_peer_seal_rsa(peer, in, in_len, out, cap, &out_len, &error);
  } else {
    snprintf(error.message, sizeof error.message, "unknown operation %s", op);
  }
  if (status == TALVEX_PEER_OK) {
    fwrite(out, 1, out_len, stdout);
  } else {
    fprintf(stderr, "%s: %s\n", talvex_peer_status_message(status), error.message);
  }
  free(in);
  free(out);
  talvex_peer_free(peer);
  return status == TALVEX_PEER_OK ? 0 : 4;
}
