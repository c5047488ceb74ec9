#include "talo-host/window/pixel_order.h"

#include <cstring>

#include "talo-session/protocol/message.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talo {

static_assert(kPictureBytes % 16 == 0);

void rgba_to_bgra(const std::uint8_t* from, std::uint8_t* to) {
#if defined(__SSE2__)
  // Four pixels at a time with the vector unit that every x86-64 has (the compiler does not
  // vectorise the plain loop below at this build's optimisation level): green and alpha kept by
  // a mask, red shifted down to blue's place and blue up to red's, within each 32-bit pixel.
  const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  for (std::size_t i = 0; i < kPictureBytes; i += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i red_to_blue = _mm_and_si128(_mm_srli_epi32(p, 16), low_byte);
    const __m128i blue_to_red = _mm_slli_epi32(_mm_and_si128(p, low_byte), 16);
    const __m128i q = _mm_or_si128(_mm_and_si128(p, green_alpha), _mm_or_si128(red_to_blue, blue_to_red));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), q);
  }
#else
  // One pixel at a time where there is no such unit.
  for (std::size_t i = 0; i < kPictureBytes; i += 4) {
    std::uint32_t p;
    std::memcpy(&p, from + i, 4);
    p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    std::memcpy(to + i, &p, 4);
  }
#endif
}

}  // namespace talo
