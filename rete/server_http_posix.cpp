#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "rete/server_http.h"
#include "sistema/errore_sistema.h"

namespace rete {

namespace {

bool leggiBooleana(int presa, int livello, int nome) {
  int valore = 0;
  socklen_t misura = sizeof valore;
  return getsockopt(presa, livello, nome, &valore, &misura) == 0 && valore != 0;
}

}  // namespace

// Qui SO_REUSEADDR non fa ascoltare due prese sulla stessa porta: lascia solo ripartire
// subito mentre le connessioni di prima sono in TIME_WAIT.
nucleo::ForseErrore ImpostaOpzioniDiAscolto(std::uintptr_t presa) {
  const int uno = 1;
  if (setsockopt(static_cast<int>(presa), SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno) != 0) {
    return nucleo::Errore("SO_REUSEADDR", sistema::ErroreDiSistema(errno));
  }
  return std::nullopt;
}

OpzioniAscolto LeggiOpzioniDiAscolto(std::uintptr_t presa) {
  OpzioniAscolto o;
  o.riusaIndirizzo = leggiBooleana(static_cast<int>(presa), SOL_SOCKET, SO_REUSEADDR);
  return o;
}

std::size_t ByteInArrivo(std::uintptr_t presa) {
  int quanti = 0;
  if (ioctl(static_cast<int>(presa), FIONREAD, &quanti) != 0 || quanti < 0) return 0;
  return static_cast<std::size_t>(quanti);
}

void RestituisciMemoriaLibera() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace rete
