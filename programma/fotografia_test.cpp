#include "programma/fotografia.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(FotografiaDelProcesso, PrimaDelPrimoGiro) {
  EXPECT_EQ(leggiUso(), nucleo::UsoIniziale());
  EXPECT_EQ(leggiUso().Stato, "avvio");
  ImpostaDiagnosticaIniziale(
      StatoIstantaneo{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json"});
  EXPECT_EQ(
      leggiDiagnostica(),
      (nucleo::Diagnostica{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json", "", ""}));
  EXPECT_EQ(leggiUso(), nucleo::UsoIniziale());
}

// La diagnostica di un momento prende i valori della sonda così come sono.
TEST(FotografiaTest, DiagnosticaDaUnaSonda) {
  EXPECT_EQ(DiagnosticaDa(StatoIstantaneo{false, "10.0.0.2", "http://10.0.0.2:8787/uso.json"},
                          "2.1.14", "09:05"),
            (nucleo::Diagnostica{false, "10.0.0.2", "http://10.0.0.2:8787/uso.json", "2.1.14",
                                  "09:05"}));
}

}  // namespace
}  // namespace pc
