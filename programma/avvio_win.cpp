#include "programma/avvio.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "nucleo/mux.h"
#include "nucleo/servizio.h"
#include "programma/avvio_automatico.h"
#include "programma/barra.h"
#include "programma/ciclo.h"
#include "programma/fotografia.h"
#include "programma/processi.h"
#include "programma/sonde.h"
#include "rete/client_sistema.h"
#include "rete/server_http.h"
#include "risorse/icona.h"

namespace programma {

namespace {

// Il compito del menu: un clic alla volta, per sempre. Un clic che arriva mentre si avvia il
// browser va perso, come vuole la barra.
void compitoMenu(std::array<Clic, 3> voci) {
  for (;;) {
    switch (AspettaClic(voci)) {
      case 0:
        apriBrowser(IndirizzoPaginaStato());
        break;
      case 1:
        apriBrowser(IndirizzoDisinstalla());
        break;
      default:
        LaBarra().Esci();
        ExitProcess(0);
    }
  }
}

// Il limite di ogni richiesta all'endpoint, rinvii e corpo compresi.
constexpr std::chrono::milliseconds tempoMassimoRichiesta{20'000};

// Quanto si aspetta il filo del server all'uscita: poco, il processo finisce comunque.
constexpr std::chrono::milliseconds attesaInterruzione{500};

// Il suggerimento dice se la porta è già nostra. Chi lo sceglie e chi lo cambia lo fa sotto
// muSuggerimento, così il compito della porta e alPronto non si scavalcano; il thread della
// barra non lo prende mai.
std::mutex muSuggerimento;
bool serviamo = false;

void mettiSuggerimento() {
  LaBarra().ImpostaSuggerimento(serviamo ? std::string(SuggerimentoBarra)
                                         : SuggerimentoPortaOccupata());
}

// Il server che serve, se c'è: all'uscita se ne interrompono le connessioni.
std::atomic<rete::ServerHTTP*> serverInUso{nullptr};

// Serve la pagina, i documenti e la disinstallazione finché il processo vive.
void servi(rete::ServerHTTP& server) {
  serverInUso = &server;
  server.Servi(nucleo::NuovoMux(documentoUso, documentoDiagnostica, disinstalla));
}

// L'uscita della barra, da Esci o dalla disinstallazione, subito prima della fine del processo:
// le connessioni ancora aperte (la pagina di stato, il gadget) si chiudono di colpo. Chiuse
// dolcemente resterebbero in TIME_WAIT dalla nostra parte, e la copia che riparte subito dopo
// non potrebbe legare la porta per minuti.
void allUscita() {
  if (rete::ServerHTTP* server = serverInUso.load()) server->Interrompi(attesaInterruzione);
}

// La porta tenuta da un altro programma, o dalle connessioni chiuse della copia di prima (su
// Windows un ascolto esclusivo non si rilega finché restano in TIME_WAIT, fino a quattro
// minuti): si riprova finché si lega, poi si serve e si apre la pagina.
void aspettaLaPorta() {
  for (;;) {
    std::this_thread::sleep_for(PausaPorta);
    auto ascolto = rete::ServerHTTP::Ascolta(nucleo::PortaServizio);
    if (nucleo::ErroreDi(ascolto)) continue;
    {
      std::lock_guard<std::mutex> lk(muSuggerimento);
      serviamo = true;
      mettiSuggerimento();
    }
    apriBrowser(IndirizzoPaginaStato());
    servi(*std::get<0>(ascolto).release());
    return;
  }
}

void alPronto() {
  Barra& barra = LaBarra();
  barra.ImpostaIcona(risorse::IconaICO());
  {
    std::lock_guard<std::mutex> lk(muSuggerimento);
    mettiSuggerimento();
  }
  std::array<Clic, 3> voci{
      barra.AggiungiVoce("Apri pagina di stato", "Mostra numeri e indirizzo per il gadget"),
      barra.AggiungiVoce("Disinstalla\u2026", "Togli l'avvio automatico e cancella il programma"),
      barra.AggiungiVoce("Esci", "Ferma il Ticchetto su questo PC (riparte al prossimo avvio)"),
  };
  std::thread(compitoMenu, std::move(voci)).detach();
}

}  // namespace

std::string RigaBrowser(std::string_view url) {
  std::string riga = "/c start \"\" ";
  riga += url;
  return riga;
}

void apriBrowser(std::string_view url) {
  AvviaSenzaAspettare("cmd", RigaBrowser(url));
}

int avvia(const EndpointUso& endpoint) {
  // Una copia per sessione: il mutex con nome, preso prima della porta. Chi lo trova già preso
  // (o non riesce a chiederlo) mostra la pagina della copia che gira e basta. Non si chiude
  // mai: lo rilascia la fine del processo.
  HANDLE unaCopia = CreateMutexW(nullptr, FALSE, NomeMutexUnaCopia);
  if (unaCopia == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    apriBrowser(IndirizzoPaginaStato());
    return 0;
  }

  // La porta prima di tutto il resto, così la prima richiesta del browser aspetta in coda
  // invece di essere rifiutata.
  auto ascolto = rete::ServerHTTP::Ascolta(nucleo::PortaServizio);
  // Da qui in poi serviamo lo cambia il compito della porta: le scelte dell'avvio usano questa.
  const bool legata = !nucleo::ErroreDi(ascolto);
  serviamo = legata;

  registraAvvioAutomatico();
  impostaDiagnosticaIniziale(statoIstantaneo());

  // Il server vive quanto il processo: lo si lascia andare, non lo si distrugge mai.
  if (legata) {
    rete::ServerHTTP* server = std::get<0>(ascolto).release();
    std::thread([server] { servi(*server); }).detach();
  } else {
    std::thread(aspettaLaPorta).detach();
  }
  std::thread(cicloEterno, rete::NuovoClientHTTP(tempoMassimoRichiesta), endpoint.url,
              lavorandoWindows, nullptr)
      .detach();

  // Senza porta la pagina si apre quando la porta è nostra: prima mostrerebbe altro o nulla.
  if (legata) apriBrowser(IndirizzoPaginaStato());
  LaBarra().Esegui(alPronto, allUscita);
  return 0;
}

}  // namespace programma
