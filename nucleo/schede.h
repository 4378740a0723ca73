// La scelta dell'indirizzo IPv4 da annunciare al gadget, fra quelli delle schede di rete del PC.
// Logica pura sui testi: non elenca schede e non apre socket; non fallisce mai, e quando nulla
// va bene dà il testo vuoto.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nucleo {

// Una scheda di rete: il nome che il sistema mostra e i suoi indirizzi IPv4 in decimale puntato,
// nell'ordine in cui il sistema li elenca.
struct Scheda {
  std::string Nome;
  std::vector<std::string> Indirizzi;
};

// Vero se il nome, in minuscolo, contiene il frammento di una scheda virtuale nota
// (hypervisor, container, WSL, VPN, Bluetooth, cattura di pacchetti).
bool SembraVirtuale(std::string_view nome);

// Lo stesso per i nomi delle interfacce di Linux: vero se il nome, in minuscolo, comincia con il
// prefisso di un'interfaccia virtuale nota (container, macchine virtuali, reti sovrapposte, VPN,
// tunnel). Solo l'inizio conta: "br-" prende i ponti di Docker e non br0, "tap" e "wg" non
// prendono un nome che li contenga a metà.
bool SembraVirtualeSuLinux(std::string_view nome);

// Il miglior indirizzo IPv4 privato della lista, così come è scritto, o il testo vuoto.
// 192.168.* batte 10.*, che batte il resto; a parità vince il primo.
std::string ScegliIP(const std::vector<std::string>& testi);

// L'indirizzo da annunciare: `preferito` se una scheda che non sembra virtuale lo ha identico,
// byte per byte; altrimenti il migliore privato delle schede non virtuali; altrimenti
// `preferito` se una scheda qualsiasi lo ha; e solo in mancanza il migliore di tutte.
std::string ScegliIPDaSchede(const std::vector<Scheda>& schede, std::string_view preferito);
// Lo stesso, con il riconoscitore delle schede virtuali scelto da chi chiama (SembraVirtuale per
// i nomi di Windows, SembraVirtualeSuLinux per quelli di Linux).
std::string ScegliIPDaSchede(const std::vector<Scheda>& schede, std::string_view preferito,
                             bool (*sembraVirtuale)(std::string_view));

}  // namespace nucleo
