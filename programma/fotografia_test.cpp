#include "programma/fotografia.h"

#include <gtest/gtest.h>

#include <string>

#include "nucleo/limiti.h"
#include "nucleo/metriche.h"

namespace programma {
namespace {

TEST(FotografiaDelProcesso, PrimaDelPrimoGiro) {
  EXPECT_EQ(*DocumentoUsoDelProcesso(), nucleo::DocumentoUso(nucleo::UsoIniziale()));
  EXPECT_NE(DocumentoUsoDelProcesso()->find("\"stato\":\"avvio\""), std::string::npos);
  EXPECT_EQ(*DocumentoDiagnosticaDelProcesso(),
            nucleo::DocumentoDiagnostica(nucleo::Diagnostica{}));
  EXPECT_EQ(*DocumentoLimitiDelProcesso(),
            "{\"limiti\":[],\"extra\":null,\"aggiornato\":null,\"stato\":\"avvio\"}\n");
  EXPECT_EQ(*DocumentoMetricheDelProcesso(), nucleo::DocumentoMetriche({}, nucleo::UsoIniziale()));
  EXPECT_EQ(*DocumentoStoricoDelProcesso(), "{\"punti\":[]}\n");
  ImpostaDiagnosticaInizialeDelProcesso(
      StatoIstantaneo{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json"});
  const nucleo::Diagnostica attesa{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json", "",
                                   ""};
  EXPECT_EQ(*DocumentoDiagnosticaDelProcesso(), nucleo::DocumentoDiagnostica(attesa));
  EXPECT_EQ(*DocumentoUsoDelProcesso(), nucleo::DocumentoUso(nucleo::UsoIniziale()));
  EXPECT_EQ(*DocumentoLimitiDelProcesso(),
            "{\"limiti\":[],\"extra\":null,\"aggiornato\":null,\"stato\":\"avvio\"}\n");
}

// Un giro pubblica i suoi documenti insieme; chi legge riceve proprio quelli, gli stessi a ogni
// lettura finché il giro dopo non ne pubblica altri, e quello che tiene non cambia sotto di lui.
// Fra due giri cambia la sola diagnostica.
TEST(FotografiaTest, PubblicaIDocumentiDelGiro) {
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
  const nucleo::DocumentiDelGiro primo = nucleo::ComponiDocumenti(uso, diag, limiti);
  foto.Pubblica(primo);
  const nucleo::Documento letto = foto.LeggiDocumentoUso();
  EXPECT_EQ(letto, primo.uso);
  EXPECT_EQ(*letto, nucleo::DocumentoUso(uso));
  EXPECT_EQ(foto.LeggiDocumentoDiagnostica(), primo.diagnostica);
  EXPECT_EQ(foto.LeggiDocumentoLimiti(), primo.limiti);
  EXPECT_EQ(foto.LeggiDocumentoMetriche(), primo.metriche);
  EXPECT_EQ(foto.LeggiDocumentoUso(), letto);
  EXPECT_EQ(*primaUso, nucleo::DocumentoUso(nucleo::UsoIniziale()));

  uso.Sessione5h.Percento = 43;
  const nucleo::DocumentiDelGiro secondo = nucleo::ComponiDocumenti(uso, diag, limiti);
  foto.Pubblica(secondo);
  EXPECT_EQ(foto.LeggiDocumentoUso(), secondo.uso);
  EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(uso));
  EXPECT_NE(*letto, *foto.LeggiDocumentoUso());
  EXPECT_NE(letto->find("\"percento\":42"), std::string::npos);

  const nucleo::Documento nuova = nucleo::Condividi("{\"nuova\":true}\n");
  foto.SostituisciDiagnostica(nuova);
  EXPECT_EQ(foto.LeggiDocumentoDiagnostica(), nuova);
  EXPECT_EQ(foto.LeggiDocumentoUso(), secondo.uso);
  EXPECT_EQ(foto.LeggiDocumentoLimiti(), secondo.limiti);
  EXPECT_EQ(foto.LeggiDocumentoMetriche(), secondo.metriche);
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
