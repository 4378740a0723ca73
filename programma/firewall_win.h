// La lettura del firewall di Windows senza diritti d'amministratore, attraverso COM: i profili
// correnti e le loro impostazioni, le regole in entrata che riguardano il servizio
// (INetFwPolicy2) e la categoria delle reti collegate (INetworkListManager).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "nucleo/firewall.h"

namespace programma {

// I fatti come il sistema li dà ora; ogni domanda fallita resta senza risposta. Inizializza COM
// per il thread che chiama, se non lo è già.
nucleo::FattiFirewall LeggiFattiFirewall();

// I fatti letti e giudicati.
nucleo::StatoFirewall LeggiFirewall();

struct TempiGuardiaFirewall {
  // Se nessun gadget ha letto entro questo tempo dalla partenza, si rilegge una volta: la prima
  // lettura può essere venuta prima che la rete fosse su.
  std::chrono::milliseconds primoGadget = std::chrono::minutes(5);
  // Una rilettura chiesta (Rileggi) si fa solo se l'ultima lettura è più vecchia di così.
  std::chrono::milliseconds pausaRiletture = std::chrono::minutes(1);
};

// Un thread che legge con `leggi` (nel suo appartamento COM): subito, dopo ogni ondata di cambi
// d'indirizzo, una volta `primoGadget` dopo la partenza se `giaLettoDaUnGadget` risponde di no,
// e quando gli si chiede. Mai a ogni giro: una lettura vera scorre tutte le regole del PC.
class GuardiaFirewall {
 public:
  GuardiaFirewall(std::function<nucleo::StatoFirewall()> leggi,
                  std::function<bool()> giaLettoDaUnGadget, TempiGuardiaFirewall tempi = {});
  // Ferma il thread e lo aspetta.
  ~GuardiaFirewall();
  GuardiaFirewall(const GuardiaFirewall&) = delete;
  GuardiaFirewall& operator=(const GuardiaFirewall&) = delete;

  // L'ultima lettura; vuota prima della prima. Da qualunque thread.
  std::optional<nucleo::StatoFirewall> Ultima() const;
  // Chiede una lettura nuova, per chi mostra la parola adesso; non aspetta.
  void Rileggi();

  struct Interno;

 private:
  std::unique_ptr<Interno> interno_;
};

// La guardia di FirewallDelProcesso, con LeggiFirewall e i tempi di sempre. Da chiamare una
// volta, nella copia che serve; `giaLettoDaUnGadget` vuota vale "no".
void AvviaGuardiaFirewallDelProcesso(std::function<bool()> giaLettoDaUnGadget = {});

}  // namespace programma
