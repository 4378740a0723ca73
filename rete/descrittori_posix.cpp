#include "rete/descrittori.h"

#include <poll.h>
#include <sys/resource.h>

namespace rete {

void AlzaLimiteDeiFileDelProcesso() {
  rlimit limite{};
  if (getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur >= limite.rlim_max) return;
  limite.rlim_cur = limite.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limite);
}

std::optional<std::uint64_t> LimiteDeiFileDelProcesso() {
  rlimit limite{};
  if (getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limite.rlim_cur);
}

bool ConnessioneDaAccettare(std::uintptr_t ascolto) {
  pollfd p{static_cast<int>(ascolto), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace rete
