#include "sistema/senza_core_linux.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sistema {
namespace {

// In un figlio, perché il passo non si disfa: prima il processo è dumpable e ha un limite non
// nullo, dopo non più, e il limite non si rialza.
TEST(SenzaCoreDump, NelFiglioLimiteZeroENonDumpable) {
  const pid_t figlio = fork();
  ASSERT_GE(figlio, 0);
  if (figlio == 0) {
    // Ogni controllo fallito esce col suo numero.
    // Un limite non nullo di partenza, dove si può (da root sempre).
    const rlimit senzaLimite{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &senzaLimite);
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) _exit(12);
    if (SenzaCoreDump()) _exit(13);
    rlimit dopo{};
    if (getrlimit(RLIMIT_CORE, &dopo) != 0 || dopo.rlim_cur != 0 || dopo.rlim_max != 0) _exit(14);
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(15);
    const rlimit alza{1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_CORE, &alza) == 0) _exit(16);
    _exit(0);
  }
  int stato = 0;
  ASSERT_EQ(waitpid(figlio, &stato, 0), figlio);
  ASSERT_TRUE(WIFEXITED(stato));
  EXPECT_EQ(WEXITSTATUS(stato), 0) << "12: dumpable all'inizio, 13: guasto, 14: limite dopo, 15: "
                                      "dumpable dopo, 16: limite rialzato";
}

}  // namespace
}  // namespace sistema
