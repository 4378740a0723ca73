#include "rete/descrittori.h"

#include <winsock2.h>

namespace rete {

void AlzaLimiteDeiFileDelProcesso() {}

std::optional<std::uint64_t> LimiteDeiFileDelProcesso() {
  return std::nullopt;
}

bool ConnessioneDaAccettare(std::uintptr_t ascolto) {
  WSAPOLLFD p{static_cast<SOCKET>(ascolto), POLLRDNORM, 0};
  return WSAPoll(&p, 1, 0) == 1 && (p.revents & POLLRDNORM) != 0;
}

}  // namespace rete
