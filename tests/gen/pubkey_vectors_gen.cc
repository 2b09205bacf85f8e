// Writes the arithmetic and RSA vector files read by the tests on every target, with every
// expected value computed by OpenSSL. Run on a host with libcrypto:
//   talvex_pubkey_vectors <tests/data dir> <deploy/dev dir>
// Both files are made in memory first: on any failure (a key that cannot be read) the program
// exits with status 1 and writes neither; each file is written beside its target and renamed.
#include <openssl/bn.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "mpint/mpint.h"
#include "support/mpint_openssl_util.h"
#include "support/mpint_test_util.h"
#include "support/rsa_openssl_util.h"

using namespace mpint_test;
using rsa_test::Bytes;

namespace {

std::string hex(const Bytes& b) { return talvex_test::HexOf(b); }

// The generator has a fixed seed and every operand is drawn from it in program order, so adding,
// dropping or moving one draw changes all the rows after it. Any such edit means regenerating the
// whole file.
void write_mpint(std::ostream& out) {
  std::mt19937 rng(0x5eed1u);
  BnCtx ctx(BN_CTX_new());
  out << "# Multi-precision vectors, every result computed with OpenSSL's BIGNUM.\n"
         "# Regenerate on an x86-64 host: build the dev preset, then run\n"
         "#   build/dev/tests/gen/talvex_pubkey_vectors tests/data deploy/dev\n"
         "# div na nb a b q r | mul n a b p | modmul n a b m r | modexp n ne a e m r |\n"
         "# inv n a m r | gcd n a b r\n"
         "# Number bases: the sizes na, nb, n and ne (in 32-bit digits) are decimal; every other\n"
         "# column is a number in hexadecimal, most significant digit first, 8 characters per\n"
         "# 32-bit digit.\n";
  for (uint32_t n = 1; n <= MP_MAX_DIGITS; ++n) {
    const Shape shapes[] = {kRandom, kTopBitSet, kTopAllOnes, kSmallTop};
    for (Shape shape : shapes) {
      Digits b = random_digits(rng, n, shape);
      // The first shape always gets the longest dividend, 2 * MP_MAX_DIGITS digits. The others get
      // a random length from 1 up to that, so the dividend may be shorter than the divisor, which
      // gives quotient 0 and remainder a.
      const uint32_t na = shape == kRandom ? 2 * MP_MAX_DIGITS
                                           : 1 + static_cast<uint32_t>(rng() % (2 * MP_MAX_DIGITS));
      Digits a = random_digits(rng, na, shape == kSmallTop ? kAllOnes : kRandom);
      Bn A = to_bn(a), B = to_bn(b), q = new_bn(), r = new_bn();
      BN_div(q.get(), r.get(), A.get(), B.get(), ctx.get());
      // The quotient never exceeds a, so na digits hold it; the remainder is below b, so n digits
      // do.
      out << "div " << na << " " << n << " " << to_hex(a) << " " << to_hex(b) << " "
          << to_hex(from_bn(q.get(), na)) << " " << to_hex(from_bn(r.get(), n)) << "\n";
    }
    {
      Digits a = random_digits(rng, n, kSparse), b = random_digits(rng, n, kAllOnes);
      Bn A = to_bn(a), B = to_bn(b), p = new_bn();
      BN_mul(p.get(), A.get(), B.get(), ctx.get());
      out << "mul " << n << " " << to_hex(a) << " " << to_hex(b) << " "
          << to_hex(from_bn(p.get(), 2 * n)) << "\n";
    }
    Digits m = random_digits(rng, n, n % 2 ? kTopBitSet : kRandom);
    // The low bit must be set before M is built, because the rows print m while OpenSSL computes
    // with M. The modmul, modexp and inv rows of this n all share this odd modulus.
    m[0] |= 1;
    Bn M = to_bn(m);
    {
      Digits a = random_digits(rng, n, kRandom), b = random_digits(rng, n, kRandom);
      Bn A = to_bn(a), B = to_bn(b), r = new_bn();
      // Both operands are reduced in place and the row prints A and B rather than a and b, so
      // modmul inputs are always below m.
      BN_nnmod(A.get(), A.get(), M.get(), ctx.get());
      BN_nnmod(B.get(), B.get(), M.get(), ctx.get());
      BN_mod_mul(r.get(), A.get(), B.get(), M.get(), ctx.get());
      out << "modmul " << n << " " << to_hex(from_bn(A.get(), n)) << " "
          << to_hex(from_bn(B.get(), n)) << " " << to_hex(m) << " " << to_hex(from_bn(r.get(), n))
          << "\n";
    }
    // The first pass has a one-digit exponent, the second one to three digits. When n is a
    // multiple of 3, a one-digit exponent is 65537 instead of a random one: n = 3 uses it in the
    // first pass, n = 4 does not.
    for (uint32_t ne : {1u, 1u + static_cast<uint32_t>(rng() % 3)}) {
      Digits a = random_digits(rng, n, kRandom);  // not reduced: the base may exceed m
      Digits e = ne == 1 && (n % 3 == 0) ? Digits{65537u} : random_digits(rng, ne, kRandom);
      Bn A = to_bn(a), E = to_bn(e), r = new_bn();
      BN_mod_exp(r.get(), A.get(), E.get(), M.get(), ctx.get());
      out << "modexp " << n << " " << e.size() << " " << to_hex(a) << " " << to_hex(e) << " "
          << to_hex(m) << " " << to_hex(from_bn(r.get(), n)) << "\n";
    }
    // Draws until a is coprime to m, then writes that one row. The length is random but padded to
    // n digits, so the columns keep their width. If all 20 draws fail, or m is 1, this n has no
    // inv row.
    for (int attempt = 0; attempt < 20; ++attempt) {
      Digits a = resized(random_digits(rng, 1 + rng() % n, kRandom), n);
      Bn A = to_bn(a), g = new_bn();
      BN_gcd(g.get(), A.get(), M.get(), ctx.get());
      if (!BN_is_one(g.get()) || BN_is_one(M.get())) continue;
      Bn r(BN_mod_inverse(nullptr, A.get(), M.get(), ctx.get()));
      out << "inv " << n << " " << to_hex(a) << " " << to_hex(m) << " "
          << to_hex(from_bn(r.get(), n)) << "\n";
      break;
    }
    if (n >= 2) {
      // The shared factor c and the cofactors x and y split the n digits between them, so that c *
      // x and c * y still fit in n: for n = 5, c has 2 digits and x and y have 3. With n = 1
      // nothing would be left for c.
      const uint32_t cn = n / 2, xn = n - cn;
      Digits c = resized(random_digits(rng, cn, kRandom), n);
      Digits x = resized(random_digits(rng, xn, kRandom), n),
             y = resized(random_digits(rng, xn, kRandom), n);
      Digits cx(2 * n), cy(2 * n);
      Bn C = to_bn(c), X = to_bn(x), Y = to_bn(y), CX = new_bn(), CY = new_bn(), g = new_bn();
      BN_mul(CX.get(), C.get(), X.get(), ctx.get());
      BN_mul(CY.get(), C.get(), Y.get(), ctx.get());
      BN_gcd(g.get(), CX.get(), CY.get(), ctx.get());
      out << "gcd " << n << " " << to_hex(from_bn(CX.get(), n)) << " "
          << to_hex(from_bn(CY.get(), n)) << " " << to_hex(from_bn(g.get(), n)) << "\n";
    }
  }
}

bool write_rsa(std::ostream& out, const std::string& keys) {
  // A generator of its own, so changes to the draws in write_mpint leave the RSA rows alone. It
  // runs on across both keys, so draws made for seal also decide the rows of open.
  std::mt19937 rng(0x5eed2u);
  out << "# RSA-1024 vectors for the development moduli (seal, open), computed with OpenSSL.\n"
         "# Regenerate on an x86-64 host: build the dev preset, then run\n"
         "#   build/dev/tests/gen/talvex_pubkey_vectors tests/data deploy/dev\n"
         "# key name modulus d: the development key pairs (public: see deploy/dev/README.md).\n"
         "# gf05 key in out: the raw public operation (exponent 65537); out \"-\" for a refusal.\n"
         "# gf06 key in result message: type 1 recovery; message \"-\" for a refusal.\n"
         "# Number bases: result (the message length, or -1 for a refusal) is decimal; modulus, "
         "d,\n"
         "# in, out and message are hexadecimal, first byte first (most significant first).\n";
  for (const char* which : {"seal", "open"}) {
    rsa_test::Pkey key = rsa_test::load_key(keys, std::string(which) + "-key.pem");
    if (!key) {
      fprintf(stderr, "cannot read %s/%s-key.pem\n", keys.c_str(), which);
      return false;
    }
    Bytes n = rsa_test::modulus_of(key.get());
    out << "key " << which << " " << hex(n) << " " << hex(rsa_test::private_exponent_of(key.get()))
        << "\n";
    std::vector<Bytes> inputs;
    for (int i = 0; i < 4; ++i) {
      Bytes b(128);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      // Makes the leading byte smaller than the modulus's, which puts the whole number below the
      // modulus whatever the other 127 bytes are. With n[0] = 197, a drawn 240 becomes 43.
      b[0] = static_cast<uint8_t>(b[0] % n[0]);
      inputs.push_back(b);
    }
    Bytes nm1 = n;
    // An odd last byte is at least 1, so the subtraction needs no borrow. As n - 1 is -1 modulo n
    // and the exponent is odd, the expected output equals the input.
    nm1[127] -= 1;  // the modulus is odd
    inputs.push_back(nm1);
    inputs.push_back(Bytes(128, 0));
    Bytes small(128, 0);
    small[127] = 2;
    inputs.push_back(small);
    for (const Bytes& in : inputs) {
      out << "gf05 " << which << " " << hex(in) << " " << hex(rsa_test::raw_public(key.get(), in))
          << "\n";
    }
    // A short input reads as a number with zero bytes in front.
    const Bytes shortIn = {0x12, 0x34, 0x56, 0x78, 0x9a};
    // The five bytes land at offsets 123 to 127. OpenSSL is given this padded block, while the row
    // carries the short form.
    Bytes padded(128, 0);
    std::copy(shortIn.begin(), shortIn.end(), padded.end() - 5);
    out << "gf05 " << which << " " << hex(shortIn) << " "
        << hex(rsa_test::raw_public(key.get(), padded)) << "\n";
    // The modulus itself is the smallest value out of range, so the refusal is written directly,
    // without an OpenSSL call.
    out << "gf05 " << which << " " << hex(n) << " -\n";

    // Type 1 blocks: OpenSSL's own padding, and the hand-made cases.
    for (uint32_t len : {1u, 116u, 117u}) {
      // A type 1 block spends 3 bytes on its markers and at least 8 on padding, so 117 is the
      // longest message that fits in 128 bytes; 116 leaves nine padding bytes.
      Bytes msg(len);
      for (auto& x : msg) x = static_cast<uint8_t>(rng());
      out << "gf06 " << which << " " << hex(rsa_test::sign_type1(key.get(), msg)) << " " << len
          << " " << hex(msg) << "\n";
    }
    for (const rsa_test::Type1Case& c : rsa_test::type1_cases(rng)) {
      Bytes in = rsa_test::raw_private(key.get(), c.block);
      // The expected result comes from the case itself. When positive it is the message length,
      // and the message is the tail of the block: 116 would take offsets 12 to 127. Otherwise the
      // message column is "-".
      out << "gf06 " << which << " " << hex(in) << " " << c.result << " "
          << (c.result > 0 ? hex(Bytes(c.block.end() - c.result, c.block.end())) : std::string("-"))
          << "\n";
    }
  }
  return true;
}

// Writes text to path through a file beside it, renamed over it once complete.
bool write_file(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing first flushes the buffer, so a late write error shows in the stream state tested next.
  // The rename runs only if that test passes, which keeps an incomplete file from replacing the
  // target.
  out.close();
  if (!out || rename(temp.c_str(), path.c_str()) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <tests/data dir> <deploy/dev dir>\n", argv[0]);
    return 2;
  }
  std::ostringstream mpint, rsa;
  write_mpint(mpint);
  if (!write_rsa(rsa, argv[2])) return 1;
  const std::string dir = argv[1];
  // The second file is attempted only after the first is in place. Each is replaced whole, but the
  // two are not replaced as a pair.
  return write_file(dir + "/mpint_vectors.txt", mpint.str()) &&
                 write_file(dir + "/rsa_vectors.txt", rsa.str())
             ? 0
             : 1;
}
