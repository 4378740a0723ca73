// Le sonde del PC, su Windows e su Linux: la versione di Claude Code, se Claude Code sta
// lavorando, le schede di rete, l'indirizzo della strada verso fuori e la diagnostica del
// momento. Nessuna segnala errori: ogni guasto diventa un valore neutro (la versione di
// ripiego, falso, vuoto).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/schede.h"

namespace programma {

// Quanto può durare la domanda di versione.
inline constexpr std::chrono::milliseconds ScadenzaVersione{10'000};

// La versione di Claude Code secondo "claude --version" (su Windows attraverso "cmd /c"); mai
// vuota. Su Linux "claude" si cerca con CercaProgramma nel PATH, e alla scadenza finisce tutto
// il gruppo di processi della domanda.
std::string VersioneClaudeDelProcesso();
// Come sopra, ma con una scadenza scelta da chi chiama.
std::string VersioneClaudeEntro(std::chrono::milliseconds scadenza);

// Le schede accese, non di loopback, con almeno un indirizzo IPv4, nell'ordine del sistema. Su
// Linux accesa vuol dire su e collegata (IFF_UP e IFF_RUNNING), come lo stato operativo di
// Windows, e gli indirizzi si raccolgono per nome d'interfaccia.
std::vector<nucleo::Scheda> SchedeLocaliDelProcesso();

// L'indirizzo IPv4 locale della strada verso Internet, in decimale puntato, o il testo vuoto.
std::string IpDiUscitaDelProcesso();
// Lo stesso verso un indirizzo IPv4 dato (in decimale puntato), porta 80; nulla viene spedito.
std::string IpDiUscitaVerso(std::string_view ipv4);

// Il riconoscitore delle schede virtuali per i nomi che dà questo sistema: nucleo::SembraVirtuale
// su Windows, nucleo::SembraVirtualeSuLinux su Linux.
bool SembraVirtualeDelProcesso(std::string_view nome);

// Ciò che la diagnostica vuole sapere del PC in questo momento.
struct StatoIstantaneo {
  bool CredenzialiTrovate = false;
  std::string IP;         // l'indirizzo da dare al gadget, forse vuoto
  std::string URLGadget;  // "http://<IP>:8787/uso.json", vuoto se manca l'indirizzo
};
// Le credenziali trovate se il loro percorso esiste (di qualunque tipo: nulla si apre né si
// legge), e l'indirizzo scelto fra le schede locali con la strada verso fuori come preferita.
StatoIstantaneo StatoIstantaneoDelProcesso();

}  // namespace programma
