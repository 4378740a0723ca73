// La lettura del firewall di Windows senza diritti d'amministratore, attraverso COM: i profili
// correnti e le loro impostazioni, le regole in entrata che riguardano il servizio
// (INetFwPolicy2) e la categoria delle reti collegate (INetworkListManager).
#pragma once

#include <chrono>
#include <functional>

#include "nucleo/firewall.h"

namespace programma {

// Se nessun gadget ha letto entro questo tempo dalla partenza, si rilegge una volta: la prima
// lettura può essere venuta prima che la rete fosse su.
inline constexpr std::chrono::minutes AttesaPrimoGadget{5};

// I fatti come il sistema li dà ora; ogni domanda fallita resta senza risposta. Inizializza COM
// per il thread che chiama, se non lo è già.
nucleo::FattiFirewall LeggiFattiFirewall();

// I fatti letti e giudicati.
nucleo::StatoFirewall LeggiFirewall();

// Fa partire il thread che legge il firewall per FirewallDelProcesso: subito, dopo ogni ondata di
// cambi d'indirizzo, e una volta AttesaPrimoGadget dopo la partenza se `giaLettoDaUnGadget`
// risponde di no. Da chiamare una volta, nella copia che serve.
void AvviaGuardiaFirewallDelProcesso(std::function<bool()> giaLettoDaUnGadget = [] {
  return false;
});

}  // namespace programma
