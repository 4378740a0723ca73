// Niente core dump del programma, fuori da Windows: la memoria del processo porta il token di
// Claude Code, e un crollo non deve lasciarlo in un file core o nel raccoglitore del sistema.
#pragma once

#include "nucleo/errore.h"

namespace sistema {

// Toglie i core dump al processo, per sempre: il limite RLIMIT_CORE a 0 (anche quello massimo,
// che non si può più alzare) e il processo non più "dumpable" (PR_SET_DUMPABLE 0, che ferma
// anche i raccoglitori che ignorano il limite e chi vorrebbe leggerne la memoria senza essere
// root). I figli lanciati con exec tornano "dumpable" ma ereditano il limite. Il guasto del
// primo passo che non riesce; l'altro si fa comunque.
nucleo::ForseErrore SenzaCoreDump();

}  // namespace sistema
