// Hostile bytes as a text envelope through talvex_peer_open_text. What opens must be what the
// same text decodes to and opens as in the module: the payload sealed again under the recovered
// session key and version opens to the same payload.
#include "peer/fuzz/peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer::Bytes payload;
  talvex_peer_info info{};
  auto open_text = [](const talvex_peer* p, const uint8_t* in, size_t n, unsigned flags,
                      uint8_t* out, size_t cap, size_t* len, talvex_peer_info* i,
                      talvex_peer_error* e) {
    return talvex_peer_open_text(p, reinterpret_cast<const char*>(in), n, flags, out, cap, len, i,
                                 e);
  };
  if (peer_fuzz::open_checked(open_text, data, size, 0, &payload, &info) != TALVEX_PEER_OK) {
    return 0;
  }
  PEER_FUZZ_CHECK(info.padding_zero == 1 && (info.version == 1 || info.version == 2));
  peer::Key16 key;
  std::memcpy(key.data(), info.session_key, 16);
  std::string text, err;
  PEER_FUZZ_CHECK(
      peer::text_seal(peer_fuzz::deployment(), info.version, key, payload, &text, &err));
  peer::Opened o;
  PEER_FUZZ_CHECK(peer::text_open(peer_fuzz::deployment(), text, &o, &err));
  PEER_FUZZ_CHECK(o.payload == payload && o.version == info.version);
  return 0;
}
