#include "programma/del_processo.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "nucleo/percorsi.h"

namespace programma {

namespace {

// Una variabile che manca vale come una vuota.
std::string_view variabile(const char* nome) {
  const char* valore = std::getenv(nome);
  return valore != nullptr ? valore : "";
}

}  // namespace

std::string PercorsoCredenzialiDelProcesso() {
  return nucleo::PercorsoCredenzialiPosixDa(variabile("CLAUDE_CONFIG_DIR"), variabile("HOME"))
      .value_or(std::string());
}

std::string CartellaStatoDelProcesso() {
  return nucleo::CartellaStatoPosix(variabile("XDG_STATE_HOME"), variabile("HOME"));
}

}  // namespace programma
