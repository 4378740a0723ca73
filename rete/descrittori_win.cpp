#include "rete/descrittori.h"

namespace rete {

void alzaLimiteDeiFile() {}

std::optional<std::uint64_t> limiteDeiFile() {
  return std::nullopt;
}

}  // namespace rete
