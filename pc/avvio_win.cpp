#include "avvio.h"

#include <windows.h>

#include <array>
#include <memory>
#include <thread>
#include <utility>

#include "avvio_automatico.h"
#include "barra.h"
#include "ciclo.h"
#include "lettore/mux.h"
#include "processi.h"
#include "rete/server_http.h"
#include "risorse/icona.h"
#include "sonde.h"

namespace pc {

namespace {

// Il compito del menu: un clic alla volta, per sempre. Un clic che arriva mentre si avvia il
// browser va perso, come vuole la barra.
void compitoMenu(std::array<Clic, 3> voci) {
  for (;;) {
    switch (AspettaClic(voci)) {
      case 0:
        apriBrowser(IndirizzoPaginaStato);
        break;
      case 1:
        apriBrowser(IndirizzoDisinstalla);
        break;
      default:
        LaBarra().Esci();
        ExitProcess(0);
    }
  }
}

void alPronto() {
  Barra& barra = LaBarra();
  barra.ImpostaIcona(IconaICO());
  barra.ImpostaSuggerimento("Ticchetto");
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

int Avvia() {
  // La porta prima di tutto: se non si lega, c'è già una copia (o un altro programma) e basta
  // mostrarne la pagina.
  rete::EsitoAscolto ascolto = rete::ServerHTTP::Ascolta(PortaServizio);
  if (ascolto.errore) {
    apriBrowser(IndirizzoPaginaStato);
    return 0;
  }

  registraAvvioAutomatico();
  ImpostaDiagnosticaIniziale(statoIstantaneo());

  // Il server vive quanto il processo: lo si lascia andare, non lo si distrugge mai.
  rete::ServerHTTP* server = ascolto.server.release();
  std::thread([server] {
    server->Servi(lettore::NuovoMux(leggiUso, leggiDiagnostica, disinstalla));
  }).detach();
  std::thread(cicloEterno).detach();

  apriBrowser(IndirizzoPaginaStato);
  LaBarra().Esegui(alPronto, [] {});
  return 0;
}

}  // namespace pc
