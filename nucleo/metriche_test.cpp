#include "nucleo/metriche.h"

#include <gtest/gtest.h>

#include <string>

namespace nucleo {
namespace {

TEST(DocumentoMetriche, TestoIntero) {
  Limiti l;
  l.Elenco = {
      {"five_hour", "Sessione (5 ore)", 19, "2026-12-20T08:00:01.100000+00:00", "x"},
      {"seven_day", "Settimana", 45, std::nullopt, std::nullopt},
      {"weekly_scoped:Fa\"b\\le\n", "Settimana, solo Fable", 52, "illeggibile", std::nullopt}};
  l.Ora = 1797700000;
  Uso uso;
  uso.Stato = StatoTroppeRichieste;
  EXPECT_EQ(DocumentoMetriche(l, uso),
            "# HELP ticchetto_limite_percento Percento usato di ciascun limite dell'account "
            "all'ultimo giro riuscito.\n"
            "# TYPE ticchetto_limite_percento gauge\n"
            "ticchetto_limite_percento{limite=\"five_hour\"} 19\n"
            "ticchetto_limite_percento{limite=\"seven_day\"} 45\n"
            "ticchetto_limite_percento{limite=\"weekly_scoped:Fa\\\"b\\\\le\\n\"} 52\n"
            "# HELP ticchetto_limite_azzeramento_secondi Ora di azzeramento di ciascun limite, "
            "in secondi Unix.\n"
            "# TYPE ticchetto_limite_azzeramento_secondi gauge\n"
            "ticchetto_limite_azzeramento_secondi{limite=\"five_hour\"} 1797753601\n"
            "# HELP ticchetto_ultimo_giro_riuscito_secondi Ora dell'ultimo giro riuscito, in "
            "secondi Unix.\n"
            "# TYPE ticchetto_ultimo_giro_riuscito_secondi gauge\n"
            "ticchetto_ultimo_giro_riuscito_secondi 1797700000\n"
            "# HELP ticchetto_stato Parola di stato dell'ultimo giro: 1 quella attuale.\n"
            "# TYPE ticchetto_stato gauge\n"
            "ticchetto_stato{stato=\"avvio\"} 0\n"
            "ticchetto_stato{stato=\"ok\"} 0\n"
            "ticchetto_stato{stato=\"chiave_scaduta\"} 0\n"
            "ticchetto_stato{stato=\"troppe_richieste\"} 1\n"
            "ticchetto_stato{stato=\"errore\"} 0\n");
}

// Prima del primo giro ci sono soltanto le parole di stato: una famiglia senza campioni non si
// scrive.
TEST(DocumentoMetriche, PrimaDelPrimoGiro) {
  EXPECT_EQ(DocumentoMetriche({}, UsoIniziale()),
            "# HELP ticchetto_stato Parola di stato dell'ultimo giro: 1 quella attuale.\n"
            "# TYPE ticchetto_stato gauge\n"
            "ticchetto_stato{stato=\"avvio\"} 1\n"
            "ticchetto_stato{stato=\"ok\"} 0\n"
            "ticchetto_stato{stato=\"chiave_scaduta\"} 0\n"
            "ticchetto_stato{stato=\"troppe_richieste\"} 0\n"
            "ticchetto_stato{stato=\"errore\"} 0\n");
}

}  // namespace
}  // namespace nucleo
