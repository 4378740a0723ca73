#include "programma/avvio_win.h"

#include <windows.h>

#include <mutex>
#include <utility>

#include "programma/avvio.h"
#include "programma/barra_win.h"
#include "programma/firewall_win.h"
#include "programma/sonde_win.h"
#include "rete/client_sistema.h"
#include "risorse/icona.h"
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

// Il suggerimento dice se la porta è già nostra. Chi lo sceglie e chi lo cambia lo fa sotto
// muSuggerimento, così l'avvio, il compito della porta e alPronto non si scavalcano; il thread
// della barra non lo prende mai. Prima di alPronto l'icona non c'è: si tiene soltanto.
std::mutex muSuggerimento;
bool serviamo = false;
bool iconaPronta = false;

void mettiSuggerimento() {
  if (!iconaPronta) return;
  LaBarraDelProcesso().ImpostaSuggerimento(serviamo ? std::string(SuggerimentoBarra)
                                                    : SuggerimentoPortaOccupata());
}

void mostraPorta(bool s) {
  std::lock_guard<std::mutex> lk(muSuggerimento);
  serviamo = s;
  mettiSuggerimento();
}

void alPronto() {
  LaBarraDelProcesso().ImpostaIcona(risorse::IconaICO());
  {
    std::lock_guard<std::mutex> lk(muSuggerimento);
    iconaPronta = true;
    mettiSuggerimento();
  }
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
  op.MostraPorta = mostraPorta;
  op.AspettaLaFine = [](std::function<void()> allUscita) {
    // Qui arriva solo la copia che serve: il firewall lo guarda lei.
    AvviaGuardiaFirewallDelProcesso();
    LaBarraDelProcesso().Esegui(azioniMenu(), alPronto, std::move(allUscita));
  };
  op.Parole = nucleo::ParoleWindows;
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
