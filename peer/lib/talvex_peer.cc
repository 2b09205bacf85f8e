// The C interface over the peer module: a handle that holds the deployment and the keys, and
// one function per operation. Nothing here throws past the interface: allocation failures
// become TALVEX_PEER_NO_MEMORY.
#define TALVEX_PEER_BUILDING 1
#include "peer/lib/talvex_peer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "peer/internal.h"
#include "peer/peer.h"

// Puts a C interface over the peer module: a handle is built once from a deployment and up to two
// private keys, and then serves every sealing and opening call through a const pointer. The
// exported openers and sealers are thin: each passes a small lambda to open_with or seal_with,
// which check the arguments, turn exceptions into a status and fill the caller's outputs. Results
// come back as a status code, with the message in an optional talvex_peer_error. talvex_peer_new
// must succeed before any sealing or opening, and talvex_peer_free ends the handle.
struct talvex_peer {
  peer::Deployment deployment;
  // Both keys are owned by the handle and stay null when not configured; the RSA calls test for
  // that before using them.
  peer::PrivateKey* seal_key = nullptr;
  peer::PrivateKey* open_key = nullptr;
  peer::WrapKeys wraps;  // derived once: every AES and text opening needs one of them
  // Sixteen characters and a terminator. The zero fill supplies the terminator, since
  // talvex_peer_new copies just the 16.
  char fingerprint[17] = {0};

  talvex_peer() = default;
  talvex_peer(const talvex_peer&) = delete;
  talvex_peer& operator=(const talvex_peer&) = delete;
  // The wrapping keys are secret too and are held by value, so they are cleansed here before the
  // handle's memory is released.
  ~talvex_peer() {
    peer::free_private_key(seal_key);
    peer::free_private_key(open_key);
    OPENSSL_cleanse(&wraps, sizeof wraps);
  }
};

namespace {

// Returns status unchanged so that callers can report and return in one statement. A null error
// drops the message but not the status.
int report(talvex_peer_error* error, int status, const std::string& message) {
  if (error) {
    error->status = status;
    // Leaves room for the terminator: a message that is too long is cut, never written past the
    // array.
    const size_t n = std::min(message.size(), sizeof error->message - 1);
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(message[i]);
      // Messages can quote outside text. Replacing each byte outside printable ASCII, newlines
      // included, keeps the message to one plain line.
      error->message[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    error->message[n] = '\0';
  }
  return status;
}

// No object is larger than PTRDIFF_MAX bytes: a larger length is a caller's mistake (SIZE_MAX
// for "unknown", a negative number cast), refused before anything is read.
bool absurd(size_t n) { return n > static_cast<size_t>(PTRDIFF_MAX); }

// Success also overwrites the error struct, so one that is reused does not keep the message of an
// earlier failure.
int ok(talvex_peer_error* error) {
  if (error) {
    error->status = TALVEX_PEER_OK;
    error->message[0] = '\0';
  }
  return TALVEX_PEER_OK;
}

// Runs body, turning an allocation failure into its status.
template <typename Body>
int guarded(talvex_peer_error* error, Body body) {
  // An exception must not unwind into a C caller. By the time a handler runs, the locals of body
  // have been destroyed, so session keys and half-built handles are already cleaned up.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return report(error, TALVEX_PEER_NO_MEMORY, "out of memory");
  } catch (...) {
    return report(error, TALVEX_PEER_NO_MEMORY, "out of memory");
  }
}

// Copies bytes to the caller's buffer, or says how much is needed.
int deliver(const uint8_t* data, size_t n, void* out, size_t cap, size_t* out_len,
            talvex_peer_error* error) {
  *out_len = n;
  // The length is stored before this test, so a caller told that the buffer is too small can read
  // the size to allocate from *out_len.
  if (n > cap) {
    return report(error, TALVEX_PEER_BUFFER_TOO_SMALL,
                  "the output needs " + std::to_string(n) + " bytes, the buffer holds " +
                      std::to_string(cap));
  }
  // With nothing to copy, out may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (n) std::memcpy(out, data, n);
  return ok(error);
}

// The session key goes to the caller in the clear, and wiping that copy is up to the caller. A
// null info means the caller does not want these details.
void fill_info(const peer::Opened& o, talvex_peer_info* info) {
  if (!info) return;
  info->version = o.version;
  info->padding_zero = o.padding_zero ? 1 : 0;
  info->padding_checked = static_cast<uint32_t>(o.padding_checked);
  std::memcpy(info->session_key, o.session_key.data(), 16);
}

// A fresh session key, wiped when it goes out of scope.
struct SessionKey {
  peer::Key16 key{};
  ~SessionKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

// False means that the generator failed and the key must not be used; seal_with then stops before
// sealing.
bool fresh_key(SessionKey* k) { return peer::random_bytes(k->key.data(), k->key.size()); }

// Loads one optional key: from a file, from memory, or none.
int load_key(const char* file, const char* pem, size_t pem_len, const peer::Deployment& d,
             peer::KeyRole role, peer::PrivateKey** out, talvex_peer_error* error) {
  const char* which = role == peer::KeyRole::kSeal ? "sealing key" : "opening key";
  // Two sources for one key are refused rather than ranked, so the caller is never left guessing
  // which was loaded.
  if (file && pem) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT,
                  std::string(which) + ": give a file or PEM text, not both");
  }
  // A missing key is not an error here. *out stays null, and the RSA call that needs the key
  // answers TALVEX_PEER_NO_KEY later.
  if (!file && !pem) return TALVEX_PEER_OK;
  std::string err;
  if (file) {
    *out = peer::load_private_key(file, d, role, &err);
  } else if (pem_len > peer::kMaxKeyBytes) {
    // The limit is tested before the PEM text is copied, so an oversized length costs no
    // allocation. *out stays null, which the last line turns into TALVEX_PEER_BAD_KEY.
    err = std::string("key ") + which + ": larger than " + std::to_string(peer::kMaxKeyBytes) +
          " bytes";
  } else {
    // The copy of the private key lives in a Secret, so it is wiped on leaving this block, even by
    // an exception. Taking exactly pem_len bytes means the caller's text needs no terminator.
    peer::detail::Secret text;
    text.text.assign(pem, pem_len);
    *out = peer::parse_private_key(text.text, which, d, role, &err);
  }
  return *out ? TALVEX_PEER_OK : report(error, TALVEX_PEER_BAD_KEY, err);
}

// The AES opener uses kDelivered and kTooSmall; the text and RSA openers use kOpened and leave the
// capacity test to deliver. All of them use kRefused.
enum class Opening { kOpened, kDelivered, kTooSmall, kRefused };

// An opener either fills o->payload (kOpened), or writes the payload to the caller's buffer
// itself (kDelivered, its length in *len), or says the buffer is too small (*len needed).
using Opener = Opening (*)(const talvex_peer&, const uint8_t* in, size_t n, uint8_t* out,
                           size_t cap, size_t* len, peer::Opened* o, std::string* err,
                           peer::Damaged);

// Common path of the three openers. The opener is a plain function pointer, so its lambda can
// capture nothing and gets the handle and buffers as arguments.
int open_with(const talvex_peer* p, const void* in, size_t in_len, unsigned flags, uint8_t* payload,
              size_t cap, size_t* payload_len, talvex_peer_info* info, talvex_peer_error* error,
              Opener open) {
  // A null pointer is accepted only with a length of zero, so a null payload with capacity 0 is a
  // valid way to ask for the size. Flag bits other than TALVEX_PEER_ACCEPT_DAMAGED are refused
  // instead of ignored.
  if (!p || (!in && in_len) || (!payload && cap) || !payload_len || absurd(in_len) || absurd(cap) ||
      (flags & ~static_cast<unsigned>(TALVEX_PEER_ACCEPT_DAMAGED))) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT, "invalid argument");
  }
  return guarded(error, [&] {
    peer::Opened o;
    std::string err;
    const peer::Damaged damaged =
        flags & TALVEX_PEER_ACCEPT_DAMAGED ? peer::Damaged::kAccept : peer::Damaged::kRefuse;
    size_t len = 0;
    switch (
        open(*p, static_cast<const uint8_t*>(in), in_len, payload, cap, &len, &o, &err, damaged)) {
      case Opening::kRefused:
        // Neither *payload_len nor *info is written on a refusal, so callers must look at the
        // status before reading them.
        return report(error, TALVEX_PEER_DOES_NOT_OPEN, err);
      case Opening::kTooSmall:
        *payload_len = len;
        return report(error, TALVEX_PEER_BUFFER_TOO_SMALL,
                      "the payload needs " + std::to_string(len) + " bytes, the buffer holds " +
                          std::to_string(cap));
      case Opening::kDelivered:
        *payload_len = len;
        // The payload is already in the caller's buffer, so only its length and the details are
        // left to hand over.
        fill_info(o, info);
        return ok(error);
      case Opening::kOpened:
        break;
    }
    // Filled before the capacity test in deliver, so on this path info is set even when the answer
    // is TALVEX_PEER_BUFFER_TOO_SMALL.
    fill_info(o, info);
    const int status =
        deliver(o.payload.data(), o.payload.size(), payload, cap, payload_len, error);
    // Reached whether or not the payload fitted, so the decrypted copy is cleansed in both cases.
    // The status is kept in a local so that this can run after deliver.
    OPENSSL_cleanse(o.payload.data(), o.payload.size());
    return status;
  });
}

// Seals payload under a fresh session key with seal(key, payload, &sealed, &err) into the
// caller's buffer; a refusal of seal gets fail_status.
template <typename Seal>
int seal_with(const talvex_peer* p, const uint8_t* payload, size_t n, void* out, size_t cap,
              size_t* out_len, talvex_peer_error* error, int fail_status, Seal seal) {
  if (!p || (!payload && n) || (!out && cap) || !out_len || absurd(n) || absurd(cap)) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT, "invalid argument");
  }
  // Tested before the payload is copied or a key is drawn. Zero bytes is refused as well: an
  // envelope carries at least one.
  if (n < 1 || n > peer::kMaxPayload) {
    return report(
        error, TALVEX_PEER_BAD_SIZE,
        "a payload of " + std::to_string(n) + " bytes has no envelope (1 to 16777215 bytes)");
  }
  return guarded(error, [&] {
    // Each call draws its own key, so sealing the same payload twice gives different envelopes.
    // The destructor cleanses the key on every way out.
    SessionKey key;
    if (!fresh_key(&key)) {
      return report(error, TALVEX_PEER_RANDOM_FAILED, "the random generator failed");
    }
    peer::Bytes sealed;
    std::string err;
    if (!seal(key.key, peer::Bytes(payload, payload + n), &sealed, &err)) {
      return report(error, fail_status, err);
    }
    // Capacity is tested only after the sealing is done, so a call made just to learn the size
    // does all the work. talvex_peer_sealed_size gives the size beforehand.
    return deliver(sealed.data(), sealed.size(), out, cap, out_len, error);
  });
}

}  // namespace

extern "C" {

// Returns string literals, which the caller must not free. A code not listed gets a text too, so
// the result is never null.
const char* talvex_peer_status_message(int status) {
  switch (status) {
    case TALVEX_PEER_OK:
      return "ok";
    case TALVEX_PEER_INVALID_ARGUMENT:
      return "invalid argument";
    case TALVEX_PEER_BAD_DEPLOYMENT:
      return "deployment refused";
    case TALVEX_PEER_BAD_KEY:
      return "private key refused";
    case TALVEX_PEER_NO_KEY:
      return "the handle has no key for this";
    case TALVEX_PEER_BAD_SIZE:
      return "payload size outside 1 to 16777215 bytes";
    case TALVEX_PEER_DOES_NOT_OPEN:
      return "does not open";
    case TALVEX_PEER_BUFFER_TOO_SMALL:
      return "buffer too small";
    case TALVEX_PEER_NO_MEMORY:
      return "out of memory";
    case TALVEX_PEER_RANDOM_FAILED:
      return "the random generator failed";
    case TALVEX_PEER_FAILED:
      return "the RSA operation failed its check";
    default:
      return "unknown status";
  }
}

const char* talvex_peer_version(void) { return TALVEX_PEER_VERSION_STRING; }

int talvex_peer_abi(void) { return TALVEX_PEER_ABI; }

int talvex_peer_new(const talvex_peer_config* c, talvex_peer** out, talvex_peer_error* error) {
  // Without out there is nowhere to put a handle. Once it is known to be there it is set to null,
  // so every later failure leaves the caller with null and not a stale pointer.
  if (!out) return report(error, TALVEX_PEER_INVALID_ARGUMENT, "invalid argument");
  *out = nullptr;
  // The two tests are equal when both sources are given or when neither is, so one comparison
  // refuses both mistakes.
  if (!c || (c->deployment_file != nullptr) == (c->deployment_json != nullptr)) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT,
                  "give the deployment as a file or as JSON text (exactly one)");
  }
  // A length counts only when its pointer is given; a stray length beside a null pointer is
  // ignored.
  if ((c->deployment_json && absurd(c->deployment_json_len)) ||
      (c->seal_key_pem && absurd(c->seal_key_pem_len)) ||
      (c->open_key_pem && absurd(c->open_key_pem_len))) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT,
                  "a length of more than PTRDIFF_MAX bytes is not a length");
  }
  return guarded(error, [&] {
    // Owned until it is handed out: every way out before that, an exception included,
    // releases the handle and whatever keys it holds.
    std::unique_ptr<talvex_peer> p(new talvex_peer);
    std::string err;
    bool loaded = false;
    if (c->deployment_file) {
      loaded = peer::load_deployment(c->deployment_file, &p->deployment, &err);
    } else if (c->deployment_json_len > peer::kMaxDeploymentBytes) {
      // An oversized text is refused by its length alone, before the copy that parsing needs.
      err = "deployment (memory): (file): larger than " +
            std::to_string(peer::kMaxDeploymentBytes) + " bytes; a deployment file is under 1 KiB";
    } else {
      loaded = peer::parse_deployment(std::string(c->deployment_json, c->deployment_json_len),
                                      "(memory)", &p->deployment, &err);
    }
    if (!loaded) return report(error, TALVEX_PEER_BAD_DEPLOYMENT, err);
    std::string fingerprint;
    // The size is checked because the copy below takes exactly 16 bytes into a 17-byte field.
    if (!peer::deployment_fingerprint(p->deployment, &fingerprint) || fingerprint.size() != 16) {
      return report(error, TALVEX_PEER_NO_MEMORY,
                    "out of memory: the deployment's fingerprint cannot be computed");
    }
    std::memcpy(p->fingerprint, fingerprint.data(), 16);
    // Must follow the loading of the deployment, from which the wrapping keys are derived.
    peer::wrap_keys(p->deployment, &p->wraps);
    // Keys come last because each is loaded against the deployment. The opening key is tried only
    // if the sealing key was accepted or not given, so the error describes the first failure.
    int status = load_key(c->seal_key_file, c->seal_key_pem, c->seal_key_pem_len, p->deployment,
                          peer::KeyRole::kSeal, &p->seal_key, error);
    if (status == TALVEX_PEER_OK) {
      status = load_key(c->open_key_file, c->open_key_pem, c->open_key_pem_len, p->deployment,
                        peer::KeyRole::kOpen, &p->open_key, error);
    }
    // Returning here destroys p, which also frees a sealing key loaded before the opening key was
    // refused.
    if (status != TALVEX_PEER_OK) return status;
    *out = p.release();
    return ok(error);
  });
}

// Freeing null does nothing, so a caller can pass on whatever talvex_peer_new left in *out.
void talvex_peer_free(talvex_peer* p) { delete p; }

// The string lives inside the handle: it must not be freed, and it is dangling once the handle is.
const char* talvex_peer_fingerprint(const talvex_peer* p) { return p ? p->fingerprint : nullptr; }

// Needs no handle, since the size depends on the kind and the payload length alone. An unknown
// kind gives 0.
size_t talvex_peer_sealed_size(int kind, size_t n) {
  switch (kind) {
    case TALVEX_PEER_AES:
      return peer::aes_envelope_size(n);
    case TALVEX_PEER_TEXT:
      return peer::text_envelope_size(n);
    case TALVEX_PEER_RSA:
      return peer::rsa_envelope_size(n);
    default:
      return 0;
  }
}

int talvex_peer_open_aes(const talvex_peer* p, const uint8_t* envelope, size_t envelope_len,
                         unsigned flags, uint8_t* payload, size_t payload_cap, size_t* payload_len,
                         talvex_peer_info* info, talvex_peer_error* error) {
  // Straight into the caller's buffer: the header says the payload's length before any
  // decryption, and nothing is copied on the way.
  return open_with(
      p, envelope, envelope_len, flags, payload, payload_cap, payload_len, info, error,
      [](const talvex_peer& h, const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t* len,
         peer::Opened* o, std::string* err, peer::Damaged damaged) {
        // An envelope carries at most its size less the 20-byte header: a buffer that large
        // needs no look at the header before the opening.
        constexpr size_t kAesHeader = 20;
        peer::AesHeader head;
        // Asks whether the payload would overrun the buffer. For a 52-byte envelope a capacity of
        // 32 skips the header, since 32 + 20 is not below 52, while 31 reads it. The size is
        // reported only when the flag and the length agree with the envelope's size; other input
        // goes on to the opener. A payload of 17 bytes still fits in 31 and is opened as usual.
        if (cap + kAesHeader < n && peer::aes_header(in, n, &head, nullptr) && head.flag <= 1 &&
            peer::aes_envelope_size(head.length) == n && head.length > cap) {
          *len = head.length;
          return Opening::kTooSmall;
        }
        // Passing the handle's wrapping keys saves deriving them again for each envelope.
        if (!peer::aes_open_into(h.deployment, in, n, out, o, err, damaged, &h.wraps)) {
          return Opening::kRefused;
        }
        // The payload fills the envelope's blocks but for the padding the opener checked.
        *len = n - kAesHeader - o->padding_checked;
        return Opening::kDelivered;
      });
}

int talvex_peer_open_text(const talvex_peer* p, const char* text, size_t text_len, unsigned flags,
                          uint8_t* payload, size_t payload_cap, size_t* payload_len,
                          talvex_peer_info* info, talvex_peer_error* error) {
  // The caller's buffer is left unnamed in the lambda because the text is opened into o->payload
  // first; open_with then copies it out and wipes it.
  return open_with(p, text, text_len, flags, payload, payload_cap, payload_len, info, error,
                   [](const talvex_peer& h, const uint8_t* in, size_t n, uint8_t*, size_t, size_t*,
                      peer::Opened* o, std::string* err, peer::Damaged damaged) {
                     return peer::text_open(h.deployment,
                                            std::string(reinterpret_cast<const char*>(in), n), o,
                                            err, damaged)
                                ? Opening::kOpened
                                : Opening::kRefused;
                   });
}

int talvex_peer_open_rsa(const talvex_peer* p, const uint8_t* envelope, size_t envelope_len,
                         unsigned flags, uint8_t* payload, size_t payload_cap, size_t* payload_len,
                         talvex_peer_info* info, talvex_peer_error* error) {
  // Only a real handle without the key is answered here. A null handle falls through to open_with,
  // which reports it as an invalid argument.
  if (p && !p->seal_key) {
    return report(error, TALVEX_PEER_NO_KEY,
                  "opening an RSA envelope needs the sealing key, which the handle was not given");
  }
  return open_with(p, envelope, envelope_len, flags, payload, payload_cap, payload_len, info, error,
                   [](const talvex_peer& h, const uint8_t* in, size_t n, uint8_t*, size_t, size_t*,
                      peer::Opened* o, std::string* err, peer::Damaged damaged) {
                     // The dereference relies on the test above, as the opener itself does not
                     // look for a missing key.
                     return peer::rsa_open(*h.seal_key, peer::Bytes(in, in + n), o, err, damaged)
                                ? Opening::kOpened
                                : Opening::kRefused;
                   });
}

int talvex_peer_seal_aes(const talvex_peer* p, int version, const uint8_t* payload,
                         size_t payload_len, uint8_t* envelope, size_t envelope_cap,
                         size_t* envelope_len, talvex_peer_error* error) {
  if (version != 1 && version != 2) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT, "version must be 1 or 2");
  }
  // TALVEX_PEER_BAD_SIZE is the status for a refusal by aes_seal itself. A null p is caught in
  // seal_with before the lambda, which dereferences it, can run.
  return seal_with(
      p, payload, payload_len, envelope, envelope_cap, envelope_len, error, TALVEX_PEER_BAD_SIZE,
      [&](const peer::Key16& key, const peer::Bytes& in, peer::Bytes* out, std::string* err) {
        return peer::aes_seal(p->deployment, version, key, in, out, err);
      });
}

int talvex_peer_seal_text(const talvex_peer* p, int version, const uint8_t* payload,
                          size_t payload_len, char* text, size_t text_cap, size_t* text_len,
                          talvex_peer_error* error) {
  if (version != 1 && version != 2) {
    return report(error, TALVEX_PEER_INVALID_ARGUMENT, "version must be 1 or 2");
  }
  return seal_with(
      p, payload, payload_len, text, text_cap, text_len, error, TALVEX_PEER_BAD_SIZE,
      [&](const peer::Key16& key, const peer::Bytes& in, peer::Bytes* out, std::string* err) {
        std::string t;
        if (!peer::text_seal(p->deployment, version, key, in, &t, err)) return false;
        // Goes through bytes so that deliver can serve text as well. No terminator is added:
        // *text_len is the only mark of where the text ends.
        out->assign(t.begin(), t.end());
        return true;
      });
}

int talvex_peer_seal_rsa(const talvex_peer* p, const uint8_t* payload, size_t payload_len,
                         uint8_t* envelope, size_t envelope_cap, size_t* envelope_len,
                         talvex_peer_error* error) {
  // A handle without the key is reported before the other arguments are looked at; a null handle
  // is left to seal_with.
  if (p && !p->open_key) {
    return report(error, TALVEX_PEER_NO_KEY,
                  "sealing an RSA envelope needs the opening key, which the handle was not given");
  }
  // The size was already checked in seal_with, so a refusal by rsa_seal is reported as
  // TALVEX_PEER_FAILED and not as a bad size.
  return seal_with(
      p, payload, payload_len, envelope, envelope_cap, envelope_len, error, TALVEX_PEER_FAILED,
      [&](const peer::Key16& key, const peer::Bytes& in, peer::Bytes* out, std::string* err) {
        return peer::rsa_seal(*p->open_key, key, in, out, err);
      });
}

}  // extern "C"
