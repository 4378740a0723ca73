#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "programma/errore_sistema.h"
#include "programma/senza_core.h"

namespace programma {

nucleo::ForseErrore SenzaCoreDump() {
  nucleo::ForseErrore errore;
  const rlimit zero{0, 0};
  if (setrlimit(RLIMIT_CORE, &zero) != 0) {
    errore = nucleo::Errore("limite dei core dump", ErroreDiSistema(errno));
  }
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 && !errore) {
    errore = nucleo::Errore("processo non dumpable", ErroreDiSistema(errno));
  }
  return errore;
}

}  // namespace programma
