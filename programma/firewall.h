// Il firewall di Windows come lo vede questo processo: l'ultima lettura, che fa soltanto
// Windows (firewall_win.h dice quando).
#pragma once

#include <optional>

#include "nucleo/firewall.h"

namespace programma {

// L'ultima lettura; vuota prima della prima e fuori da Windows. Da qualunque thread.
std::optional<nucleo::StatoFirewall> FirewallDelProcesso();

}  // namespace programma
