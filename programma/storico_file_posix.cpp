#include <cstdlib>
#include <string>

#include "programma/percorsi.h"
#include "programma/storico_file.h"

namespace programma {

std::string cartellaStatoDelProcesso() {
  const char* stato = std::getenv("XDG_STATE_HOME");
  const char* casa = std::getenv("HOME");
  return CartellaStatoPosix(stato != nullptr ? stato : "", casa != nullptr ? casa : "");
}

}  // namespace programma
