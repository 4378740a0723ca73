#include "sistema/errore_sistema.h"

#include <string.h>

#include <string>

namespace sistema {

namespace {

// Le due forme di strerror_r: quella GNU dà il testo (forse non nel buffer), quella XSI lo scrive
// nel buffer e dà 0.
[[maybe_unused]] const char* testoDi(const char* dato, const char*) {
  return dato;
}
[[maybe_unused]] const char* testoDi(int esito, const char* buffer) {
  return esito == 0 ? buffer : nullptr;
}

}  // namespace

nucleo::Errore ErroreDiSistema(unsigned long codice) {
  char buffer[256] = {};
  const char* testo = testoDi(strerror_r(static_cast<int>(codice), buffer, sizeof buffer), buffer);
  if (testo == nullptr || *testo == '\0') {
    return nucleo::Errore("errore di sistema " + std::to_string(codice));
  }
  return nucleo::Errore(testo);
}

}  // namespace sistema
