// divide64.cpp: the image's own unsigned 64-bit division, in place of libgcc's. The stub
// divides 64-bit numbers only for progress and number texts, where a shift-and-subtract
// loop of a few dozen bytes is fast enough; libgcc's copy costs 750 bytes of code and
// brings unwind tables that alone take a 512-byte section of the image. Linked into the
// image only (the unit tests keep libgcc's), as an object, so it wins over the library.
extern "C" unsigned long long __udivmoddi4(unsigned long long dividend, unsigned long long divisor,
                                           unsigned long long *remainderOut) {
  unsigned long long quotient = 0, remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((dividend >> bit) & 1);
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1ULL << bit;
    }
  }
  if (remainderOut != nullptr) *remainderOut = remainder;
  return quotient;
}

extern "C" unsigned long long __udivdi3(unsigned long long dividend, unsigned long long divisor) {
  return __udivmoddi4(dividend, divisor, nullptr);
}

extern "C" unsigned long long __umoddi3(unsigned long long dividend, unsigned long long divisor) {
  unsigned long long remainder;
  __udivmoddi4(dividend, divisor, &remainder);
  return remainder;
}
