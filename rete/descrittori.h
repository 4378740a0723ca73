// Il limite dei file aperti del processo, che su POSIX conta anche le prese: il server ne
// decide il tetto delle connessioni. Su Windows le prese non hanno un limite per processo.
#pragma once

#include <cstdint>
#include <optional>

namespace rete {

// Alza il limite morbido dei file aperti fino al rigido (systemd dà ai servizi 1024 morbido
// e molti di più rigido). Una volta, all'avvio, prima di ascoltare; se non si può il tetto del
// server si adatta al limite che c'è. Su Windows non fa niente.
void AlzaLimiteDeiFileDelProcesso();

// Il limite morbido di adesso; nullopt se non c'è, o è illimitato.
std::optional<std::uint64_t> LimiteDeiFileDelProcesso();

// Vero se sulla presa d'ascolto c'è una connessione da accettare, senza aspettare.
bool ConnessioneDaAccettare(std::uintptr_t ascolto);

}  // namespace rete
