// Scrive sull'uscita standard l'unità utente del pacchetto Debian: la stessa che il programma
// scrive per sé, con l'eseguibile del pacchetto. Gira solo nella costruzione del pacchetto.
#include <unistd.h>

#include <optional>
#include <string>

#include "programma/avvio_automatico_linux.h"

int main() {
  const std::optional<std::string> unita = programma::TestoUnita("/usr/bin/ticchetto");
  if (!unita) return 1;
  std::string_view resto = *unita;
  while (!resto.empty()) {
    const ssize_t n = write(STDOUT_FILENO, resto.data(), resto.size());
    if (n <= 0) return 1;
    resto.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}
