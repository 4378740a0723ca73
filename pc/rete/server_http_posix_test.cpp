#include <gtest/gtest.h>

#include "rete/server_http.h"

namespace rete {
namespace {

// Qui SO_REUSEADDR serve solo a ripartire subito: non fa ascoltare due prese sulla porta.
TEST(ServerHTTP, OpzioniDiAscoltoPOSIX) {
  EsitoAscolto esito = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(esito.errore) << esito.errore->Testo();
  const OpzioniAscolto o = esito.server->Opzioni();
  EXPECT_TRUE(o.riusaIndirizzo);
  EXPECT_FALSE(o.indirizzoEsclusivo);
}

}  // namespace
}  // namespace rete
