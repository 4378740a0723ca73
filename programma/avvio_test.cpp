#include "programma/avvio.h"

#include <gtest/gtest.h>

namespace programma {
namespace {

// I testi che nominano la porta la prendono dal nucleo: qui si vedono per intero.
TEST(Avvio, IndirizziETestiDellaPorta) {
  EXPECT_EQ(IndirizzoPaginaStato(), "http://localhost:8787");
  EXPECT_EQ(IndirizzoDisinstalla(), "http://localhost:8787/disinstalla");
  EXPECT_EQ(SuggerimentoPortaOccupata(),
            "Ticchetto: la porta 8787 non è ancora libera, riprovo ogni 2 secondi");
}

}  // namespace
}  // namespace programma
