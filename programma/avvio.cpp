#include "programma/avvio.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "nucleo/json_lettore.h"
#include "nucleo/letture.h"
#include "nucleo/mux.h"
#include "nucleo/servizio.h"
#include "programma/avvio_automatico.h"
#include "programma/ciclo.h"
#include "programma/firewall.h"
#include "programma/fotografia.h"
#include "programma/sonde.h"
#include "programma/storico_file.h"
#include "rete/server_http.h"
#include "sistema/ora.h"
#include "sistema/proprietario.h"

namespace programma {

std::string IndirizzoPaginaStato() {
  return nucleo::IndirizzoServizio("localhost");
}

std::string IndirizzoDisinstalla() {
  return nucleo::IndirizzoServizio("localhost", nucleo::StradaDisinstalla);
}

std::string SuggerimentoPortaOccupata() {
  std::string testo = "Ticchetto: la porta ";
  testo.append(nucleo::TestoPorta)
      .append(" non è ancora libera, riprovo ogni ")
      .append(std::to_string(PausaPorta.count()))
      .append(" secondi");
  return testo;
}

const std::shared_ptr<nucleo::RegistroLetture>& LettureDelProcesso() {
  static const auto letture = std::make_shared<nucleo::RegistroLetture>();
  return letture;
}

bool UnGadgetHaLettoDelProcesso() {
  return LettureDelProcesso()->Ultima().has_value();
}

namespace {

// Ciò che i thread dell'avvio condividono. Vive quanto il processo: non si distrugge mai, perché
// server, ciclo e compiti in disparte girano ancora quando il processo finisce.
struct Avvio {
  explicit Avvio(OperazioniAvvio operazioni) : op(std::move(operazioni)) {}

  OperazioniAvvio op;
  // Le tre pagine fisse, composte una volta con le parole della piattaforma prima che il server
  // parta: il router le condivide, senza ricomporle a ogni richiesta.
  nucleo::PagineFisse pagine;
  // Il server che serve, se c'è: all'uscita se ne interrompono le connessioni.
  std::atomic<rete::ServerHTTP*> server{nullptr};
  // Vero da quando la fine è stata chiesta: il server che torna allora non è un guasto.
  std::atomic<bool> finendo{false};
  // La registrazione dell'avvio automatico e la disinstallazione non si sovrappongono: una
  // disinstallazione chiesta mentre la registrazione gira ancora la aspetta, così non può
  // trovarsi riscritta dopo di sé la voce appena tolta.
  std::mutex muAvvioAutomatico;

  void registra(const std::string& riga) const {
    if (op.Registro) op.Registro(riga);
  }
  void mostraPorta(bool serviamo) const {
    if (op.MostraPorta) op.MostraPorta(serviamo);
  }
};

void registraInDisparte(Avvio& a) {
  std::lock_guard<std::mutex> lk(a.muAvvioAutomatico);
  a.op.RegistraAvvio();
}

nucleo::ForseErrore disinstallaDopoLaRegistrazione(Avvio& a) {
  std::lock_guard<std::mutex> lk(a.muAvvioAutomatico);
  nucleo::ForseErrore errore = a.op.Disinstalla();
  if (errore) {
    a.registra("disinstallazione non riuscita: " + errore->Testo());
  } else {
    a.registra(
        "disinstallato: avvio automatico tolto (e il file del programma, se era nostro); esco "
        "fra poco");
  }
  return errore;
}

// L'indirizzo è quello della diagnostica pubblicata, lo stesso dell'URL che la pagina mostra:
// nessuna sonda sul filo del server.
nucleo::Documento documentoGadget(const Avvio& a) {
  const nucleo::Documento diagnostica = DocumentoDiagnosticaDelProcesso();
  const auto letta = nucleo::DecodificaDocumentoDiagnostica(diagnostica ? *diagnostica : "");
  const auto* d = std::get_if<nucleo::Diagnostica>(&letta);
  return nucleo::Condividi(nucleo::DocumentoGadget(
      LettureDelProcesso()->Elenco(), d ? d->IP : std::string(),
      a.op.Firewall ? a.op.Firewall() : std::nullopt, sistema::OraLocaleDi));
}

// Serve la pagina, i documenti e la disinstallazione finché il processo vive.
void servi(Avvio& a, rete::ServerHTTP& server) {
  a.server = &server;
  a.registra("servo la pagina di stato su " + IndirizzoPaginaStato() +
             " e i numeri per il gadget su " + std::string(nucleo::StradaUso));
  const nucleo::ForseErrore errore = server.Servi(nucleo::NuovoMux({
      .Uso = DocumentoUsoDelProcesso,
      .Diagnostica = DocumentoDiagnosticaDelProcesso,
      .Limiti = DocumentoLimitiDelProcesso,
      .Metriche = DocumentoMetricheDelProcesso,
      .Storico = DocumentoStoricoDelProcesso,
      .Disinstalla = [&a] { return disinstallaDopoLaRegistrazione(a); },
      .Proprietario = sistema::ProprietaDelProcesso,
      .Pagine = a.pagine,
      .Letture = LettureDelProcesso(),
      .Gadget = [&a] { return documentoGadget(a); },
  }));
  if (a.finendo) return;
  // Il server non torna se non interrotto: se torna da solo il servizio è perso, e il processo
  // finisce con un errore (per systemd vuol dire ripartire; su Windows l'icona sparisce invece
  // di promettere una pagina che nessuno serve più).
  a.server = nullptr;
  a.registra("il server si è fermato" + (errore ? ": " + errore->Testo() : std::string()));
  a.op.Termina(1);
}

// Quel che il ciclo sa dei limiti all'avvio: la storia letta dal file dello storico, e il punto
// di ogni giro riuscito di nuovo al file (e a /storico.json).
LimitiDelCiclo limitiDelCiclo(const std::function<void(const std::string&)>& registro) {
  StoricoDelCiclo storico = StoricoDelProcesso(registro);
  LimitiDelCiclo limiti;
  limiti.storia = std::move(storico.storia);
  limiti.Conserva = std::move(storico.conserva);
  return limiti;
}

// La porta tenuta da un altro programma, o dalle connessioni chiuse della copia di prima (su
// Windows un ascolto esclusivo non si rilega finché restano in TIME_WAIT, fino a quattro
// minuti): si riprova finché si lega, poi si serve e si apre la pagina.
void aspettaLaPorta(Avvio& a) {
  for (;;) {
    std::this_thread::sleep_for(PausaPorta);
    auto ascolto = rete::ServerHTTP::Ascolta(nucleo::PortaServizio);
    if (nucleo::ErroreDi(ascolto)) continue;
    a.mostraPorta(true);
    a.op.ApriBrowser(IndirizzoPaginaStato());
    servi(a, *std::get<0>(ascolto).release());
    return;
  }
}

// L'uscita chiesta (la barra, un segnale): le connessioni ancora aperte (la pagina di stato, il
// gadget) si chiudono di colpo. Chiuse dolcemente resterebbero in TIME_WAIT dalla nostra parte,
// e la copia che riparte subito dopo non potrebbe legare la porta.
void allUscita(Avvio& a) {
  a.finendo = true;
  if (rete::ServerHTTP* server = a.server.load()) server->Interrompi(AttesaInterruzione);
}

}  // namespace

int AvviaCon(const EndpointUso& endpoint, OperazioniAvvio operazioni) {
  // Se si torna prima dei thread lo si distrugge; da quando partono vive quanto il processo.
  auto avvio = std::make_unique<Avvio>(std::move(operazioni));
  Avvio& a = *avvio;
  if (a.op.Prepara) a.op.Prepara();

  // Una copia sola, decisa dal segno preso prima della porta. Chi lo trova già preso mostra la
  // pagina della copia che gira e basta. Se il segno non si può nemmeno chiedere decide la
  // porta da sola, più sotto.
  const nucleo::Esito<bool> copia = a.op.PrendiUnaCopia();
  if (const nucleo::Errore* e = nucleo::ErroreDi(copia)) {
    a.registra("non riesco a controllare le altre copie (" + e->Testo() + "): decide la porta");
  } else if (!std::get<bool>(copia)) {
    a.registra("un'altra copia del Ticchetto gira già: la sua pagina è " + IndirizzoPaginaStato());
    a.op.ApriBrowser(IndirizzoPaginaStato());
    return 0;
  }
  const bool segnoPreso = !nucleo::ErroreDi(copia);

  // La porta prima di tutto il resto, così la prima richiesta del browser aspetta in coda
  // invece di essere rifiutata.
  auto ascolto = rete::ServerHTTP::Ascolta(nucleo::PortaServizio);
  const nucleo::Errore* erroreAscolto = nucleo::ErroreDi(ascolto);
  if (erroreAscolto && !segnoPreso) {
    // Senza segno, una porta presa va letta come un'altra copia che serve già.
    a.registra("la porta " + std::string(nucleo::TestoPorta) + " è già presa (" +
               erroreAscolto->Testo() + "): apro la pagina di chi la tiene ed esco");
    a.op.ApriBrowser(IndirizzoPaginaStato());
    return 0;
  }
  static_cast<void>(avvio.release());
  a.pagine = nucleo::ComponiPagine(a.op.Parole());
  a.mostraPorta(erroreAscolto == nullptr);

  // La registrazione può aspettare systemctl per secondi: in disparte, il servizio parte subito.
  std::thread(registraInDisparte, std::ref(a)).detach();
  ImpostaDiagnosticaInizialeDelProcesso(StatoIstantaneoDelProcesso());
  // Lo storico si legge prima che il server risponda: /storico.json ha la storia di prima già
  // alla prima richiesta, e il ciclo riparte da lì.
  LimitiDelCiclo limiti = limitiDelCiclo(a.op.Registro);

  // Il server vive quanto il processo: lo si lascia andare, non lo si distrugge mai.
  if (erroreAscolto == nullptr) {
    rete::ServerHTTP* server = std::get<0>(ascolto).release();
    std::thread([&a, server] { servi(a, *server); }).detach();
  } else {
    a.registra(SuggerimentoPortaOccupata() + " (" + erroreAscolto->Testo() + ")");
    std::thread(aspettaLaPorta, std::ref(a)).detach();
  }
  std::thread(CicloDelProcesso, a.op.NuovoClient(TempoMassimoRichiesta, endpoint.autorita),
              endpoint.url, a.op.Lavorando, a.op.Registro, std::move(limiti), a.op.annunci)
      .detach();

  // Senza porta la pagina si apre quando la porta è nostra: prima mostrerebbe altro o nulla.
  if (erroreAscolto == nullptr) a.op.ApriBrowser(IndirizzoPaginaStato());
  a.op.AspettaLaFine([&a] { allUscita(a); });
  return 0;
}

OperazioniAvvio OperazioniDelProcesso() {
  OperazioniAvvio op;
  op.ApriBrowser = ApriBrowserDelProcesso;
  op.RegistraAvvio = RegistraAvvioAutomaticoDelProcesso;
  op.Disinstalla = DisinstallaDelProcesso;
  // Chi guarda il gadget dalla pagina chiede anche una lettura nuova del firewall: dopo che
  // l'utente l'ha aperto la pagina lo dice senza aspettare un cambio di rete.
  op.Firewall = [] {
    RileggiFirewallDelProcesso();
    return FirewallDelProcesso();
  };
  OperazioniDellaPiattaforma(op);
  return op;
}

int AvviaDelProcesso(const EndpointUso& endpoint, bool avvioAutomatico) {
  OperazioniAvvio op = OperazioniDelProcesso();
  if (!avvioAutomatico) op.RegistraAvvio = [] {};
  return AvviaCon(endpoint, std::move(op));
}

}  // namespace programma
