/* libtalvex_peer: the server's side of the device protocol, for C and anything that calls C.
 *
 * A handle holds one deployment and, optionally, the private keys of its two RSA moduli. It
 * opens what devices seal (AES envelopes of both versions, text envelopes, RSA envelopes sealed
 * for the sealing key) and seals what devices open (AES and text envelopes of both versions,
 * RSA envelopes made with the opening key).
 *
 * Conventions:
 * - Every function that can fail returns a status: TALVEX_PEER_OK (0) or one of the codes
 *   below. talvex_peer_status_message() names a code; when the caller passes a
 *   talvex_peer_error, it receives the code and one line saying what was refused and why.
 * - Output goes to the caller's buffer: the caller passes its capacity, the function writes the
 *   length used. When the capacity is too small nothing is written to the buffer, the status is
 *   TALVEX_PEER_BUFFER_TOO_SMALL and the length written is the one needed. A sealed envelope
 *   has the size talvex_peer_sealed_size() gives; an opened payload is never longer than its
 *   envelope, so a buffer of the envelope's length always suffices.
 * - A handle is never changed after talvex_peer_new(): any number of threads may use one handle
 *   at once. The library keeps no global state of its own.
 * - Input bytes are only read, never past the length given; output is written only within the
 *   capacity given. A length or capacity above PTRDIFF_MAX is TALVEX_PEER_INVALID_ARGUMENT.
 *
 * ABI: TALVEX_PEER_ABI is the number in the shared library's soname (libtalvex_peer.so.2); it
 * changes whenever a record or a function changes incompatibly. Version 2 added
 * talvex_peer_info.padding_checked. talvex_peer_abi() gives the number of the library loaded.
 */
#ifndef TALVEX_PEER_H
#define TALVEX_PEER_H

#include <stddef.h>
#include <stdint.h>

#if defined(TALVEX_PEER_BUILDING) && defined(__GNUC__)
#define TALVEX_PEER_API __attribute__((visibility("default")))
#else
#define TALVEX_PEER_API
#endif

/* The openers' status says whether the payload buffer holds a payload at all: a compiler that
 * can warns when a call ignores it. */
#if defined(__GNUC__) || defined(__clang__)
#define TALVEX_PEER_CHECK_RESULT __attribute__((warn_unused_result))
#else
#define TALVEX_PEER_CHECK_RESULT
#endif

#define TALVEX_PEER_ABI 2

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TALVEX_PEER_OK = 0,
  TALVEX_PEER_INVALID_ARGUMENT = 1, /* a null pointer, an unknown version or kind */
  TALVEX_PEER_BAD_DEPLOYMENT = 2,   /* the deployment cannot be read or is refused */
  TALVEX_PEER_BAD_KEY = 3,          /* a private key cannot be read or is refused */
  TALVEX_PEER_NO_KEY = 4,           /* the operation needs a key the handle was not given */
  TALVEX_PEER_BAD_SIZE = 5,         /* a payload outside 1 to 16,777,215 bytes */
  TALVEX_PEER_DOES_NOT_OPEN = 6,    /* the envelope is refused */
  TALVEX_PEER_BUFFER_TOO_SMALL = 7, /* see the conventions above */
  TALVEX_PEER_NO_MEMORY = 8,
  TALVEX_PEER_RANDOM_FAILED = 9, /* the random generator failed */
  TALVEX_PEER_FAILED = 10        /* a sealed RSA block did not verify (nothing is returned) */
};

/* What went wrong, filled in by every function that takes one (it may be null). */
typedef struct talvex_peer_error {
  int status;
  char message[256]; /* one line, printable ASCII, zero-terminated */
} talvex_peer_error;

/* A short fixed description of a status code ("does not open", ...). */
TALVEX_PEER_API const char* talvex_peer_status_message(int status);

/* The library's version, "MAJOR.MINOR.PATCH". */
TALVEX_PEER_API const char* talvex_peer_version(void);

/* The ABI number of the library loaded: TALVEX_PEER_ABI of the header it was built from. */
TALVEX_PEER_API int talvex_peer_abi(void);

/* Where the handle's data come from. The deployment is required: either a file or JSON text in
 * memory (exactly one). Each key is optional: a PEM file or PEM text in memory (at most one).
 * The sealing key (the private key of rsa.seal_modulus) opens RSA envelopes; the opening key
 * (of rsa.open_modulus) seals them. A key is checked when loaded: RSA-1024, exponent 65537,
 * all its parts consistent, its modulus the deployment's for its role. */
typedef struct talvex_peer_config {
  const char* deployment_file;
  const char* deployment_json;
  size_t deployment_json_len;
  const char* seal_key_file;
  const char* seal_key_pem;
  size_t seal_key_pem_len;
  const char* open_key_file;
  const char* open_key_pem;
  size_t open_key_pem_len;
} talvex_peer_config;

typedef struct talvex_peer talvex_peer;

/* Makes a handle; *out is null unless the status is TALVEX_PEER_OK. The deployment is strict
 * JSON of at most 4096 bytes, read exactly to deployment_json_len (a zero byte in it is refused);
 * PEM text is at most 16384 bytes. */
TALVEX_PEER_API int talvex_peer_new(const talvex_peer_config* config, talvex_peer** out,
                                    talvex_peer_error* error);
/* Releases a handle (null does nothing); no call on it may be running. */
TALVEX_PEER_API void talvex_peer_free(talvex_peer* peer);

/* The handle's deployment fingerprint: 16 lowercase hexadecimal digits, zero-terminated, the
 * same that configure prints for the deployment file. Owned by the handle; null for null. */
TALVEX_PEER_API const char* talvex_peer_fingerprint(const talvex_peer* peer);

/* Envelope kinds, for talvex_peer_sealed_size(). */
enum { TALVEX_PEER_AES = 1, TALVEX_PEER_TEXT = 2, TALVEX_PEER_RSA = 3 };

/* The size of the envelope of n payload bytes (a text envelope without a zero byte), or 0 when
 * n is outside 1 to 16,777,215 or kind is unknown. */
TALVEX_PEER_API size_t talvex_peer_sealed_size(int kind, size_t n);

/* Opening flags. By default an envelope whose padding bytes do not decrypt to zero (damaged,
 * or sealed under another deployment or for another key) is refused; with this flag it is
 * returned, and info->padding_zero is 0. A length word that does not fit is always refused. */
enum { TALVEX_PEER_ACCEPT_DAMAGED = 1 };

/* What an opened envelope carried besides its payload, and what the opening could check.
 *
 * The padding bytes are the only redundancy an envelope has: an AES or text envelope's are the
 * bytes after the payload in its last block, 16 - n mod 16 of them, and none when the payload
 * fills its last block; an RSA envelope's are the zero bytes of its payload region after the
 * payload. When padding_checked is 0, nothing was verified: such an envelope opens under any
 * deployment and key, and damage to it goes unseen. */
typedef struct talvex_peer_info {
  int version;              /* 1 or 2 for AES and text envelopes, 0 for RSA */
  int padding_zero;         /* 1 when every padding byte checked decrypted to zero */
  uint8_t session_key[16];  /* the sender's session key */
  uint32_t padding_checked; /* how many padding bytes were checked (ABI 2) */
} talvex_peer_info;

/* Open an envelope into payload[0 .. *payload_len). info may be null. A text envelope may end
 * in one line end ("\n" or "\r\n") or one zero byte, nothing more. */
TALVEX_PEER_API TALVEX_PEER_CHECK_RESULT int talvex_peer_open_aes(
    const talvex_peer* peer, const uint8_t* envelope, size_t envelope_len, unsigned flags,
    uint8_t* payload, size_t payload_cap, size_t* payload_len, talvex_peer_info* info,
    talvex_peer_error* error);
TALVEX_PEER_API TALVEX_PEER_CHECK_RESULT int talvex_peer_open_text(
    const talvex_peer* peer, const char* text, size_t text_len, unsigned flags, uint8_t* payload,
    size_t payload_cap, size_t* payload_len, talvex_peer_info* info, talvex_peer_error* error);
/* Needs the sealing key. */
TALVEX_PEER_API TALVEX_PEER_CHECK_RESULT int talvex_peer_open_rsa(
    const talvex_peer* peer, const uint8_t* envelope, size_t envelope_len, unsigned flags,
    uint8_t* payload, size_t payload_cap, size_t* payload_len, talvex_peer_info* info,
    talvex_peer_error* error);

/* Seal a payload of 1 to 16,777,215 bytes under a fresh random session key. version is 1 or 2.
 * The text envelope is written without a zero byte. */
TALVEX_PEER_API int talvex_peer_seal_aes(const talvex_peer* peer, int version,
                                         const uint8_t* payload, size_t payload_len,
                                         uint8_t* envelope, size_t envelope_cap,
                                         size_t* envelope_len, talvex_peer_error* error);
TALVEX_PEER_API int talvex_peer_seal_text(const talvex_peer* peer, int version,
                                          const uint8_t* payload, size_t payload_len, char* text,
                                          size_t text_cap, size_t* text_len,
                                          talvex_peer_error* error);
/* Needs the opening key. */
TALVEX_PEER_API int talvex_peer_seal_rsa(const talvex_peer* peer, const uint8_t* payload,
                                         size_t payload_len, uint8_t* envelope, size_t envelope_cap,
                                         size_t* envelope_len, talvex_peer_error* error);

#ifdef __cplusplus
}
#endif

#endif
