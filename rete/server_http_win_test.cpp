#include <gtest/gtest.h>

#include "rete/server_http.h"

namespace rete {
namespace {

// Wine si comporta come Linux e lascerebbe passare SO_REUSEADDR: quel che conta si guarda
// sulla presa. Con SO_REUSEADDR una seconda copia ascolterebbe sulla stessa porta.
TEST(ServerHTTP, OpzioniDiAscoltoWindows) {
  auto esito = ServerHTTP::Ascolta(0);
  ASSERT_FALSE(nucleo::ErroreDi(esito)) << nucleo::ErroreDi(esito)->Testo();
  const OpzioniAscolto o = std::get<0>(esito)->Opzioni();
  EXPECT_FALSE(o.riusaIndirizzo);
  EXPECT_TRUE(o.indirizzoEsclusivo);
}

}  // namespace
}  // namespace rete
