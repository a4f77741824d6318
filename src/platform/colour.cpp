/*
 * Scales alpha only, with the factor clamped to 0..1 and the result rounded: alpha 200 at 0.5
 * gives 100.
 */
#include "platform/colour.h"

#include <algorithm>
#include <cmath>

namespace vesk::platform {

ImU32 scale_premultiplied(ImU32 c, float factor) {
  const float a = static_cast<float>(alpha_of(c)) * std::clamp(factor, 0.0f, 1.0f);
  return with_alpha(c, static_cast<std::uint8_t>(std::lround(a)));
}

}  // namespace vesk::platform
