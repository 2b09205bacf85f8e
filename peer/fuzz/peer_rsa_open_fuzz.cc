// Hostile bytes as an RSA envelope through talvex_peer_open_rsa (the sealing key). Every
// refusal past the size checks gives the same message, whatever the block decrypted to; what
// opens has a payload whose envelope size is the input's.
#include "peer/fuzz/peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer::Bytes payload;
  talvex_peer_info info{};
  const bool sized = size >= 128 && (size == 128 || (size - 32) % 16 == 0);
  peer_fuzz::Block in(data, size), out(nullptr, size);
  size_t len = 0;
  talvex_peer_error err{};
  const int status =
      talvex_peer_open_rsa(peer_fuzz::handle(), in.p, size, 0, out.p, size, &len, &info, &err);
  if (status != TALVEX_PEER_OK && sized) {
    PEER_FUZZ_CHECK(std::strcmp(err.message,
                                "does not open: not an RSA envelope sealed for "
                                "this key (damaged, or sealed for another key)") == 0);
  }
  if (peer_fuzz::open_checked(talvex_peer_open_rsa, data, size, 0, &payload, &info) ==
      TALVEX_PEER_OK) {
    PEER_FUZZ_CHECK(status == TALVEX_PEER_OK && info.version == 0 && info.padding_zero == 1);
    PEER_FUZZ_CHECK(peer::rsa_envelope_size(payload.size()) == size);
  }
  return 0;
}
