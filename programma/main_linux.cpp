// L'ingresso del programma Linux: un servizio senza finestre, con una piccola riga di comando
// (riga_di_comando_linux.h). L'endpoint d'uso è quello della build; l'eseguibile delle prove da
// fuori si compila con l'endpoint finto e con la sua autorità di prova
// (TICCHETTO_AUTORITA_ENDPOINT), il programma vero mai.
#include <unistd.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "programma/avvio.h"
#include "programma/avvio_linux.h"
#include "programma/riga_di_comando_linux.h"

#ifndef TICCHETTO_AUTORITA_ENDPOINT
#define TICCHETTO_AUTORITA_ENDPOINT ""
#endif

namespace {

// Tutto il testo su `fd`, ripreso dopo le scritture parziali; un tubo chiuso lo perde e basta.
void scriviTutto(int fd, std::string_view testo) {
  while (!testo.empty()) {
    const ssize_t n = write(fd, testo.data(), testo.size());
    if (n <= 0) return;
    testo.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Un'eccezione fin qui (la memoria finita) finisce in std::terminate: è la fine giusta.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  const std::vector<std::string_view> argomenti(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto riga = programma::LeggiRigaDiComando(argomenti);
  if (const nucleo::Errore* e = nucleo::ErroreDi(riga)) {
    scriviTutto(STDERR_FILENO, "ticchetto: " + e->Testo() + "\nPer l'aiuto: ticchetto --help\n");
    return programma::StatoRigaSbagliata;
  }
  const programma::RigaDiComando& chiesto = std::get<programma::RigaDiComando>(riga);
  switch (chiesto.azione) {
    case programma::RigaDiComando::Azione::Aiuto:
      scriviTutto(STDOUT_FILENO, programma::TestoAiuto());
      return 0;
    case programma::RigaDiComando::Azione::Versione:
      scriviTutto(STDOUT_FILENO, programma::TestoVersione(TICCHETTO_VERSIONE));
      return 0;
    case programma::RigaDiComando::Azione::Servi:
      break;
  }
  if (chiesto.senzaAvvioAutomatico) {
    programma::ScriviRegistroDelProcesso(
        "--senza-avvio-automatico: questa partenza non registra l'avvio all'accesso");
  }
  const int stato = programma::AvviaDelProcesso(
      {TICCHETTO_URL_ENDPOINT, TICCHETTO_AUTORITA_ENDPOINT}, !chiesto.senzaAvvioAutomatico);
  // Si esce senza distruggere nulla: gli altri thread possono ancora girare.
  _exit(stato);
}
