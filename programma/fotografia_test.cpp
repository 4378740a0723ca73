#include "programma/fotografia.h"

#include <gtest/gtest.h>

#include <string>

#include "aiutanti/fotografia_prova.h"
#include "nucleo/limiti.h"
#include "nucleo/metriche.h"

namespace programma {
namespace {

TEST(FotografiaDelProcesso, PrimaDelPrimoGiro) {
  EXPECT_EQ(prova::UsoDi(fotografiaDelProcesso()), nucleo::UsoIniziale());
  EXPECT_EQ(prova::UsoDi(fotografiaDelProcesso()).Stato, "avvio");
  EXPECT_EQ(*documentoUso(), nucleo::DocumentoUso(nucleo::UsoIniziale()));
  EXPECT_EQ(*documentoDiagnostica(), nucleo::DocumentoDiagnostica(nucleo::Diagnostica{}));
  EXPECT_EQ(*documentoLimiti(),
            "{\"limiti\":[],\"extra\":null,\"aggiornato\":null,\"stato\":\"avvio\"}\n");
  EXPECT_EQ(*documentoMetriche(), nucleo::DocumentoMetriche({}, nucleo::UsoIniziale()));
  impostaDiagnosticaIniziale(
      StatoIstantaneo{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json"});
  const nucleo::Diagnostica attesa{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json", "",
                                   ""};
  EXPECT_EQ(prova::DiagnosticaDi(fotografiaDelProcesso()), attesa);
  EXPECT_EQ(*documentoDiagnostica(), nucleo::DocumentoDiagnostica(attesa));
  EXPECT_EQ(prova::UsoDi(fotografiaDelProcesso()), nucleo::UsoIniziale());
  EXPECT_EQ(*documentoUso(), nucleo::DocumentoUso(nucleo::UsoIniziale()));
}

// Ogni giro pubblica i documenti dei suoi record; chi legge riceve il documento già scritto,
// lo stesso a ogni lettura finché il giro dopo non ne pubblica un altro, e quello che tiene
// non cambia sotto di lui.
TEST(FotografiaTest, PubblicaIDocumentiDeiRecord) {
  Fotografia foto;
  nucleo::Uso uso = nucleo::UsoIniziale();
  uso.Sessione5h = {42, "2025-01-01T10:00:00Z"};
  uso.Settimana = {7, "2025-01-05T00:00:00Z"};
  uso.Aggiornato = "2025-01-01T09:00:00+01:00";
  uso.Stato = "ok";
  const nucleo::Diagnostica diag{true, "10.0.0.2", "http://10.0.0.2:8787/uso.json", "2.1.14",
                                 "09:05"};
  nucleo::Limiti limiti;
  limiti.Elenco = {{"five_hour", "Sessione (5 ore)", 42, "2025-01-01T10:00:00Z", std::nullopt}};
  limiti.Ora = 1735718400;
  const nucleo::Documento primaUso = foto.LeggiDocumentoUso();
  EXPECT_EQ(*foto.LeggiDocumentoLimiti(),
            "{\"limiti\":[],\"extra\":null,\"aggiornato\":null,\"stato\":\"avvio\"}\n");
  foto.Pubblica(uso, diag, limiti);
  const nucleo::Documento letto = foto.LeggiDocumentoUso();
  EXPECT_EQ(*letto, nucleo::DocumentoUso(uso));
  EXPECT_EQ(*foto.LeggiDocumentoDiagnostica(), nucleo::DocumentoDiagnostica(diag));
  EXPECT_EQ(*foto.LeggiDocumentoLimiti(), nucleo::DocumentoLimiti(limiti, uso));
  EXPECT_EQ(*foto.LeggiDocumentoMetriche(), nucleo::DocumentoMetriche(limiti, uso));
  EXPECT_EQ(foto.LeggiDocumentoUso(), letto);
  EXPECT_EQ(*primaUso, nucleo::DocumentoUso(nucleo::UsoIniziale()));

  uso.Sessione5h.Percento = 43;
  foto.Pubblica(uso, diag, limiti);
  EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(uso));
  EXPECT_NE(*letto, *foto.LeggiDocumentoUso());
  EXPECT_NE(letto->find("\"percento\":42"), std::string::npos);
}

// La diagnostica di un momento prende i valori della sonda così come sono.
TEST(FotografiaTest, DiagnosticaDaUnaSonda) {
  EXPECT_EQ(
      DiagnosticaDa(StatoIstantaneo{false, "10.0.0.2", "http://10.0.0.2:8787/uso.json"}, "2.1.14",
                    "09:05"),
      (nucleo::Diagnostica{false, "10.0.0.2", "http://10.0.0.2:8787/uso.json", "2.1.14", "09:05"}));
}

}  // namespace
}  // namespace programma
