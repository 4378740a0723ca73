#include "programma/avvio_win.h"

#include <windows.h>

#include <array>
#include <mutex>
#include <thread>
#include <utility>

#include "programma/avvio.h"
#include "programma/barra_win.h"
#include "programma/sonde_win.h"
#include "rete/client_sistema.h"
#include "risorse/icona.h"
#include "sistema/processi_win.h"

namespace programma {

namespace {

// Il compito del menu: un clic alla volta, per sempre. Un clic che arriva mentre si avvia il
// browser va perso, come vuole la barra.
void compitoMenu(std::array<Clic, 3> voci) {
  for (;;) {
    switch (AspettaClic(voci)) {
      case 0:
        ApriBrowserDelProcesso(IndirizzoPaginaStato());
        break;
      case 1:
        ApriBrowserDelProcesso(IndirizzoDisinstalla());
        break;
      default:
        LaBarra().Esci();
        ExitProcess(0);
    }
  }
}

// Il suggerimento dice se la porta è già nostra. Chi lo sceglie e chi lo cambia lo fa sotto
// muSuggerimento, così l'avvio, il compito della porta e alPronto non si scavalcano; il thread
// della barra non lo prende mai. Prima di alPronto l'icona non c'è: si tiene soltanto.
std::mutex muSuggerimento;
bool serviamo = false;
bool iconaPronta = false;

void mettiSuggerimento() {
  if (!iconaPronta) return;
  LaBarra().ImpostaSuggerimento(serviamo ? std::string(SuggerimentoBarra)
                                         : SuggerimentoPortaOccupata());
}

void mostraPorta(bool s) {
  std::lock_guard<std::mutex> lk(muSuggerimento);
  serviamo = s;
  mettiSuggerimento();
}

void alPronto() {
  Barra& barra = LaBarra();
  barra.ImpostaIcona(risorse::IconaICO());
  {
    std::lock_guard<std::mutex> lk(muSuggerimento);
    iconaPronta = true;
    mettiSuggerimento();
  }
  std::array<Clic, 3> voci{
      barra.AggiungiVoce("Apri pagina di stato", "Mostra numeri e indirizzo per il gadget"),
      barra.AggiungiVoce("Disinstalla\u2026", "Togli l'avvio automatico e cancella il programma"),
      barra.AggiungiVoce("Esci", "Ferma il Ticchetto su questo PC (riparte al prossimo avvio)"),
  };
  std::thread(compitoMenu, std::move(voci)).detach();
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
    LaBarra().Esegui(alPronto, std::move(allUscita));
  };
  op.Parole = nucleo::ParoleWindows;
  op.Lavorando = LavorandoWindowsDelProcesso;
  // L'autorità c'è solo nelle prove da fuori su Linux: qui vale sempre l'archivio di sistema.
  op.NuovoClient = [](std::chrono::milliseconds tempoMassimo, const std::string&) {
    return rete::NuovoClientHTTP(tempoMassimo);
  };
  // L'icona se ne va con il processo, senza restare fantasma nell'area di notifica.
  op.Termina = [](int stato) {
    LaBarra().Esci();
    ExitProcess(static_cast<UINT>(stato));
  };
}

}  // namespace programma
