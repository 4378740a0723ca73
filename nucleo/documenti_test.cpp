/*
 * Fixes the published JSON byte for byte, so a changed key order, an extra space or a missing
 * final newline fails. Usage and diagnostics are compared with complete literal texts, the four
 * documents of a round with the functions that write them individually, and string escaping with a
 * table of valid and broken UTF-8.
 */
#include "nucleo/documenti.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nucleo/limiti.h"
#include "nucleo/metriche.h"

namespace nucleo {
namespace {

using namespace std::string_literals;

// Before the first round the optional values are written as null, not left out, so a reader finds
// the same keys in every state.
TEST(DocumentiTest, RecordIniziale) {
  const Uso u = UsoIniziale();
  EXPECT_EQ(u.Stato, StatoAvvio);
  EXPECT_FALSE(u.Lavorando);
  EXPECT_EQ(u.Sessione5h, Sessione{});
  EXPECT_EQ(u.Settimana, Sessione{});
  EXPECT_FALSE(u.Aggiornato);
  EXPECT_EQ(DocumentoUso(u),
            "{\"sessione_5h\":{\"percento\":null,\"si_azzera\":null},"
            "\"settimana\":{\"percento\":null,\"si_azzera\":null},"
            "\"lavorando\":false,\"aggiornato\":null,\"stato\":\"avvio\"}\n");
}

TEST(DocumentiTest, DocumentoUso) {
  struct Caso {
    const char* nome;
    Uso uso;
    std::string atteso;
  };
  // The records are filled by position: five-hour window, week, Lavorando, Aggiornato, Stato.
  // Reordering the fields of Uso or Sessione would break these cases or silently change their
  // meaning. Percentages are written as they are, so -3, 250 and the smallest 64-bit integer come
  // out without clamping.
  const std::vector<Caso> casi = {
      {"primo giro fallito", Uso{{}, {}, true, std::nullopt, "errore"},
       "{\"sessione_5h\":{\"percento\":null,\"si_azzera\":null},"
       "\"settimana\":{\"percento\":null,\"si_azzera\":null},"
       "\"lavorando\":true,\"aggiornato\":null,\"stato\":\"errore\"}\n"},
      {"riuscito",
       Uso{{42, "2025-01-02T03:04:05.123456+00:00"},
           {7, "2025-01-08T00:00:00Z"},
           false,
           "2025-01-01T12:00:00+01:00",
           "ok"},
       "{\"sessione_5h\":{\"percento\":42,\"si_azzera\":\"2025-01-02T03:04:05.123456+00:00\"},"
       "\"settimana\":{\"percento\":7,\"si_azzera\":\"2025-01-08T00:00:00Z\"},"
       "\"lavorando\":false,\"aggiornato\":\"2025-01-01T12:00:00+01:00\",\"stato\":\"ok\"}\n"},
      {"percento negativo, oltre 100 e al minimo; testi da sfuggire",
       Uso{{-3, "<a&b\"c>"},
           {std::numeric_limits<std::int64_t>::min(), ""},
           true,
           "x",
           "troppe_richieste"},
       "{\"sessione_5h\":{\"percento\":-3,\"si_azzera\":\"\\u003ca\\u0026b\\\"c\\u003e\"},"
       "\"settimana\":{\"percento\":-9223372036854775808,\"si_azzera\":\"\"},"
       "\"lavorando\":true,\"aggiornato\":\"x\",\"stato\":\"troppe_richieste\"}\n"},
      {"oltre 100 e zero", Uso{{250, "a"}, {0, "b"}, false, "c", "chiave_scaduta"},
       "{\"sessione_5h\":{\"percento\":250,\"si_azzera\":\"a\"},"
       "\"settimana\":{\"percento\":0,\"si_azzera\":\"b\"},"
       "\"lavorando\":false,\"aggiornato\":\"c\",\"stato\":\"chiave_scaduta\"}\n"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(DocumentoUso(c.uso), c.atteso);
  }
}

TEST(DocumentiTest, DocumentoDiagnostica) {
  // Missing diagnostic values appear as empty strings, unlike the nulls of the usage document.
  EXPECT_EQ(DocumentoDiagnostica(Diagnostica{}),
            "{\"credenziali_trovate\":false,\"ip\":\"\",\"url_gadget\":\"\","
            "\"versione\":\"\",\"prossimo_tentativo\":\"\"}\n");
  EXPECT_EQ(
      DocumentoDiagnostica(Diagnostica{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json",
                                       "2.0.14 (Claude Code)", "09:05"}),
      "{\"credenziali_trovate\":true,\"ip\":\"192.168.1.20\","
      "\"url_gadget\":\"http://192.168.1.20:8787/uso.json\","
      "\"versione\":\"2.0.14 (Claude Code)\",\"prossimo_tentativo\":\"09:05\"}\n");
}

// I documenti di un giro composti insieme: limiti e metriche prendono `aggiornato` e `stato`
// dall'uso, la diagnostica sta da sé.
TEST(DocumentiTest, DocumentiDelGiro) {
  // A state other than ok together with complete values is legitimate: the values belong to the
  // last successful round, while Stato describes the latest one.
  const Uso uso{{42, "2025-01-01T10:00:00Z"},
                {7, "2025-01-05T00:00:00Z"},
                true,
                "2025-01-01T09:00:00+01:00",
                "troppe_richieste"};
  const Diagnostica diagnostica{true, "10.0.0.2", "http://10.0.0.2:8787/uso.json", "2.1.14",
                                "09:05"};
  Limiti limiti;
  limiti.Elenco = {{"five_hour", "Sessione (5 ore)", 42, "2025-01-01T10:00:00Z", std::nullopt}};
  limiti.Ora = 1735718400;
  const DocumentiDelGiro d = ComponiDocumenti(uso, diagnostica, limiti);
  // The pointers are dereferenced to compare the texts; comparing the pointers themselves would
  // test identity instead.
  EXPECT_EQ(*d.uso, DocumentoUso(uso));
  EXPECT_EQ(*d.diagnostica, DocumentoDiagnostica(diagnostica));
  EXPECT_EQ(*d.limiti, DocumentoLimiti(limiti, uso));
  EXPECT_EQ(*d.metriche, DocumentoMetriche(limiti, uso));
  // The equalities above would still hold if the writers left these values out. The literal
  // searches prove that the time and state really arrive from the usage record.
  EXPECT_NE(
      d.limiti->find("\"aggiornato\":\"2025-01-01T09:00:00+01:00\",\"stato\":\"troppe_richieste\""),
      std::string::npos);
  EXPECT_NE(d.metriche->find("ticchetto_stato{stato=\"troppe_richieste\"} 1"), std::string::npos);
}

TEST(DocumentiTest, StringheJSON) {
  struct Caso {
    const char* nome;
    std::string testo;
    std::string atteso;  // senza le virgolette esterne
  };
  const std::vector<Caso> casi = {
      {"vuoto", "", ""},
      {"virgolette e barra", "a\"b\\c/", "a\\\"b\\\\c/"},
      {"controlli con nome", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"altri controlli", "\x00\x01\x0b\x1f"s, "\\u0000\\u0001\\u000b\\u001f"},
      {"html", "<script>&amp;", "\\u003cscript\\u003e\\u0026amp;"},
      {"DEL e apostrofo in chiaro", "\x7f'", "\x7f'"},
      {"non ASCII valido in chiaro", "è€\xf0\x9f\x98\x80", "è€\xf0\x9f\x98\x80"},
      {"U+FFFD valido resta com'è", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"separatori di riga e paragrafo",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"vicini dei separatori in chiaro", "\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},
      {"limiti validi", "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
       "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
      {"continuazione isolata", "a\x80z", "a\\ufffdz"},
      {"byte mai validi", "\xc0\xc1\xf5\xff", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"forma troppo lunga a due byte", "\xc0\xaf", "\\ufffd\\ufffd"},
      {"forma troppo lunga a tre byte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"forma troppo lunga a quattro byte", "\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"surrogato in UTF-8", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"oltre U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"troncata alla fine", "ok\xe2\x82", "ok\\ufffd\\ufffd"},
      {"troncata prima di ASCII",
       "\xe2\x82"
       "A\xf0\x9f\x98<",
       "\\ufffd\\ufffdA\\ufffd\\ufffd\\ufffd\\u003c"},
      {"troncata prima di un'altra sequenza", "\xc3\xc3\xa8", "\\ufffd\xc3\xa8"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    // Starting from a non-empty string shows that the function appends and does not overwrite what
    // is already there.
    std::string uscita = "x";
    ScriviStringaJSON(uscita, c.testo);
    EXPECT_EQ(uscita, "x\"" + c.atteso + "\"");
  }
  // Una sequenza troncata dalla fine della vista, non del buffer: i byte dopo non contano.
  const std::string euro = "\xe2\x82\xac";
  std::string uscita;
  // The third byte of the euro sign sits in memory just past the end of the view. A decoder that
  // read it would find a complete character and write "€" instead of two replacements.
  ScriviStringaJSON(uscita, std::string_view(euro).substr(0, 2));
  EXPECT_EQ(uscita, "\"\\ufffd\\ufffd\"");
}

}  // namespace
}  // namespace nucleo
