// The vector-permute AES on SSSE3 (pshufb). Compiled with -mssse3 (this file only); runs only
// where cpu_features() reports kCpuVector and not kCpuAes.
#include "aes/aes_internal.h"
#include "aes/aes_vperm_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>

namespace talvex {
namespace {

typedef __m128i V;
typedef __m128i T;
const bool kPairs = true;

inline V vload(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void vstore(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline T vtab(const vperm::Table& t) { return vload(t.v); }
inline V vxor(V a, V b) { return _mm_xor_si128(a, b); }
inline V vdup8(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
inline V vdup32(uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
// pshufb gives 0 where bit 7 of the index is set; every index here is below 16 or has it set.
inline V lookup(V tab, V idx) { return _mm_shuffle_epi8(tab, idx); }
inline V lo_nibble(V x, V m) { return _mm_and_si128(x, m); }
inline V hi_nibble(V x, V m) { return _mm_and_si128(_mm_srli_epi16(x, 4), m); }
inline V rot1(V v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
inline V rot2(V v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
inline V shift_rows(V v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11));
}
inline V inv_shift_rows(V v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
}
inline V transpose(V v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}
// 02 * every byte: doubled, and 1b where the top bit was set (a signed compare, no branch).
inline V xtime(V v) {
  const V top = _mm_cmplt_epi8(v, _mm_setzero_si128());
  return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(top, vdup8(0x1b)));
}
inline V rot_word(V k) {
  return _mm_shuffle_epi8(
      k, _mm_setr_epi8(13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12));
}
inline V shift_word(V v, unsigned n) {
  return n == 1 ? _mm_slli_si128(v, 4) : _mm_slli_si128(v, 8);
}

}  // namespace
}  // namespace talvex

#include "aes/aes_vperm_impl.h"

#endif
