/*
 * Formats TouchHoldPair and AmbientCustom as debug text. Byte fields are cast to unsigned so they
 * print as numbers, and doubled braces print literal braces.
 */
#include "buds_core/types.hpp"

#include <fmt/format.h>

namespace buds_core {

std::string debug_string(const TouchHoldPair& pair) {
  return fmt::format("TouchHoldPair {{ left: {}, right: {} }}", debug_name(pair.left),
                     debug_name(pair.right));
}

std::string debug_string(const AmbientCustom& custom) {
  return fmt::format("AmbientCustom {{ enabled: {}, left: {}, right: {}, tone: {} }}", custom.enabled,
                     static_cast<unsigned>(custom.left), static_cast<unsigned>(custom.right),
                     static_cast<unsigned>(custom.tone));
}

}  // namespace buds_core
