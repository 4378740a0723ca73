#include "programma/avvio_linux.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "nucleo/pagine.h"
#include "programma/avvio.h"
#include "programma/avvio_automatico_linux.h"
#include "programma/del_processo.h"
#include "programma/notifiche_linux.h"
#include "programma/sonde_linux.h"
#include "programma/storico_file.h"
#include "rete/client_sistema.h"
#include "rete/descrittori.h"
#include "sistema/processi_posix.h"
#include "sistema/senza_core_linux.h"
#include "sistema/una_copia_posix.h"

namespace programma {

namespace {

std::string variabile(const char* nome) {
  const char* valore = std::getenv(nome);
  return valore != nullptr ? std::string(valore) : std::string();
}

// I segnali che chiedono la fine: li aspetta il thread principale con sigwait.
sigset_t segnaliDiFine() {
  sigset_t fine;
  sigemptyset(&fine);
  for (const int s : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&fine, s);
  return fine;
}

// Bloccati prima di ogni altro thread, che li eredita bloccati; i figli partono con la maschera
// vuota. Un errore standard chiuso non deve uccidere il processo.
void prepara() {
  // Prima di leggere qualsiasi cosa: il token non deve finire in un core dump.
  if (const nucleo::ForseErrore e = sistema::SenzaCoreDump())
    ScriviRegistroDelProcesso("core dump: " + e->Testo());
  // Il tetto del server si decide dal limite dei file quando ascolta: il limite sale prima.
  rete::AlzaLimiteDeiFileDelProcesso();
  const sigset_t fine = segnaliDiFine();
  pthread_sigmask(SIG_BLOCK, &fine, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Il segno della copia unica è il blocco del file: si tiene finché vive il processo.
nucleo::Esito<bool> prendiIlBlocco() {
  static std::optional<sistema::UnaCopia> tenuta;
  auto copia = sistema::PrendiUnaCopiaDelProcesso();
  if (const nucleo::Errore* e = nucleo::ErroreDi(copia)) return *e;
  tenuta = std::move(std::get<std::optional<sistema::UnaCopia>>(copia));
  return tenuta.has_value();
}

std::unique_ptr<nucleo::ClientHTTP> clientDelCiclo(std::chrono::milliseconds tempoMassimo,
                                                   const std::string& autorita) {
  if (autorita.empty()) return rete::NuovoClientHTTP(tempoMassimo);
  return rete::NuovoClientHTTPConAutorita(tempoMassimo, autorita);
}

void aspettaUnSegnale(const std::function<void()>& allUscita) {
  const sigset_t fine = segnaliDiFine();
  int segnale = 0;
  while (sigwait(&fine, &segnale) != 0) {
  }
  ScriviRegistroDelProcesso(segnale == SIGTERM  ? "fermato da SIGTERM"
                            : segnale == SIGINT ? "fermato da SIGINT"
                                                : "fermato da SIGHUP");
  allUscita();
}

}  // namespace

bool SessioneGrafica(std::string_view display, std::string_view waylandDisplay) {
  return !display.empty() || !waylandDisplay.empty();
}

void ScriviRegistroDelProcesso(std::string_view riga) {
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

nucleo::ParolePiattaforma ParoleLinuxDelProcesso() {
  const PercorsoEseguibile eseguibile = TrovaEseguibileDelProcesso();
  const std::string* percorso = std::get_if<std::string>(&eseguibile);
  const std::string cartellaStato = CartellaStatoDelProcesso();
  if (percorso != nullptr && InstallatoDalSistema(*percorso)) {
    return nucleo::ParoleLinuxDelPacchetto(*percorso, cartellaStato);
  }
  return nucleo::ParoleLinux(percorso != nullptr ? *percorso : std::string(), cartellaStato);
}

void ApriBrowserDelProcesso(std::string_view url) {
  if (!SessioneGrafica(variabile("DISPLAY"), variabile("WAYLAND_DISPLAY"))) return;
  sistema::AvviaSenzaAspettare({"xdg-open", std::string(url)});
}

void OperazioniDellaPiattaforma(OperazioniAvvio& op) {
  op.Prepara = prepara;
  op.PrendiUnaCopia = prendiIlBlocco;
  op.Registro = [](const std::string& riga) { ScriviRegistroDelProcesso(riga); };
  op.Parole = ParoleLinuxDelProcesso;
  op.Lavorando = LavorandoLinuxDelProcesso;
  op.NuovoClient = clientDelCiclo;
  op.annunci.Avvisa =
      NotificheDelProcesso([](const std::string& riga) { ScriviRegistroDelProcesso(riga); });
  op.AspettaLaFine = aspettaUnSegnale;
  // Niente distruttori statici mentre gli altri thread lavorano ancora.
  op.Termina = [](int stato) { _exit(stato); };
}

}  // namespace programma
