#include "programma/avvio_win.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "nucleo/suggerimento.h"
#include "programma/avvio.h"
#include "programma/barra_win.h"
#include "programma/del_processo.h"
#include "programma/firewall_win.h"
#include "programma/sonde_win.h"
#include "rete/client_sistema.h"
#include "risorse/icona.h"
#include "sistema/file.h"
#include "sistema/processi_win.h"

namespace programma {

namespace {

// Le voci del menu. Esci non aspetta nulla: un giro o una richiesta in corso si interrompono.
AzioniMenu azioniMenu() {
  AzioniMenu azioni;
  azioni.ApriPagina = [] { ApriBrowserDelProcesso(IndirizzoPaginaStato()); };
  azioni.Disinstalla = [] { ApriBrowserDelProcesso(IndirizzoDisinstalla()); };
  azioni.Esci = [] {
    LaBarraDelProcesso().Esci();
    ExitProcess(0);
  };
  return azioni;
}

// Come la diagnostica: le credenziali ci sono se il loro percorso esiste.
bool credenzialiTrovate() {
  const std::string percorso = PercorsoCredenzialiDelProcesso();
  return !percorso.empty() && sistema::Esiste(percorso);
}

StatoDellIcona& loStatoDellIcona() {
  // Mai distrutto, come la barra: il ciclo può chiamarlo fino all'ultimo istante.
  static StatoDellIcona* stato = new StatoDellIcona(LaBarraDelProcesso(), credenzialiTrovate);
  return *stato;
}

void alPronto() {
  loStatoDellIcona().Pronta(risorse::IconaICO(), risorse::IconaAttenzioneICO());
}

// Una copia per sessione: il mutex con nome. Non si chiude mai: lo rilascia la fine del
// processo.
nucleo::Esito<bool> prendiIlMutex() {
  HANDLE unaCopia = CreateMutexW(nullptr, FALSE, NomeMutexUnaCopia);
  if (unaCopia == nullptr) {
    return nucleo::Errore("CreateMutexW: errore " + std::to_string(GetLastError()));
  }
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

}  // namespace

StatoDellIcona::StatoDellIcona(Barra& barra, std::function<bool()> credenziali)
    : barra_(barra), credenziali_(std::move(credenziali)) {}

void StatoDellIcona::mostra() {
  if (!pronta_) return;
  if (attenzioneMostrata_ != attenzione_) {
    barra_.ImpostaIcona(attenzione_ ? iconaAttenzione_ : icona_);
    attenzioneMostrata_ = attenzione_;
  }
  std::string testo = serviamo_ ? suggerimento_ : SuggerimentoPortaOccupata();
  if (testo != suggerimentoMostrato_) {
    barra_.ImpostaSuggerimento(testo);
    suggerimentoMostrato_ = std::move(testo);
  }
}

void StatoDellIcona::MostraPorta(bool serviamo) {
  std::lock_guard<std::mutex> lk(mu_);
  serviamo_ = serviamo;
  mostra();
}

void StatoDellIcona::DopoIlGiro(const nucleo::Uso& uso, const nucleo::Limiti& limiti) {
  const bool trovate = credenziali_();
  std::lock_guard<std::mutex> lk(mu_);
  giro_ = true;
  suggerimento_ = nucleo::Suggerimento(uso, trovate);
  attenzione_ = nucleo::ChiedeAttenzione(uso, trovate, limiti);
  mostra();
}

void StatoDellIcona::Pronta(std::span<const std::uint8_t> icona,
                            std::span<const std::uint8_t> iconaAttenzione) {
  const bool trovate = credenziali_();
  std::lock_guard<std::mutex> lk(mu_);
  icona_ = icona;
  iconaAttenzione_ = iconaAttenzione;
  // Prima del primo giro, "Sto partendo…" (o le credenziali che mancano) come nella pagina.
  if (!giro_) {
    suggerimento_ = nucleo::Suggerimento(nucleo::UsoIniziale(), trovate);
    attenzione_ = nucleo::ChiedeAttenzione(nucleo::UsoIniziale(), trovate, {});
  }
  pronta_ = true;
  mostra();
}

std::string RigaBrowser(std::string_view url) {
  std::string riga = "/c start \"\" ";
  riga += url;
  return riga;
}

void ApriBrowserDelProcesso(std::string_view url) {
  sistema::AvviaSenzaAspettare("cmd", RigaBrowser(url));
}

void OperazioniDellaPiattaforma(OperazioniAvvio& op) {
  op.PrendiUnaCopia = prendiIlMutex;
  op.MostraPorta = [](bool serviamo) { loStatoDellIcona().MostraPorta(serviamo); };
  op.AspettaLaFine = [](std::function<void()> allUscita) {
    // Qui arriva solo la copia che serve: il firewall lo guarda lei.
    AvviaGuardiaFirewallDelProcesso(UnGadgetHaLettoDelProcesso);
    LaBarraDelProcesso().Esegui(azioniMenu(), alPronto, std::move(allUscita));
  };
  op.Parole = nucleo::ParoleWindows;
  op.annunci.DopoIlGiro = [](const nucleo::Uso& uso, const nucleo::Limiti& limiti) {
    loStatoDellIcona().DopoIlGiro(uso, limiti);
  };
  // Senza icona nell'area di notifica l'avviso non si vede: nessun altro canale lo riprende.
  op.annunci.Avvisa = [](const nucleo::Avviso& avviso) { LaBarraDelProcesso().Avvisa(avviso); };
  op.Lavorando = LavorandoWindowsDelProcesso;
  // L'autorità c'è solo nelle prove da fuori su Linux: qui vale sempre l'archivio di sistema.
  op.NuovoClient = [](std::chrono::milliseconds tempoMassimo, const std::string&) {
    return rete::NuovoClientHTTP(tempoMassimo);
  };
  // L'icona se ne va con il processo, senza restare fantasma nell'area di notifica.
  op.Termina = [](int stato) {
    LaBarraDelProcesso().Esci();
    ExitProcess(static_cast<UINT>(stato));
  };
}

}  // namespace programma
