/*
 * Checks the notices and their wording against a fixed present, a Wednesday at 14:05 in Rome.
 * Small builders make limits and history points, and avvisiDi runs a single successful round over
 * them. The key tests instead keep one flag across several rounds, because the result depends on
 * what was already said. Others compare the notice with the text of the status page and try day
 * names around midnight and the end of the year.
 */
#include "nucleo/avvisi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/documenti.h"
#include "nucleo/pagine.h"
#include "nucleo/ritmo.h"

namespace nucleo {
namespace {

// Mercoledì 16 dicembre 2026, 14:05 a Roma: l'ora delle prove della pagina di stato.
const std::int64_t adesso = *SecondiUnixDi("2026-12-16T13:05:00Z");
constexpr std::int64_t minuto = 60;
constexpr std::int64_t ora = 3600;

// A fixed offset of 60 minutes stands in for the time zone. It's enough because the dates used
// here are in December and January, when Rome has no summer time; a summer date would come out an
// hour early.
OraScomposta aRoma(std::int64_t secondi) {
  return ScomponiConScarto(std::chrono::system_clock::time_point(std::chrono::seconds(secondi)),
                           60);
}

// The fraction of a second is there on purpose: the reset must still be read, and it's said in
// hours and minutes only. Five hours earlier is 13:00 in Rome, so a point taken a minute before
// the present is inside the window.
const std::string azzeraSessione = "2026-12-16T17:00:00.512000+00:00";  // oggi alle 18:00
const std::string azzeraSettimana = "2026-12-20T08:00:00+00:00";  // domenica 20 dicembre alle 09:00

// The key selects the five-hour window in the code under test. Passing nullopt as the reset makes
// the window unknown, while leaving out the last argument removes the pace sentence from the body.
Limite sessione(std::int64_t percento, std::optional<std::string> siAzzera = azzeraSessione,
                std::optional<std::string> alLimite = std::nullopt) {
  return {"five_hour", "Sessione (5 ore)", percento, std::move(siAzzera), std::move(alLimite)};
}

// Its window opens seven days before the reset, on 13 December, so the recent points of these
// tests are inside it.
Limite settimana(std::int64_t percento, std::optional<std::string> siAzzera = azzeraSettimana,
                 std::optional<std::string> alLimite = std::nullopt) {
  return {"seven_day", "Settimana", percento, std::move(siAzzera), std::move(alLimite)};
}

Punto punto(std::int64_t quando, std::vector<std::pair<std::string, std::int64_t>> percenti) {
  return {quando, std::move(percenti)};
}

// The flag starts false at each call and the state is StatoOk, so whatever comes out is about
// limits and not about the key.
std::vector<Avviso> avvisiDi(const Storia& prima, std::vector<Limite> elenco) {
  Limiti limiti;
  limiti.Elenco = std::move(elenco);
  limiti.Ora = adesso;
  bool chiaveDetta = false;
  return AvvisiDelGiro({prima, &limiti, StatoOk, adesso, aRoma}, chiaveDetta);
}

// The whole body expected when the limit has a readable reset, no forecast and less than 100
// percent.
const std::string siAzzeraOggi = "Si azzera oggi alle 18:00.";

// An empty `attesi` means that the round must stay silent. `nome` is printed on failure to tell
// the rows apart.
struct CasoLimiti {
  const char* nome;
  Storia prima;
  std::vector<Limite> limiti;
  std::vector<Avviso> attesi;
};

// Whole notices are compared, so title, body, severity, number and order all count.
TEST(AvvisiDelGiro, LimitiSecondoLaSogliaPassataNellaFinestra) {
  const Avviso ottanta{"Sessione (5 ore): all'80%", siAzzeraOggi, false};
  const Avviso novantacinque{"Sessione (5 ore): al 95%", siAzzeraOggi, true};
  // L'azzeramento di cinque ore fa: quella finestra è cominciata alle 7:00 di Roma.
  const std::int64_t primaDellaFinestra = *SecondiUnixDi(azzeraSessione) - 5 * ora - minuto;
  // In the row where only the window's own rounds count, the points are 99 a minute before the
  // window and 90 a minute into it. The earlier value is therefore 90, and 96 crosses the 95
  // threshold; if the 99 were counted, nothing would come out. In the row that disappears and
  // returns past the threshold, the latest point lacks five_hour, so the search goes back to 70
  // and 85 crosses 80.
  const std::vector<CasoLimiti> casi = {
      {"il primo giro in assoluto", {}, {sessione(85)}, {}},
      {"passa l'80", {punto(adesso - minuto, {{"five_hour", 79}})}, {sessione(81)}, {ottanta}},
      {"proprio all'80", {punto(adesso - minuto, {{"five_hour", 79}})}, {sessione(80)}, {ottanta}},
      {"già sopra l'80", {punto(adesso - minuto, {{"five_hour", 81}})}, {sessione(83)}, {}},
      {"passa il 95",
       {punto(adesso - minuto, {{"five_hour", 83}})},
       {sessione(96)},
       {novantacinque}},
      {"salta le due soglie: un avviso solo, il 95",
       {punto(adesso - minuto, {{"five_hour", 50}})},
       {sessione(97)},
       {novantacinque}},
      {"sotto l'80", {punto(adesso - minuto, {{"five_hour", 50}})}, {sessione(79)}, {}},
      {"già sopra il 95", {punto(adesso - minuto, {{"five_hour", 95}})}, {sessione(99)}, {}},
      // Un giro che scende e risale nella stessa finestra non ripete l'avviso.
      {"scende e risale nella stessa finestra",
       {punto(adesso - 2 * minuto, {{"five_hour", 80}}),
        punto(adesso - minuto, {{"five_hour", 79}})},
       {sessione(80)},
       {}},
      // L'azzeramento ha aperto una finestra nuova: quel che valeva prima vale zero.
      {"finestra nuova dopo l'azzeramento",
       {punto(primaDellaFinestra, {{"five_hour", 96}})},
       {sessione(85)},
       {ottanta}},
      {"finestra nuova oltre il 95",
       {punto(primaDellaFinestra, {{"five_hour", 96}})},
       {sessione(96)},
       {novantacinque}},
      {"finestra nuova: contano solo i suoi giri",
       {punto(primaDellaFinestra, {{"five_hour", 99}}),
        punto(primaDellaFinestra + 2 * minuto, {{"five_hour", 90}})},
       {sessione(96)},
       {novantacinque}},
      {"azzeramento ignoto ora e prima",
       {punto(adesso - minuto, {{"five_hour", 79}})},
       {sessione(81, std::nullopt)},
       {{"Sessione (5 ore): all'80%", "", false}}},
      {"azzeramento che non si legge",
       {punto(adesso - minuto, {{"five_hour", 90}})},
       {sessione(96, "domani")},
       {{"Sessione (5 ore): al 95%", "", true}}},
      {"un limite appena comparso",
       {punto(adesso - minuto, {{"seven_day", 10}})},
       {settimana(10), sessione(85)},
       {}},
      {"un limite che sparisce e torna oltre la soglia",
       {punto(adesso - 2 * minuto, {{"five_hour", 70}, {"seven_day", 10}}),
        punto(adesso - minuto, {{"seven_day", 10}})},
       {sessione(85), settimana(10)},
       {ottanta}},
      {"un limite che sparisce e torna dov'era",
       {punto(adesso - 2 * minuto, {{"five_hour", 85}}), punto(adesso - minuto, {})},
       {sessione(86)},
       {}},
      {"ogni limite per sé, nel suo ordine",
       {punto(adesso - minuto, {{"five_hour", 94}, {"seven_day", 79}})},
       {sessione(95), settimana(80)},
       {novantacinque,
        {"Settimana: all'80%", "Si azzera domenica 20 dicembre alle 09:00.", false}}},
  };
  for (const CasoLimiti& c : casi) {
    EXPECT_EQ(avvisiDi(c.prima, c.limiti), c.attesi) << c.nome;
  }
}

// Le note delle schede della pagina per la risposta delle sue prove, con la frase del ritmo
// senza l'azzeramento, che l'avviso dice già.
TEST(AvvisiDelGiro, IlCorpoDiceAzzeramentoERitmoComeLaPagina) {
  struct Caso {
    Limite limite;
    std::string corpo;
  };
  // The forecast names the day only when it isn't today: 16:40 stands alone, while Saturday 19
  // December is spelled out. The last row has both 100 percent and a forecast, and the sentence
  // about being at the limit must win.
  const std::vector<Caso> casi = {
      {sessione(81, azzeraSessione, "2026-12-16T16:40:00+01:00"),
       "Si azzera oggi alle 18:00. A questo ritmo arrivi al limite alle 16:40."},
      {settimana(81), "Si azzera domenica 20 dicembre alle 09:00."},
      {{"seven_day_sonnet", "Settimana, solo Sonnet", 81, "2026-12-20T08:00:01.100000+00:00",
        "2026-12-19T21:15:00+01:00"},
       "Si azzera domenica 20 dicembre alle 09:00. A questo ritmo arrivi al limite sabato 19 "
       "dicembre alle 21:15."},
      {{"weekly_scoped:Fable", "Settimana, solo Fable", 81, "2026-12-17T08:00:00+00:00",
        "2026-12-16T22:15:00+01:00"},
       "Si azzera domani alle 09:00. A questo ritmo arrivi al limite alle 22:15."},
      {sessione(100, azzeraSessione, "2026-12-16T14:05:00+01:00"),
       "Si azzera oggi alle 18:00. Sei al limite: si riparte con l'azzeramento."},
  };
  for (const Caso& c : casi) {
    // The single point at 10 is what makes a notice possible, since a limit without history raises
    // none. From 10, both 81 and 100 cross a threshold, and each gives exactly one notice.
    const std::vector<Avviso> avvisi =
        avvisiDi({punto(adesso - minuto, {{c.limite.Chiave, 10}})}, {c.limite});
    // Must stop the test on a wrong count, because the next line reads the first element.
    ASSERT_EQ(avvisi.size(), 1U) << c.corpo;
    EXPECT_EQ(avvisi[0].corpo, c.corpo);
  }
}

TEST(AvvisiDelGiro, LaChiaveScadutaUnaVoltaFinoAlGiroRiuscito) {
  const Avviso chiave{
      "Chiave di Claude scaduta",
      "Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola.", true};
  // The history holds 79 and the successful round has 50, so no limit notice can mix with those of
  // the key.
  const Storia storia = {punto(adesso - minuto, {{"five_hour", 79}})};
  Limiti riusciti;
  riusciti.Elenco = {sessione(50)};
  bool detta = false;
  // Captures `detta` by reference, so the calls below form a sequence and their order matters. A
  // null `limiti` stands for a round that failed.
  auto giro = [&](std::string_view stato, const Limiti* limiti) {
    return AvvisiDelGiro({storia, limiti, stato, adesso, aRoma}, detta);
  };
  // Dall'avvio alla chiave scaduta: uno, poi più niente, anche dopo un blocco o un errore.
  EXPECT_EQ(giro(StatoChiaveScaduta, nullptr), std::vector<Avviso>{chiave});
  EXPECT_TRUE(detta);
  EXPECT_EQ(giro(StatoChiaveScaduta, nullptr), std::vector<Avviso>{});
  // Other failures neither raise a notice nor clear the flag, so the expired key that follows them
  // stays silent.
  EXPECT_EQ(giro(StatoTroppeRichieste, nullptr), std::vector<Avviso>{});
  EXPECT_EQ(giro(StatoErrore, nullptr), std::vector<Avviso>{});
  EXPECT_EQ(giro(StatoChiaveScaduta, nullptr), std::vector<Avviso>{});
  // Un giro riuscito la dimentica: la prossima scadenza si dice di nuovo.
  EXPECT_EQ(giro(StatoOk, &riusciti), std::vector<Avviso>{});
  // Cleared by the success itself, before the key expires again.
  EXPECT_FALSE(detta);
  EXPECT_EQ(giro(StatoChiaveScaduta, nullptr), std::vector<Avviso>{chiave});
}

// L'avviso ripete il titolo e l'aiuto della pagina per quello stato, parola per parola.
TEST(AvvisiDelGiro, LaChiaveHaLeParoleDellaPagina) {
  const std::string pagina = ComponiPagine(ParoleLinux("/usr/bin/ticchetto", "/stato")).stato;
  const std::size_t caso = pagina.find("case \"chiave_scaduta\":");
  // Without this stop, substr would throw on a position past the end.
  ASSERT_NE(caso, std::string::npos);
  // Cuts the page from this case to the next one, so that the words can't be found under another
  // state. If this were the last case, the huge count would just take the rest of the text.
  const std::string_view parole =
      std::string_view(pagina).substr(caso, pagina.find("case ", caso + 1) - caso);
  EXPECT_NE(parole.find(TitoloAvvisoChiave), std::string_view::npos) << parole;
  // The quotes and the suffix are part of the search, so the help must match as a whole string and
  // not as a piece of a longer one.
  EXPECT_NE(parole.find('"' + std::string(AiutoChiaveScaduta) + "\" + suffisso"),
            std::string_view::npos)
      << parole;
}

TEST(GiornoDetto, ComeLoDiceLaPagina) {
  const OraScomposta mercoledi = aRoma(adesso);
  struct Caso {
    const char* quando;
    const char* detto;
  };
  // Midnight in Rome is 23:00 UTC, so one second separates "oggi" from "domani" in the first two
  // rows. Yesterday has no word of its own and gets the weekday and date, like any day after
  // tomorrow. The January row shows that the year isn't said.
  const std::vector<Caso> casi = {
      {"2026-12-16T22:59:59Z", "oggi"},  // 23:59 a Roma
      {"2026-12-16T23:00:00Z", "domani"},
      {"2026-12-17T22:59:00Z", "domani"},
      {"2026-12-17T23:00:00Z", "venerdì 18 dicembre"},
      {"2026-12-20T08:00:00Z", "domenica 20 dicembre"},
      {"2026-12-15T10:00:00Z", "martedì 15 dicembre"},
      {"2027-01-04T10:00:00Z", "lunedì 4 gennaio"},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(GiornoDetto(aRoma(*SecondiUnixDi(c.quando)), mercoledi), c.detto) << c.quando;
  }
  // Domani anche a cavallo del mese e dell'anno.
  const OraScomposta sanSilvestro = aRoma(*SecondiUnixDi("2026-12-31T12:00:00Z"));
  // The day number falls from 31 to 1 here, so comparing day numbers alone would miss it.
  EXPECT_EQ(GiornoDetto(aRoma(*SecondiUnixDi("2027-01-01T08:00:00Z")), sanSilvestro), "domani");
  EXPECT_EQ(GiornoDetto(aRoma(*SecondiUnixDi("2027-01-02T08:00:00Z")), sanSilvestro),
            "sabato 2 gennaio");
}

}  // namespace
}  // namespace nucleo
