// Il firewall di Windows come lo vede questo processo: l'ultima lettura, che fa soltanto
// Windows (firewall_win.h dice quando).
#pragma once

#include <optional>

#include "nucleo/firewall.h"

namespace programma {

// L'ultima lettura; vuota prima della prima e fuori da Windows. Da qualunque thread.
std::optional<nucleo::StatoFirewall> FirewallDelProcesso();

// Chiede una lettura nuova per chi mostra la parola adesso (la pagina aperta, che chiede ogni
// 30 s): se ne fa al più una al minuto. Non aspetta; fuori da Windows non fa nulla.
void RileggiFirewallDelProcesso();

}  // namespace programma
