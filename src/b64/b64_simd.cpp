// Vector path of the B64 codec: four groups (12 bytes, 16 symbols) a step, with the alphabet and
// the reverse table held in vector registers and looked up by byte shuffles (PSHUFB on x86,
// TBL/TBX on AArch64, VTBL/VTBX on 32-bit ARM), so that no memory address depends on the data
// or the text. Compiled with SSSE3 (x86) or NEON (32-bit ARM) for this file only; the codec
// calls it only when the CPU has the vector unit (cpu_uses(kCpuVector)). The results are those of
// the portable chunk loops of b64.cpp, bit for bit.
#include <string.h>

#include "b64/b64_internal.h"
#include "common/bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define TALVEX_B64_SIMD 1
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_NEON))
#include <arm_neon.h>
#define TALVEX_B64_SIMD 1
#endif

#if defined(TALVEX_B64_SIMD)
namespace {

// Byte positions of the 12 data bytes in the four 32-bit lanes: b0 b1 b2 of group k in lane k,
// the top byte of each lane empty; and back.
const uint8_t kSpread[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
const uint8_t kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

// True when the 16 bytes at in are all non-zero, tested first to last and stopping at the
// first zero, so that nothing after a zero byte is read.
inline bool whole_chunk(const uint8_t* in) {
  for (uint32_t i = 0; i < 16u; ++i) {
    if (in[i] == 0) return false;
  }
  return true;
}

}  // namespace
#endif

#if defined(__x86_64__) || defined(__i386__)

namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Symbols of the 16 values v (each below 64): four shuffles of 16 table bytes by the low four
// bits, each kept where bits 4-5 select its quarter.
inline __m128i map64(const __m128i t[4], __m128i v) {
  const __m128i lo = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  const __m128i hi = _mm_and_si128(v, _mm_set1_epi8(0x30));
  __m128i r = _mm_and_si128(_mm_shuffle_epi8(t[0], lo), _mm_cmpeq_epi8(hi, _mm_setzero_si128()));
  r = _mm_or_si128(
      r, _mm_and_si128(_mm_shuffle_epi8(t[1], lo), _mm_cmpeq_epi8(hi, _mm_set1_epi8(0x10))));
  r = _mm_or_si128(
      r, _mm_and_si128(_mm_shuffle_epi8(t[2], lo), _mm_cmpeq_epi8(hi, _mm_set1_epi8(0x20))));
  r = _mm_or_si128(
      r, _mm_and_si128(_mm_shuffle_epi8(t[3], lo), _mm_cmpeq_epi8(hi, _mm_set1_epi8(0x30))));
  return r;
}

// Values of the 16 codes c from the 128-byte table held as eight rows of 16, u[0] = row 0 and
// u[k] = row k XOR row k - 1. PSHUFB by c - 16k takes row k's entry for the low four bits of c
// wherever c - 16k is below 128 and gives 0 where it has its top bit set: for a code c below
// 128 with high nibble h, rows 0 to h answer, and their XOR telescopes to row h. Codes of 128 and
// above get 64 by a mask.
inline __m128i map128(const __m128i u[8], __m128i c) {
  const __m128i step = _mm_set1_epi8(16);
  const __m128i c1 = _mm_sub_epi8(c, step), c2 = _mm_sub_epi8(c1, step);
  const __m128i c3 = _mm_sub_epi8(c2, step), c4 = _mm_sub_epi8(c3, step);
  const __m128i c5 = _mm_sub_epi8(c4, step), c6 = _mm_sub_epi8(c5, step);
  const __m128i c7 = _mm_sub_epi8(c6, step);
  const __m128i r = _mm_xor_si128(
      _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(u[0], c), _mm_shuffle_epi8(u[1], c1)),
                    _mm_xor_si128(_mm_shuffle_epi8(u[2], c2), _mm_shuffle_epi8(u[3], c3))),
      _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(u[4], c4), _mm_shuffle_epi8(u[5], c5)),
                    _mm_xor_si128(_mm_shuffle_epi8(u[6], c6), _mm_shuffle_epi8(u[7], c7))));
  const __m128i high = _mm_cmplt_epi8(c, _mm_setzero_si128());  // codes 128 to 255
  return _mm_or_si128(_mm_andnot_si128(high, r), _mm_and_si128(high, _mm_set1_epi8(64)));
}

// Lane k = b0 | b1 << 8 | b2 << 16 of group k -> its four values e0..e3, e0 lowest.
inline __m128i group_values(__m128i g) {
  const __m128i low = _mm_and_si128(g, _mm_set1_epi32(0x003F3F3F));
  const __m128i e3 =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(g, 2), _mm_set1_epi32(0x30)),
                                _mm_and_si128(_mm_srli_epi32(g, 12), _mm_set1_epi32(0x0C))),
                   _mm_and_si128(_mm_srli_epi32(g, 22), _mm_set1_epi32(0x03)));
  return _mm_or_si128(low, _mm_slli_epi32(e3, 24));
}

// Lane k = d0 | d1 << 8 | d2 << 16 | d3 << 24 of group k (values 0 to 64) -> its three bytes.
inline __m128i group_bytes(__m128i d) {
  const __m128i d3 = _mm_srli_epi32(d, 24);
  const __m128i top =
      _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(d3, _mm_set1_epi32(0x30)), 2),
                                _mm_slli_epi32(_mm_and_si128(d3, _mm_set1_epi32(0x0C)), 12)),
                   _mm_slli_epi32(_mm_and_si128(d3, _mm_set1_epi32(0x03)), 22));
  return _mm_or_si128(_mm_and_si128(d, _mm_set1_epi32(0x00FFFFFF)), top);
}

inline __m128i rotr3(__m128i w) {
  return _mm_or_si128(_mm_srli_epi32(w, 3), _mm_slli_epi32(w, 29));
}
inline __m128i rotl3(__m128i w) {
  return _mm_or_si128(_mm_slli_epi32(w, 3), _mm_srli_epi32(w, 29));
}

}  // namespace

void talvex::b64_encode_chunks_simd(const uint8_t* alphabet, uint32_t mask, uint8_t* buf,
                                    size_t count) {
  const __m128i t[4] = {load(alphabet), load(alphabet + 16), load(alphabet + 32),
                        load(alphabet + 48)};
  const __m128i spread = load(kSpread);
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  for (size_t c = count; c > 0; --c) {
    const __m128i w = _mm_xor_si128(rotr3(load(buf + 12u * (c - 1u))), m);
    const __m128i v = group_values(_mm_shuffle_epi8(w, spread));
    // The 16 bytes read are in registers before the symbols are stored over them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 16u * (c - 1u)), map64(t, v));
  }
}

size_t talvex::b64_decode_chunks_simd(const uint8_t* reverse, uint32_t mask, uint8_t* text) {
  __m128i t[8];
  t[0] = load(reverse);
  for (int k = 1; k < 8; ++k)
    t[k] = _mm_xor_si128(load(reverse + 16 * k), load(reverse + 16 * (k - 1)));
  const __m128i pack = load(kPack);
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  size_t c = 0;
  for (; whole_chunk(text + 16u * c); ++c) {
    const __m128i d = map128(t, load(text + 16u * c));
    const __m128i w = rotl3(_mm_xor_si128(_mm_shuffle_epi8(group_bytes(d), pack), m));
    // Exactly 12 bytes: the output trails the input, and nothing after it changes.
    uint8_t* out = text + 12u * c;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), w);
    talvex::store32le(out + 8, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(w, 8))));
  }
  return c;
}

#elif defined(TALVEX_B64_SIMD)

namespace {

#if defined(__aarch64__)
inline uint8x16_t shuffle16(uint8x16_t table, uint8x16_t idx) { return vqtbl1q_u8(table, idx); }

struct Table64 {
  uint8x16x4_t t;
};
inline void load64(Table64* r, const uint8_t* p) { r->t = vld1q_u8_x4(p); }
inline uint8x16_t map64(const Table64& a, uint8x16_t v) { return vqtbl4q_u8(a.t, v); }

struct Table128 {
  uint8x16x4_t lo, hi;
};
inline void load128(Table128* r, const uint8_t* p, uint8x16_t flip) {
  r->lo = vld1q_u8_x4(p);
  r->hi = vld1q_u8_x4(p + 64);
  for (int k = 0; k < 4; ++k) {
    r->lo.val[k] = veorq_u8(r->lo.val[k], flip);
    r->hi.val[k] = veorq_u8(r->hi.val[k], flip);
  }
}
// TBL gives 0 for an index of 64 or more, TBX leaves such a lane as it was.
inline uint8x16_t map128(const Table128& a, uint8x16_t c) {
  const uint8x16_t r = vqtbl4q_u8(a.lo, c);
  return vqtbx4q_u8(r, a.hi, vsubq_u8(c, vdupq_n_u8(64)));
}
#else
inline uint8x8x2_t halves(uint8x16_t v) {
  uint8x8x2_t r;
  r.val[0] = vget_low_u8(v);
  r.val[1] = vget_high_u8(v);
  return r;
}
inline uint8x16_t shuffle16(uint8x16_t table, uint8x16_t idx) {
  const uint8x8x2_t t = halves(table);
  return vcombine_u8(vtbl2_u8(t, vget_low_u8(idx)), vtbl2_u8(t, vget_high_u8(idx)));
}

inline uint8x8x4_t load32(const uint8_t* p, uint8x8_t flip) {
  uint8x8x4_t r;
  for (int k = 0; k < 4; ++k) r.val[k] = veor_u8(vld1_u8(p + 8 * k), flip);
  return r;
}

struct Table64 {
  uint8x8x4_t q[2];
};
inline void load64(Table64* r, const uint8_t* p) {
  for (int k = 0; k < 2; ++k) r->q[k] = load32(p + 32 * k, vdup_n_u8(0));
}
// VTBL gives 0 for an index of 32 or more, VTBX leaves such a lane as it was.
inline uint8x8_t map64_half(const Table64& a, uint8x8_t v) {
  return vtbx4_u8(vtbl4_u8(a.q[0], v), a.q[1], vsub_u8(v, vdup_n_u8(32)));
}
inline uint8x16_t map64(const Table64& a, uint8x16_t v) {
  return vcombine_u8(map64_half(a, vget_low_u8(v)), map64_half(a, vget_high_u8(v)));
}

struct Table128 {
  uint8x8x4_t q[4];
};
inline void load128(Table128* r, const uint8_t* p, uint8x16_t flip) {
  for (int k = 0; k < 4; ++k) r->q[k] = load32(p + 32 * k, vget_low_u8(flip));
}
inline uint8x8_t map128_half(const Table128& a, uint8x8_t c) {
  uint8x8_t r = vtbl4_u8(a.q[0], c);
  r = vtbx4_u8(r, a.q[1], vsub_u8(c, vdup_n_u8(32)));
  r = vtbx4_u8(r, a.q[2], vsub_u8(c, vdup_n_u8(64)));
  return vtbx4_u8(r, a.q[3], vsub_u8(c, vdup_n_u8(96)));
}
inline uint8x16_t map128(const Table128& a, uint8x16_t c) {
  return vcombine_u8(map128_half(a, vget_low_u8(c)), map128_half(a, vget_high_u8(c)));
}
#endif

inline uint32x4_t group_values(uint32x4_t g) {
  const uint32x4_t low = vandq_u32(g, vdupq_n_u32(0x003F3F3Fu));
  const uint32x4_t e3 = vorrq_u32(vorrq_u32(vandq_u32(vshrq_n_u32(g, 2), vdupq_n_u32(0x30u)),
                                            vandq_u32(vshrq_n_u32(g, 12), vdupq_n_u32(0x0Cu))),
                                  vandq_u32(vshrq_n_u32(g, 22), vdupq_n_u32(0x03u)));
  return vorrq_u32(low, vshlq_n_u32(e3, 24));
}

inline uint32x4_t group_bytes(uint32x4_t d) {
  const uint32x4_t d3 = vshrq_n_u32(d, 24);
  const uint32x4_t top = vorrq_u32(vorrq_u32(vshlq_n_u32(vandq_u32(d3, vdupq_n_u32(0x30u)), 2),
                                             vshlq_n_u32(vandq_u32(d3, vdupq_n_u32(0x0Cu)), 12)),
                                   vshlq_n_u32(vandq_u32(d3, vdupq_n_u32(0x03u)), 22));
  return vorrq_u32(vandq_u32(d, vdupq_n_u32(0x00FFFFFFu)), top);
}

inline uint32x4_t rotr3(uint32x4_t w) { return vorrq_u32(vshrq_n_u32(w, 3), vshlq_n_u32(w, 29)); }
inline uint32x4_t rotl3(uint32x4_t w) { return vorrq_u32(vshlq_n_u32(w, 3), vshrq_n_u32(w, 29)); }

// Index vectors for shuffle16: the 0x80 entries are out of range and give 0.
inline uint8x16_t index(const uint8_t* p) { return vld1q_u8(p); }

}  // namespace

void talvex::b64_encode_chunks_simd(const uint8_t* alphabet, uint32_t mask, uint8_t* buf,
                                    size_t count) {
  Table64 t;
  load64(&t, alphabet);
  const uint8x16_t spread = index(kSpread);
  const uint32x4_t m = vdupq_n_u32(mask);
  for (size_t c = count; c > 0; --c) {
    const uint32x4_t w = veorq_u32(rotr3(vreinterpretq_u32_u8(vld1q_u8(buf + 12u * (c - 1u)))), m);
    const uint8x16_t g = shuffle16(vreinterpretq_u8_u32(w), spread);
    const uint8x16_t v = vreinterpretq_u8_u32(group_values(vreinterpretq_u32_u8(g)));
    // The 16 bytes read are in registers before the symbols are stored over them.
    vst1q_u8(buf + 16u * (c - 1u), map64(t, v));
  }
}

size_t talvex::b64_decode_chunks_simd(const uint8_t* reverse, uint32_t mask, uint8_t* text) {
  const uint8x16_t flip = vdupq_n_u8(0x40);
  Table128 t;
  load128(&t, reverse, flip);
  const uint8x16_t pack = index(kPack);
  const uint32x4_t m = vdupq_n_u32(mask);
  size_t c = 0;
  for (; whole_chunk(text + 16u * c); ++c) {
    const uint8x16_t d = veorq_u8(map128(t, vld1q_u8(text + 16u * c)), flip);
    const uint8x16_t bytes =
        shuffle16(vreinterpretq_u8_u32(group_bytes(vreinterpretq_u32_u8(d))), pack);
    const uint32x4_t w = rotl3(veorq_u32(vreinterpretq_u32_u8(bytes), m));
    // Exactly 12 bytes: the output trails the input, and nothing after it changes.
    uint8_t* out = text + 12u * c;
    talvex::store32le(out, vgetq_lane_u32(w, 0));
    talvex::store32le(out + 4, vgetq_lane_u32(w, 1));
    talvex::store32le(out + 8, vgetq_lane_u32(w, 2));
  }
  return c;
}

#else

// No vector path on this target (cpu_detect() never reports the vector unit): the codec keeps
// to its portable loops.
void talvex::b64_encode_chunks_simd(const uint8_t*, uint32_t, uint8_t*, size_t) {}
size_t talvex::b64_decode_chunks_simd(const uint8_t*, uint32_t, uint8_t*) { return 0; }

#endif
