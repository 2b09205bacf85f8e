// Code whose instructions depend on the target's instruction-set baseline and on nothing else:
// no header, no call, no floating point or vector passed by value, no array on the stack. Compiled
// for one ABI with two compiler targets by android_baseline.py, it must give the same instructions
// both times.
typedef unsigned char u8x16 __attribute__((vector_size(16)));
typedef unsigned int u32x4 __attribute__((vector_size(16)));

extern "C" {

// Sixteen-byte vectors: NEON or SSE registers where the baseline has them, core registers
// otherwise.
void baseline_xor_add(u32x4* out, const u32x4* a, const u32x4* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[i] = (a[i] ^ b[i]) + (a[i] >> 3);
}

// A byte shuffle by a constant pattern: one PSHUFB with SSSE3, a table lookup with NEON.
void baseline_reverse(u8x16* v) {
  *v = __builtin_shufflevector(*v, *v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// POPCNT where the baseline has it, a bit-counting sequence otherwise.
unsigned baseline_popcount(unsigned long long x) {
  return static_cast<unsigned>(__builtin_popcountll(x));
}

// A plain loop the vectoriser may widen.
unsigned baseline_sum(const unsigned* w, unsigned n) {
  unsigned s = 0;
  for (unsigned i = 0; i < n; ++i) s += w[i] * 3u;
  return s;
}

}  // extern "C"
