// Hostile bytes as deployment JSON through talvex_peer_new (from memory, an exact-size copy with
// no terminator). What is taken must be a deployment the module writes back out and reads
// again to the same values; what is refused says why in one printable line.
#include "peer/fuzz/peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer_fuzz::Block in(data, size);
  talvex_peer_config c{};
  c.deployment_json = reinterpret_cast<const char*>(in.p);
  c.deployment_json_len = size;
  talvex_peer* p = nullptr;
  talvex_peer_error err{};
  const int status = talvex_peer_new(&c, &p, &err);
  for (const char* m = err.message; *m; ++m) PEER_FUZZ_CHECK(*m >= 0x20 && *m < 0x7f);
  if (status != TALVEX_PEER_OK) {
    PEER_FUZZ_CHECK(p == nullptr && status == TALVEX_PEER_BAD_DEPLOYMENT && err.message[0]);
    return 0;
  }
  talvex_peer_free(p);
  peer::Deployment d, again;
  std::string e;
  PEER_FUZZ_CHECK(peer::parse_deployment(std::string(data, data + size), "x", &d, &e));
  PEER_FUZZ_CHECK(peer::parse_deployment(peer::deployment_json(d), "x", &again, &e));
  PEER_FUZZ_CHECK(peer::deployment_json(again) == peer::deployment_json(d));
  return 0;
}
