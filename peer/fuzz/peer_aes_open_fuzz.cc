// Hostile bytes as an AES envelope through talvex_peer_open_aes. What opens (padding zero) must
// seal again, under the recovered session key and version, to the input bytes exactly; what
// opens only with TALVEX_PEER_ACCEPT_DAMAGED has padding that is not zero.
#include "peer/fuzz/peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer::Bytes payload;
  talvex_peer_info info{};
  const int status = peer_fuzz::open_checked(talvex_peer_open_aes, data, size, 0, &payload, &info);
  if (status == TALVEX_PEER_OK) {
    PEER_FUZZ_CHECK(info.padding_zero == 1 && (info.version == 1 || info.version == 2));
    PEER_FUZZ_CHECK(peer::aes_envelope_size(payload.size()) == size);
    peer::Key16 key;
    std::memcpy(key.data(), info.session_key, 16);
    peer::Bytes again;
    std::string err;
    PEER_FUZZ_CHECK(
        peer::aes_seal(peer_fuzz::deployment(), info.version, key, payload, &again, &err));
    PEER_FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
  } else if (peer_fuzz::open_checked(talvex_peer_open_aes, data, size, TALVEX_PEER_ACCEPT_DAMAGED,
                                     &payload, &info) == TALVEX_PEER_OK) {
    PEER_FUZZ_CHECK(info.padding_zero == 0);
  }
  return 0;
}
