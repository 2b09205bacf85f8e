// Hostile bytes as the PEM text of either private key through talvex_peer_new (the development
// deployment, the key from memory in an exact-size copy). A key that is taken must seal (the
// opening key) or open (the sealing key) what the other side makes with the public modulus.
#include "peer/fuzz/peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool seal = data[0] & 1;  // which key the rest is offered as
  peer_fuzz::Block in(data + 1, size - 1);
  const std::string dep = peer_fuzz::dev_path("deployment.json");
  talvex_peer_config c{};
  c.deployment_file = dep.c_str();
  (seal ? c.seal_key_pem : c.open_key_pem) = reinterpret_cast<const char*>(in.p);
  (seal ? c.seal_key_pem_len : c.open_key_pem_len) = size - 1;
  talvex_peer* p = nullptr;
  talvex_peer_error err{};
  const int status = talvex_peer_new(&c, &p, &err);
  for (const char* m = err.message; *m; ++m) PEER_FUZZ_CHECK(*m >= 0x20 && *m < 0x7f);
  if (status != TALVEX_PEER_OK) {
    PEER_FUZZ_CHECK(p == nullptr && status == TALVEX_PEER_BAD_KEY && err.message[0]);
    return 0;
  }
  const peer::Bytes payload = {1, 2, 3};
  peer::Bytes envelope(128), out(128);
  size_t len = 0;
  peer::Opened o;
  std::string e;
  if (seal) {
    PEER_FUZZ_CHECK(peer::rsa_seal_public(peer_fuzz::deployment().seal_modulus, peer::Key16{},
                                          payload, &envelope, &e));
    PEER_FUZZ_CHECK(talvex_peer_open_rsa(p, envelope.data(), envelope.size(), 0, out.data(),
                                         out.size(), &len, nullptr, &err) == TALVEX_PEER_OK);
    PEER_FUZZ_CHECK(len == 3 && std::memcmp(out.data(), payload.data(), 3) == 0);
  } else {
    PEER_FUZZ_CHECK(talvex_peer_seal_rsa(p, payload.data(), payload.size(), envelope.data(),
                                         envelope.size(), &len, &err) == TALVEX_PEER_OK);
    PEER_FUZZ_CHECK(peer::rsa_open_public(peer_fuzz::deployment().open_modulus, envelope, &o, &e));
    PEER_FUZZ_CHECK(o.payload == payload);
  }
  talvex_peer_free(p);
  return 0;
}
