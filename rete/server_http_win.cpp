#include <malloc.h>
#include <winsock2.h>

#include "rete/server_http.h"

namespace rete {

namespace {

bool leggiBooleana(SOCKET presa, int nome) {
  BOOL valore = FALSE;
  int misura = sizeof valore;
  return getsockopt(presa, SOL_SOCKET, nome, reinterpret_cast<char*>(&valore), &misura) == 0 &&
         valore != FALSE;
}

}  // namespace

// Su Windows SO_REUSEADDR lascerebbe un secondo processo ascoltare sulla porta già presa: non
// si mette mai. SO_EXCLUSIVEADDRUSE impedisce anche agli altri di rubarla con SO_REUSEADDR.
nucleo::ForseErrore ImpostaOpzioniDiAscolto(std::uintptr_t presa) {
  const BOOL si = TRUE;
  if (setsockopt(static_cast<SOCKET>(presa), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&si), sizeof si) != 0) {
    return nucleo::Errore("SO_EXCLUSIVEADDRUSE: errore " + std::to_string(WSAGetLastError()));
  }
  return std::nullopt;
}

OpzioniAscolto LeggiOpzioniDiAscolto(std::uintptr_t presa) {
  OpzioniAscolto o;
  o.riusaIndirizzo = leggiBooleana(static_cast<SOCKET>(presa), SO_REUSEADDR);
  o.indirizzoEsclusivo = leggiBooleana(static_cast<SOCKET>(presa), SO_EXCLUSIVEADDRUSE);
  return o;
}

std::size_t ByteInArrivo(std::uintptr_t presa) {
  u_long quanti = 0;
  if (ioctlsocket(static_cast<SOCKET>(presa), FIONREAD, &quanti) != 0) return 0;
  return static_cast<std::size_t>(quanti);
}

void RestituisciMemoriaLibera() {
  _heapmin();
}

}  // namespace rete
