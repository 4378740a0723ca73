#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "nucleo/mux.h"
#include "nucleo/servizio.h"
#include "programma/avvio.h"
#include "programma/avvio_automatico.h"
#include "programma/ciclo.h"
#include "programma/fotografia.h"
#include "programma/processi.h"
#include "programma/senza_core.h"
#include "programma/sonde.h"
#include "programma/una_copia.h"
#include "rete/client_http_curl.h"
#include "rete/client_sistema.h"
#include "rete/server_http.h"

namespace programma {

namespace {

// Il limite di ogni richiesta all'endpoint, rinvii e corpo compresi.
constexpr std::chrono::milliseconds tempoMassimoRichiesta{20'000};
// Quanto si aspetta il filo del server all'uscita: poco, il processo finisce comunque.
constexpr std::chrono::milliseconds attesaInterruzione{500};

std::string variabile(const char* nome) {
  const char* valore = std::getenv(nome);
  return valore != nullptr ? std::string(valore) : std::string();
}

// La registrazione dell'avvio automatico e la disinstallazione non si sovrappongono: una
// disinstallazione chiesta mentre la registrazione dell'avvio gira ancora la aspetta, così
// non può trovarsi riscritta dopo di sé l'unità appena tolta.
std::mutex muAvvioAutomatico;

void registraInDisparte() {
  std::lock_guard<std::mutex> lk(muAvvioAutomatico);
  registraAvvioAutomatico();
}

nucleo::ForseErrore disinstallaDopoLaRegistrazione() {
  std::lock_guard<std::mutex> lk(muAvvioAutomatico);
  nucleo::ForseErrore errore = disinstalla();
  if (errore) {
    scriviRegistro("disinstallazione non riuscita: " + errore->Testo());
  } else {
    scriviRegistro(
        "disinstallato: avvio automatico tolto e file del programma cancellato; "
        "esco fra poco");
  }
  return errore;
}

// Il server che serve, se c'è: all'uscita se ne interrompono le connessioni.
std::atomic<rete::ServerHTTP*> serverInUso{nullptr};
// Vero da quando un segnale ha chiesto la fine: il server che torna allora non è un guasto.
std::atomic<bool> finendo{false};

// Serve la pagina, i documenti e la disinstallazione finché il processo vive.
void servi(rete::ServerHTTP& server) {
  serverInUso = &server;
  scriviRegistro("servo la pagina di stato su " + IndirizzoPaginaStato() +
                 " e i numeri per il gadget su /uso.json");
  const nucleo::ForseErrore errore = server.Servi(
      nucleo::NuovoMux(documentoUso, documentoDiagnostica, disinstallaDopoLaRegistrazione));
  if (finendo) return;
  // Il server non torna se non interrotto: se torna da solo il servizio è perso, e il processo
  // finisce con un errore, che per systemd vuol dire ripartire.
  scriviRegistro("il server si è fermato" + (errore ? ": " + errore->Testo() : std::string()));
  _exit(1);
}

// La porta tenuta da un altro programma, o non ancora libera: si riprova finché si lega, poi si
// serve e si apre la pagina.
void aspettaLaPorta() {
  for (;;) {
    std::this_thread::sleep_for(PausaPorta);
    auto ascolto = rete::ServerHTTP::Ascolta(nucleo::PortaServizio);
    if (nucleo::ErroreDi(ascolto)) continue;
    apriBrowser(IndirizzoPaginaStato());
    servi(*std::get<0>(ascolto).release());
    return;
  }
}

std::unique_ptr<nucleo::ClientHTTP> clientDelCiclo(const EndpointUso& endpoint) {
  if (endpoint.autorita.empty()) return rete::NuovoClientHTTP(tempoMassimoRichiesta);
  return rete::NuovoClientHTTPConAutorita(tempoMassimoRichiesta, endpoint.autorita);
}

}  // namespace

bool SessioneGrafica(std::string_view display, std::string_view waylandDisplay) {
  return !display.empty() || !waylandDisplay.empty();
}

void scriviRegistro(std::string_view riga) {
  std::string testo(riga);
  testo += '\n';
  // Una scrittura sola; se l'errore standard non c'è, o è un tubo chiuso (SIGPIPE è ignorato),
  // la riga va persa e basta.
  for (std::size_t scritti = 0; scritti < testo.size();) {
    const ssize_t n = write(STDERR_FILENO, testo.data() + scritti, testo.size() - scritti);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    scritti += static_cast<std::size_t>(n);
  }
}

void apriBrowser(std::string_view url) {
  if (!SessioneGrafica(variabile("DISPLAY"), variabile("WAYLAND_DISPLAY"))) return;
  AvviaSenzaAspettare({"xdg-open", std::string(url)});
}

int avvia(const EndpointUso& endpoint) {
  // Prima di leggere qualsiasi cosa: il token non deve finire in un core dump.
  if (const nucleo::ForseErrore e = SenzaCoreDump()) scriviRegistro("core dump: " + e->Testo());

  // I segnali di fine li aspetta il thread principale con sigwait: bloccati qui, prima di ogni
  // altro thread, che li eredita bloccati. I figli partono con la maschera vuota.
  sigset_t fine;
  sigemptyset(&fine);
  for (const int s : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&fine, s);
  pthread_sigmask(SIG_BLOCK, &fine, nullptr);
  // Un errore standard chiuso non deve uccidere il processo.
  signal(SIGPIPE, SIG_IGN);

  // Una copia per utente: il blocco, preso prima della porta. Chi lo trova già preso mostra la
  // pagina della copia che gira e basta. Se il blocco non si può nemmeno chiedere decide la
  // porta da sola, più sotto.
  auto copia = prendiUnaCopia();
  if (const nucleo::Errore* e = nucleo::ErroreDi(copia)) {
    scriviRegistro("non riesco a controllare le altre copie (" + e->Testo() + "): decide la porta");
  } else if (!std::get<std::optional<UnaCopia>>(copia)) {
    scriviRegistro("un'altra copia del Ticchetto gira già: la sua pagina è " +
                   IndirizzoPaginaStato());
    apriBrowser(IndirizzoPaginaStato());
    return 0;
  }
  const bool bloccoPreso = !nucleo::ErroreDi(copia);

  // La porta prima di tutto il resto, così la prima richiesta del browser aspetta in coda
  // invece di essere rifiutata.
  auto ascolto = rete::ServerHTTP::Ascolta(nucleo::PortaServizio);
  const nucleo::Errore* erroreAscolto = nucleo::ErroreDi(ascolto);
  if (erroreAscolto && !bloccoPreso) {
    // Senza blocco, una porta presa va letta come un'altra copia che serve già.
    scriviRegistro("la porta " + std::string(nucleo::TestoPorta) + " è già presa (" +
                   erroreAscolto->Testo() + "): apro la pagina di chi la tiene ed esco");
    apriBrowser(IndirizzoPaginaStato());
    return 0;
  }

  // La registrazione può aspettare systemctl per secondi: in disparte, il servizio parte subito.
  std::thread(registraInDisparte).detach();
  impostaDiagnosticaIniziale(statoIstantaneo());

  // Il server vive quanto il processo: lo si lascia andare, non lo si distrugge mai.
  if (erroreAscolto == nullptr) {
    rete::ServerHTTP* server = std::get<0>(ascolto).release();
    std::thread([server] { servi(*server); }).detach();
  } else {
    scriviRegistro(SuggerimentoPortaOccupata() + " (" + erroreAscolto->Testo() + ")");
    std::thread(aspettaLaPorta).detach();
  }
  std::thread(cicloEterno, clientDelCiclo(endpoint), endpoint.url, lavorandoLinux, scriviRegistro)
      .detach();

  // Senza porta la pagina si apre quando la porta è nostra: prima mostrerebbe altro o nulla.
  if (erroreAscolto == nullptr) apriBrowser(IndirizzoPaginaStato());

  int segnale = 0;
  while (sigwait(&fine, &segnale) != 0) {
  }
  scriviRegistro(segnale == SIGTERM  ? "fermato da SIGTERM"
                 : segnale == SIGINT ? "fermato da SIGINT"
                                     : "fermato da SIGHUP");
  finendo = true;
  // Le connessioni ancora aperte si chiudono di colpo: la copia che riparte subito lega la porta
  // senza aspettare le chiuse in TIME_WAIT.
  if (rete::ServerHTTP* server = serverInUso.load()) server->Interrompi(attesaInterruzione);
  // Niente distruttori statici mentre gli altri thread lavorano ancora.
  _exit(0);
}

}  // namespace programma
