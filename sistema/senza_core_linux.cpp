/*
 * Shuts off core dumps for the calling process through two system calls and returns at most one
 * error.
 */
#include "sistema/senza_core_linux.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "sistema/errore_sistema.h"

namespace sistema {

nucleo::ForseErrore SenzaCoreDump() {
  nucleo::ForseErrore errore;
  const rlimit zero{0, 0};
  if (setrlimit(RLIMIT_CORE, &zero) != 0) {
    errore =
        nucleo::Errore("limite dei core dump", ErroreDiSistema(static_cast<unsigned long>(errno)));
  }
  // prctl stands before !errore, so it runs even when setrlimit has failed.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 && !errore) {
    errore =
        nucleo::Errore("processo non dumpable", ErroreDiSistema(static_cast<unsigned long>(errno)));
  }
  return errore;
}

}  // namespace sistema
