/*
 * Follows usage responses from their raw JSON text to what the program publishes.
 * DecodificaRisposta reads the text, LimitiDa builds the limits, Costruisci builds the usage, and
 * the usage, limits and metrics documents are compared with exact strings. Other tests stop at
 * LimitiDa and look only at keys, labels or severities, while the last two build Limiti by hand to
 * check DocumentoLimiti and PuntoDi alone. The tables share the text pieces at the top, so a
 * change to one of those pieces alters the expected result of many rows.
 */
#include "nucleo/limiti.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/json_lettore.h"
#include "nucleo/metriche.h"
#include "nucleo/motore.h"

namespace nucleo {
namespace {

// A bare member without outer braces, so the cases can join it with others inside their own
// object. The value 19.4 must come out as 19, which shows rounding down.
const std::string cinqueOre =
    R"("five_hour":{"utilization":19.4,"resets_at":"2026-12-16T22:00:00+00:00"})";
// The value 45.5 lies exactly halfway and must come out as 46. Simple truncation would give 45 and
// fail in the usage, limits and metrics documents alike.
const std::string settimana =
    R"("seven_day":{"utilization":45.5,"resets_at":"2026-12-20T08:00:00+00:00"})";
// The two windows are already joined by a comma, so a case adds its own members by starting with
// another comma.
const std::string finestre = cinqueOre + "," + settimana;

// Il documento d'uso delle due finestre qui sopra, come lo dà oggi ogni risposta che le porta.
const std::string usoFinestre =
    R"({"sessione_5h":{"percento":19,"si_azzera":"2026-12-16T22:00:00+00:00"},)"
    R"("settimana":{"percento":46,"si_azzera":"2026-12-20T08:00:00+00:00"},)"
    R"("lavorando":false,"aggiornato":"2026-12-16T21:30:00+01:00","stato":"ok"})"
    "\n";

// The label sits in an ordinary literal because its closing parenthesis is followed by a quote in
// the JSON. Inside the raw string those two characters would end the literal early. The severity
// is null because the two windows alone carry none; it would come from an entry in the list.
const std::string limiteCinqueOre =
    R"({"chiave":"five_hour","etichetta":")"
    "Sessione (5 ore)"
    R"(","percento":19,)"
    R"("si_azzera":"2026-12-16T22:00:00+00:00","al_limite":null,"gravita":null})";
// This label has no parenthesis, so the raw string can hold it whole. The percent is the rounded
// 45.5, and al_limite is null because LimitiDa leaves that field unset.
const std::string limiteSettimana =
    R"({"chiave":"seven_day","etichetta":"Settimana","percento":46,)"
    R"("si_azzera":"2026-12-20T08:00:00+00:00","al_limite":null,"gravita":null})";

// Una risposta di oggi (è anche nel corpus del fuzzer, limiti_di_oggi.json): le finestre dei
// modelli null, quelle delle superfici del prodotto accanto, e nella lista la gravità di ogni
// voce e le superfici senza modello.
const std::string rispostaDiOggi = R"({
  "five_hour": {"utilization": 23.0, "resets_at": "2026-12-16T22:00:00.512000+00:00"},
  "seven_day": {"utilization": 81.0, "resets_at": "2026-12-20T08:00:00.512000+00:00"},
  "seven_day_oauth_apps": {"utilization": 0.0, "resets_at": null},
  "seven_day_opus": null,
  "seven_day_sonnet": null,
  "seven_day_cowork": {"utilization": 12.0, "resets_at": "2026-12-20T08:00:00.512000+00:00"},
  "seven_day_routines": {"utilization": 96.4, "resets_at": "2026-12-18T10:00:00.512000+00:00"},
  "extra_usage": {"is_enabled": false, "monthly_limit": null, "used_credits": null,
                  "utilization": null},
  "limits": [
    {"kind": "session", "group": "session", "percent": 23, "severity": "normal",
     "resets_at": "2026-12-16T22:00:00.512000+00:00", "scope": null},
    {"kind": "weekly_all", "group": "weekly", "percent": 81, "severity": "warning",
     "resets_at": "2026-12-20T08:00:00.512000+00:00", "scope": null},
    {"kind": "weekly_scoped", "group": "weekly", "percent": 12, "severity": "normal",
     "resets_at": "2026-12-20T08:00:00.512000+00:00",
     "scope": {"model": null, "surface": "cowork"}, "is_active": false},
    {"kind": "weekly_scoped", "group": "weekly", "percent": 96, "severity": "critical",
     "resets_at": "2026-12-18T10:00:00.512000+00:00",
     "scope": {"model": null, "surface": "routines"}, "is_active": true},
    {"kind": "weekly_scoped", "group": "weekly", "percent": 40, "severity": "normal",
     "resets_at": "2026-12-21T00:00:00.512000+00:00",
     "scope": {"model": null, "surface": "claude_design"}, "is_active": false}
  ]})";

// Wraps ready-made limit objects in the outer document, with null as the default for extra. The
// time written here must be the same one the table test passes to Costruisci, and the state the
// same one it yields, or every comparison of limits would fail. The final newline is part of the
// expected text.
std::string documentoLimiti(const std::string& elenco, const std::string& extra = "null") {
  return R"({"limiti":[)" + elenco + R"(],"extra":)" + extra +
         R"(,"aggiornato":"2026-12-16T21:30:00+01:00","stato":"ok"})"
         "\n";
}

// Le righe delle metriche con il percento di ciascun limite, nell'ordine.
std::vector<std::string> percentiNelleMetriche(const std::string& metriche) {
  // Reduces the metrics text to the lines under test, so the other metrics can change without
  // touching the tables. The order is kept and repeated lines stay, so a limit written twice would
  // show up.
  std::vector<std::string> righe;
  std::istringstream righeDelTesto(metriche);
  for (std::string riga; std::getline(righeDelTesto, riga);) {
    // The opening brace is part of the prefix, so another metric whose name merely begins the same
    // way is not picked up, nor is a line that starts with a comment mark.
    if (riga.starts_with("ticchetto_limite_percento{")) righe.push_back(riga);
  }
  return righe;
}

// One response and what it must produce. When uso is empty, the test checks only that neither main
// window is present and does not compare limiti or metriche, so those two stay empty as well.
struct CasoLettura {
  const char* nome;
  std::string corpo;
  std::string uso;                    // vuoto: la risposta non ha nessuna delle due finestre
  std::string limiti;                 // il documento dei limiti
  std::vector<std::string> metriche;  // le righe del percento per limite
};

// Ogni risposta, letta come la legge il giro, dà i tre documenti che il programma pubblica.
TEST(LetturaTollerante, TreDocumentiPerOgniRisposta) {
  // The percents are the rounded ones, 19 and 46, since the metrics are built from the same Limiti
  // as the document.
  const std::vector<std::string> dueMetriche = {
      R"(ticchetto_limite_percento{limite="five_hour"} 19)",
      R"(ticchetto_limite_percento{limite="seven_day"} 46)"};
  // The expected result for the many rows whose additions must be ignored: just the two main
  // windows, and no extra usage.
  const std::string dueLimiti = documentoLimiti(limiteCinqueOre + "," + limiteSettimana);
  // A bad part must cost only itself. A window whose utilization is a text, or whose resets_at is
  // a number, disappears while its neighbours stay; a text in used_credits drops the whole extra
  // usage. The flat windows beat the list: with 45.5 in the window and 45 in the weekly_all entry,
  // the result is 46. Without flat windows the list fills them in, and the output still starts
  // with five_hour even if the list begins with weekly_all. If only one of the two is found, the
  // other is published as 0 with a null reset.
  const std::vector<CasoLettura> casi = {
      {"l'esempio del campo",
       "{" + finestre + R"(,
        "seven_day_oauth_apps": null,
        "seven_day_opus": null,
        "seven_day_sonnet": {"utilization": 2.0, "resets_at": "2026-12-20T08:00:01.100000+00:00"},
        "extra_usage": {"is_enabled": false, "monthly_limit": null, "used_credits": null,
                        "utilization": null},
        "limits": [
          {"kind": "session", "group": "session", "percent": 19, "scope": null},
          {"kind": "weekly_all", "group": "weekly", "percent": 45, "scope": null},
          {"kind": "weekly_scoped", "group": "weekly", "percent": 52,
           "resets_at": "2026-12-20T08:00:00+00:00",
           "scope": {"model": {"id": null, "display_name": "Fable"}}, "is_active": true}
        ]})",
       usoFinestre,
       documentoLimiti(
           limiteCinqueOre + "," + limiteSettimana +
           R"(,{"chiave":"seven_day_sonnet","etichetta":"Settimana, solo Sonnet","percento":2,)"
           R"("si_azzera":"2026-12-20T08:00:01.100000+00:00","al_limite":null,"gravita":null})"
           R"(,{"chiave":"weekly_scoped:Fable","etichetta":"Settimana, solo Fable",)"
           R"("percento":52,"si_azzera":"2026-12-20T08:00:00+00:00","al_limite":null,"gravita":null})"),
       {dueMetriche[0], dueMetriche[1], R"(ticchetto_limite_percento{limite="seven_day_sonnet"} 2)",
        R"(ticchetto_limite_percento{limite="weekly_scoped:Fable"} 52)"}},
      {"parti in più assenti", "{" + finestre + "}", usoFinestre, dueLimiti, dueMetriche},
      {"parti in più null",
       "{" + finestre + R"(,"seven_day_sonnet":null,"extra_usage":null,"limits":null})",
       usoFinestre, dueLimiti, dueMetriche},
      {"parti in più d'altro tipo",
       "{" + finestre +
           R"(,"seven_day_sonnet":"2","seven_day_opus":[1],"seven_day_x":7,"extra_usage":[true],)"
           R"("limits":{"kind":"weekly_scoped","percent":1}})",
       usoFinestre, dueLimiti, dueMetriche},
      {"campi interni d'altro tipo",
       "{" + finestre +
           R"(,"seven_day_sonnet":{"utilization":"2"},"seven_day_opus":{"resets_at":"x"},)"
           R"("seven_day_haiku":{"utilization":3,"resets_at":5},)"
           R"("extra_usage":{"is_enabled":"true","utilization":10},)"
           R"("limits":[5,null,"weekly_scoped",)"
           R"({"kind":"weekly_scoped","percent":"52","scope":{"model":{"display_name":"A"}}},)"
           R"({"kind":"weekly_scoped","percent":52,"scope":{"model":"B"}},)"
           R"({"kind":"weekly_scoped","percent":52,"scope":{"model":{"display_name":null}}},)"
           R"({"kind":"weekly_scoped","percent":52,"scope":null},)"
           R"({"kind":"weekly_scoped","percent":30,"scope":{"model":{"display_name":"Haiku 5"}}}]})",
       usoFinestre,
       documentoLimiti(
           limiteCinqueOre + "," + limiteSettimana +
           R"(,{"chiave":"weekly_scoped:Haiku 5","etichetta":"Settimana, solo Haiku 5",)"
           R"("percento":30,"si_azzera":null,"al_limite":null,"gravita":null})"),
       {dueMetriche[0], dueMetriche[1],
        R"(ticchetto_limite_percento{limite="weekly_scoped:Haiku 5"} 30)"}},
      {"solo la lista dei limiti",
       R"({"limits":[{"kind":"weekly_all","percent":45.5,"resets_at":"2026-12-20T08:00:00+00:00"},
                     {"kind":"session","percent":19.4,"resets_at":"2026-12-16T22:00:00+00:00"}]})",
       usoFinestre, dueLimiti, dueMetriche},
      {"solo la lista, senza azzeramento e senza la settimana",
       R"({"limits":[{"kind":"session","percent":3}]})",
       R"({"sessione_5h":{"percento":3,"si_azzera":null},"settimana":{"percento":0,"si_azzera":null},)"
       R"("lavorando":false,"aggiornato":"2026-12-16T21:30:00+01:00","stato":"ok"})"
       "\n",
       documentoLimiti(
           R"({"chiave":"five_hour","etichetta":")"
           "Sessione (5 ore)"
           R"(","percento":3,"si_azzera":null,)"
           R"("al_limite":null,"gravita":null},{"chiave":"seven_day","etichetta":"Settimana","percento":0,)"
           R"("si_azzera":null,"al_limite":null,"gravita":null})"),
       {R"(ticchetto_limite_percento{limite="five_hour"} 3)",
        R"(ticchetto_limite_percento{limite="seven_day"} 0)"}},
      {"le finestre piatte vincono sulla lista",
       "{" + finestre +
           R"(,"limits":[{"kind":"session","percent":99},{"kind":"weekly_all","percent":98}]})",
       usoFinestre, dueLimiti, dueMetriche},
      {"un tipo sconosciuto si salta",
       "{" + finestre +
           R"(,"limits":[{"kind":"monthly","percent":9,"scope":{"model":{"display_name":"M"}}}]})",
       usoFinestre, dueLimiti, dueMetriche},
      {"un modello coperto da una finestra piatta",
       "{" + finestre +
           R"(,"seven_day_opus":{"utilization":10,"resets_at":null},"seven_day_sonnet":null,)"
           R"("limits":[{"kind":"weekly_scoped","percent":10,"scope":{"model":{"display_name":"Opus"}}},)"
           R"({"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":"Sonnet"}}}]})",
       usoFinestre,
       documentoLimiti(limiteCinqueOre + "," + limiteSettimana +
                       R"(,{"chiave":"seven_day_opus","etichetta":"Settimana, solo Opus",)"
                       R"("percento":10,"si_azzera":null,"al_limite":null,"gravita":null})"
                       R"(,{"chiave":"weekly_scoped:Sonnet","etichetta":"Settimana, solo Sonnet",)"
                       R"("percento":7,"si_azzera":null,"al_limite":null,"gravita":null})"),
       {dueMetriche[0], dueMetriche[1], R"(ticchetto_limite_percento{limite="seven_day_opus"} 10)",
        R"(ticchetto_limite_percento{limite="weekly_scoped:Sonnet"} 7)"}},
      {"una finestra ferma",
       R"({"five_hour":null,"seven_day":{"utilization":0,"resets_at":null}})",
       R"({"sessione_5h":{"percento":0,"si_azzera":null},"settimana":{"percento":0,"si_azzera":null},)"
       R"("lavorando":false,"aggiornato":"2026-12-16T21:30:00+01:00","stato":"ok"})"
       "\n",
       documentoLimiti(
           R"({"chiave":"five_hour","etichetta":")"
           "Sessione (5 ore)"
           R"(","percento":0,"si_azzera":null,)"
           R"("al_limite":null,"gravita":null},{"chiave":"seven_day","etichetta":"Settimana","percento":0,)"
           R"("si_azzera":null,"al_limite":null,"gravita":null})"),
       {R"(ticchetto_limite_percento{limite="five_hour"} 0)",
        R"(ticchetto_limite_percento{limite="seven_day"} 0)"}},
      {"uso extra acceso",
       "{" + finestre +
           R"(,"extra_usage":{"is_enabled":true,"monthly_limit":5000,"used_credits":1234.5,)"
           R"("utilization":24.69}})",
       usoFinestre,
       documentoLimiti(limiteCinqueOre + "," + limiteSettimana,
                       R"({"percento":25,"usato":1234.5,"tetto":5000})"),
       dueMetriche},
      {"uso extra acceso senza numeri",
       "{" + finestre + R"(,"extra_usage":{"is_enabled":true,"utilization":null}})", usoFinestre,
       documentoLimiti(limiteCinqueOre + "," + limiteSettimana,
                       R"({"percento":null,"usato":null,"tetto":null})"),
       dueMetriche},
      {"la risposta di oggi",
       rispostaDiOggi,
       R"({"sessione_5h":{"percento":23,"si_azzera":"2026-12-16T22:00:00.512000+00:00"},)"
       R"("settimana":{"percento":81,"si_azzera":"2026-12-20T08:00:00.512000+00:00"},)"
       R"("lavorando":false,"aggiornato":"2026-12-16T21:30:00+01:00","stato":"ok"})"
       "\n",
       documentoLimiti(
           R"({"chiave":"five_hour","etichetta":")"
           "Sessione (5 ore)"
           R"(","percento":23,)"
           R"("si_azzera":"2026-12-16T22:00:00.512000+00:00","al_limite":null,"gravita":"normal"},)"
           R"({"chiave":"seven_day","etichetta":"Settimana","percento":81,)"
           R"("si_azzera":"2026-12-20T08:00:00.512000+00:00","al_limite":null,"gravita":"warning"},)"
           R"({"chiave":"seven_day_oauth_apps","etichetta":"Settimana, app OAuth","percento":0,)"
           R"("si_azzera":null,"al_limite":null,"gravita":null},)"
           R"({"chiave":"seven_day_cowork","etichetta":"Settimana, Cowork","percento":12,)"
           R"("si_azzera":"2026-12-20T08:00:00.512000+00:00","al_limite":null,"gravita":"normal"},)"
           R"({"chiave":"seven_day_routines","etichetta":"Settimana, Routines","percento":96,)"
           R"("si_azzera":"2026-12-18T10:00:00.512000+00:00","al_limite":null,)"
           R"("gravita":"critical"},)"
           R"({"chiave":"weekly_scoped:claude_design","etichetta":"Settimana, Claude design",)"
           R"("percento":40,"si_azzera":"2026-12-21T00:00:00.512000+00:00","al_limite":null,)"
           R"("gravita":"normal"})"),
       {R"(ticchetto_limite_percento{limite="five_hour"} 23)",
        R"(ticchetto_limite_percento{limite="seven_day"} 81)",
        R"(ticchetto_limite_percento{limite="seven_day_oauth_apps"} 0)",
        R"(ticchetto_limite_percento{limite="seven_day_cowork"} 12)",
        R"(ticchetto_limite_percento{limite="seven_day_routines"} 96)",
        R"(ticchetto_limite_percento{limite="weekly_scoped:claude_design"} 40)"}},
      {"uso extra con un importo d'altro tipo",
       "{" + finestre + R"(,"extra_usage":{"is_enabled":true,"used_credits":"12"}})", usoFinestre,
       dueLimiti, dueMetriche},
      {"nessuna delle tre", R"({"seven_day_sonnet":{"utilization":2},"limits":[]})", "", "", {}},
      {"la lista senza le due finestre",
       R"({"limits":[{"kind":"weekly_scoped","percent":5,"scope":{"model":{"display_name":"F"}}}]})",
       "",
       "",
       {}},
  };
  for (const CasoLettura& c : casi) {
    // The case name is added to failure messages, which would otherwise not tell which row of the
    // table failed.
    SCOPED_TRACE(c.nome);
    const Esito<Risposta> letta = DecodificaRisposta(c.corpo);
    // ErroreDi gives a null pointer when decoding succeeded. The message after << is evaluated
    // only on failure, so the pointer is not followed while it is null. Stopping here also
    // protects the std::get below, which would throw if the result held an error.
    ASSERT_EQ(ErroreDi(letta), nullptr) << ErroreDi(letta)->Testo();
    // A reference into letta, not a copy, so letta has to stay alive until the end of this round
    // of the loop.
    const Risposta& r = std::get<Risposta>(letta);
    // Lo stesso controllo di schema della domanda all'endpoint.
    if (c.uso.empty()) {
      // Decoding succeeds for these bodies too; the lack of both windows is seen only through the
      // Presente flags. A sonnet window or a weekly_scoped entry alone does not set either flag.
      EXPECT_FALSE(r.FiveHour.Presente || r.SevenDay.Presente);
      continue;
    }
    // One window is enough: the case with only a session entry passes here, and its week is
    // published with percent 0. Stopping on failure avoids comparing documents built from a
    // response without either window.
    ASSERT_TRUE(r.FiveHour.Presente || r.SevenDay.Presente);
    // The false becomes "lavorando":false and the fixed time becomes "aggiornato", so the expected
    // strings do not depend on the real clock.
    const Uso uso = Costruisci(r, false, "2026-12-16T21:30:00+01:00");
    EXPECT_EQ(DocumentoUso(uso), c.uso);
    // The same Limiti value feeds both the document and the metrics, so a difference between the
    // two comes from the writers and not from the choice of limits.
    const Limiti limiti = LimitiDa(r);
    EXPECT_EQ(DocumentoLimiti(limiti, uso), c.limiti);
    // Comparing whole vectors checks number, order, key and percent of the lines at once. A limit
    // missing from the metrics but present in the document fails here.
    EXPECT_EQ(percentiNelleMetriche(DocumentoMetriche(limiti, uso)), c.metriche);
  }
}

// Chiavi in maiuscolo, ripetute o con nomi mai visti: si leggono con le regole del lettore.
TEST(LetturaTollerante, ChiaviRipetuteEInMaiuscolo) {
  // The two spellings of the sonnet key are one window: the later value, 4, replaces the 1, but
  // the window keeps the place of its first appearance, ahead of the new model. A key made of the
  // prefix alone names nothing and gives no limit. An unknown name such as new_model is still
  // accepted, so a new window shows up without a change to the code.
  const Esito<Risposta> letta = DecodificaRisposta(
      "{" + finestre +
      R"(,"Seven_Day_Sonnet":{"utilization":1},"seven_day_new_model":{"utilization":8},)"
      R"("seven_day_sonnet":{"utilization":4},"seven_day_":{"utilization":9}})");
  ASSERT_EQ(ErroreDi(letta), nullptr);
  const Limiti l = LimitiDa(std::get<Risposta>(letta));
  // Two main windows plus sonnet and new_model. The size must be asserted first, since the lines
  // below index the vector without a bounds check.
  ASSERT_EQ(l.Elenco.size(), 4u);
  // The key comes out in lower case, although its first appearance was written with capitals.
  EXPECT_EQ(l.Elenco[2].Chiave, "seven_day_sonnet");
  EXPECT_EQ(l.Elenco[2].Percento, 4);
  EXPECT_EQ(l.Elenco[3].Chiave, "seven_day_new_model");
  // Without a known model name in front, the label has no "solo", and the underscore becomes a
  // space.
  EXPECT_EQ(l.Elenco[3].Etichetta, "Settimana, New model");
}

// Le altre finestre e le voci della lista, un genere di chiave per riga: "solo" è d'un modello.
TEST(LimitiDa, EtichettePerOgniGenereDiChiave) {
  // Ten windows and nine list entries, of which five survive. "Cowork" goes because
  // seven_day_cowork covers it once lowered, and the surfaces that are empty, a number or an
  // object give no name. "Opus 5" stays beside seven_day_opus, since its lowered name is "opus 5".
  // With both a model and a surface the model names the limit; with a null display_name the
  // surface does.
  const Esito<Risposta> letta = DecodificaRisposta("{" + finestre + R"(,
    "seven_day_opus": {"utilization": 1}, "seven_day_sonnet": {"utilization": 1},
    "seven_day_haiku": {"utilization": 1}, "seven_day_sonnet_4_5": {"utilization": 1},
    "seven_day_oauth_apps": {"utilization": 1}, "seven_day_cowork": {"utilization": 1},
    "seven_day_Routines": {"utilization": 1}, "seven_day_claude_design": {"utilization": 1},
    "seven_day_opusplan": {"utilization": 1}, "seven_day_haiku_": {"utilization": 1},
    "limits": [
      {"kind": "weekly_scoped", "percent": 1, "scope": {"model": {"display_name": "Fable 2"}}},
      {"kind": "weekly_scoped", "percent": 1, "scope": {"surface": "code_review"}},
      {"kind": "weekly_scoped", "percent": 1, "scope": {"model": null, "surface": "Ricerca web"}},
      {"kind": "weekly_scoped", "percent": 1,
       "scope": {"model": {"display_name": "Opus 5"}, "surface": "cowork"}},
      {"kind": "weekly_scoped", "percent": 1,
       "scope": {"model": {"display_name": null}, "surface": "agenti"}},
      {"kind": "weekly_scoped", "percent": 1, "scope": {"model": null, "surface": "Cowork"}},
      {"kind": "weekly_scoped", "percent": 1, "scope": {"surface": ""}},
      {"kind": "weekly_scoped", "percent": 1, "scope": {"surface": 5}},
      {"kind": "weekly_scoped", "percent": 1, "scope": {"surface": {"name": "x"}}}
    ]})");
  ASSERT_EQ(ErroreDi(letta), nullptr) << ErroreDi(letta)->Testo();
  // Seventeen pairs: the two main windows, the ten others in the order of the response, then the
  // five entries in the order of the list. "opusplan" gets no "solo" because no underscore follows
  // "opus", while "haiku_" does, and its last underscore leaves a space at the end of the label.
  const std::vector<std::pair<std::string, std::string>> attese = {
      {"five_hour", "Sessione (5 ore)"},
      {"seven_day", "Settimana"},
      {"seven_day_opus", "Settimana, solo Opus"},
      {"seven_day_sonnet", "Settimana, solo Sonnet"},
      {"seven_day_haiku", "Settimana, solo Haiku"},
      {"seven_day_sonnet_4_5", "Settimana, solo Sonnet 4 5"},
      {"seven_day_oauth_apps", "Settimana, app OAuth"},
      {"seven_day_cowork", "Settimana, Cowork"},
      {"seven_day_routines", "Settimana, Routines"},
      {"seven_day_claude_design", "Settimana, Claude design"},
      {"seven_day_opusplan", "Settimana, Opusplan"},
      {"seven_day_haiku_", "Settimana, solo Haiku "},
      {"weekly_scoped:Fable 2", "Settimana, solo Fable 2"},
      {"weekly_scoped:code_review", "Settimana, Code review"},
      {"weekly_scoped:Ricerca web", "Settimana, Ricerca web"},
      {"weekly_scoped:Opus 5", "Settimana, solo Opus 5"},
      {"weekly_scoped:agenti", "Settimana, Agenti"},
  };
  std::vector<std::pair<std::string, std::string>> trovate;
  // The loop binds to a data member of the returned temporary, which keeps the whole Limiti alive
  // until the loop ends. Going through a function that returns a reference would not extend its
  // life in the same way.
  for (const Limite& l : LimitiDa(std::get<Risposta>(letta)).Elenco)
    trovate.emplace_back(l.Chiave, l.Etichetta);
  EXPECT_EQ(trovate, attese);
}

// The pairs in attese follow the output order of LimitiDa, not the order of the entries in the
// body. An unset severity means the limit exists but has none, which differs from a missing limit.
struct CasoGravita {
  const char* nome;
  std::string corpo;
  std::vector<std::pair<std::string, std::optional<std::string>>> attese;  // chiave, gravità
};

// Ogni limite prende la gravità della voce di `limits` che è lui; una gravità che non è una
// parola breve vale null, e la voce resta.
TEST(LimitiDa, GravitaDallaVoceCheCorrisponde) {
  // Exactly 32 characters, the longest severity accepted here. The table uses it once as it is,
  // which is kept, and once with an x added, which makes 33 and gives null.
  const std::string lunga32(32, 'g');
  const std::vector<CasoGravita> casi = {
      {"ogni limite dalla sua voce",
       "{" + finestre + R"(,"seven_day_opus":{"utilization":3},"seven_day_cowork":{"utilization":4},
        "seven_day_sonnet":{"utilization":5},
        "limits":[
          {"kind":"weekly_scoped","percent":9,"severity":"critical",
           "scope":{"model":{"display_name":"Fable"}}},
          {"kind":"weekly_all","percent":45,"severity":"critical"},
          {"kind":"weekly_scoped","percent":4,"severity":"warning","scope":{"surface":"cowork"}},
          {"kind":"session","percent":19,"severity":"warning"},
          {"kind":"weekly_scoped","percent":3,"severity":"normal",
           "scope":{"model":{"display_name":"Opus"}}},
          {"kind":"weekly_scoped","percent":9,"severity":"normal",
           "scope":{"model":{"display_name":"Fable"}}}]})",
       {{"five_hour", "warning"},
        {"seven_day", "critical"},
        {"seven_day_opus", "normal"},
        {"seven_day_cowork", "warning"},
        {"seven_day_sonnet", std::nullopt},
        {"weekly_scoped:Fable", "critical"}}},
      {"le finestre dalla lista, con la loro gravità",
       R"({"limits":[{"kind":"session","percent":3,"severity":"normal"},
                     {"kind":"weekly_all","percent":50,"severity":"warning"}]})",
       {{"five_hour", "normal"}, {"seven_day", "warning"}}},
      {"nessuna voce per le finestre; una voce senza percento non conta",
       "{" + finestre + R"(,"limits":[{"kind":"session","severity":"critical"}]})",
       {{"five_hour", std::nullopt}, {"seven_day", std::nullopt}}},
      {"gravità che non sono parole brevi",
       R"({"limits":[
          {"kind":"session","percent":3,"severity":3},
          {"kind":"weekly_all","percent":4,"Severity":"WARNING"},
          {"kind":"weekly_scoped","percent":1,"severity":"molto grave","scope":{"surface":"a"}},
          {"kind":"weekly_scoped","percent":1,"severity":"","scope":{"surface":"b"}},
          {"kind":"weekly_scoped","percent":1,"severity":")" +
           lunga32 + R"(x","scope":{"surface":"c"}},
          {"kind":"weekly_scoped","percent":1,"severity":")" +
           lunga32 + R"(","scope":{"surface":"d"}},
          {"kind":"weekly_scoped","percent":1,"severity":"\u0063ritical-2_b","scope":{"surface":"e"}},
          {"kind":"weekly_scoped","percent":1,"severity":{"level":"critical"},"scope":{"surface":"f"}},
          {"kind":"weekly_scoped","percent":1,"severity":"grav\u00e8","scope":{"surface":"g"}},
          {"kind":"weekly_scoped","percent":1,"severity":"a\nb","scope":{"surface":"h"}},
          {"kind":"weekly_scoped","percent":1,"severity":null,"scope":{"surface":"i"}},
          {"kind":"weekly_scoped","percent":1,"severity":"<b>","scope":{"surface":"j"}}]})",
       {{"five_hour", std::nullopt},
        {"seven_day", "WARNING"},
        {"weekly_scoped:a", std::nullopt},
        {"weekly_scoped:b", std::nullopt},
        {"weekly_scoped:c", std::nullopt},
        {"weekly_scoped:d", lunga32},
        {"weekly_scoped:e", "critical-2_b"},
        {"weekly_scoped:f", std::nullopt},
        {"weekly_scoped:g", std::nullopt},
        {"weekly_scoped:h", std::nullopt},
        {"weekly_scoped:i", std::nullopt},
        {"weekly_scoped:j", std::nullopt}}},
  };
  for (const CasoGravita& c : casi) {
    SCOPED_TRACE(c.nome);
    const Esito<Risposta> letta = DecodificaRisposta(c.corpo);
    // A strange severity must not make decoding fail, so even the case full of wrong types has to
    // get past this point.
    ASSERT_EQ(ErroreDi(letta), nullptr) << ErroreDi(letta)->Testo();
    std::vector<std::pair<std::string, std::optional<std::string>>> trovate;
    // Only key and severity are collected; percents and labels are covered by the other tests and
    // would only make this table longer.
    for (const Limite& l : LimitiDa(std::get<Risposta>(letta)).Elenco)
      trovate.emplace_back(l.Chiave, l.Gravita);
    // The comparison includes the length, so a limit dropped because of its severity would fail
    // here and not pass as a null one.
    EXPECT_EQ(trovate, c.attese);
  }
}

// Covers the two states in which the limits do not come from the current round. At the start there
// is nothing to list, yet the document has the same members, with nulls and an empty array. After
// a failure the limits already held are still written, next to the state that tells what went
// wrong.
TEST(DocumentoLimiti, PrimaDelPrimoGiroEDopoUnGiroFallito) {
  EXPECT_EQ(DocumentoLimiti({}, UsoIniziale()),
            "{\"limiti\":[],\"extra\":null,\"aggiornato\":null,\"stato\":\"avvio\"}\n");
  Limiti l;
  // Values LimitiDa would not produce together, chosen to exercise the writer: a set al_limite, a
  // negative percent, a reset text that is no date, and quotes and angle brackets in a name. The
  // second entry leaves out the last field, so its severity takes the default and becomes null.
  l.Elenco = {
      {"five_hour", "Sessione (5 ore)", 7, std::nullopt, "2026-12-16T23:10:00+01:00", "warning"},
      {"weekly_scoped:\"<x>\"", "Settimana, solo \"<x>\"", -3, "z", std::nullopt}};
  Uso uso;
  uso.Aggiornato = "2026-12-16T21:30:00+01:00";
  uso.Stato = StatoChiaveScaduta;
  EXPECT_EQ(
      DocumentoLimiti(l, uso),
      R"({"limiti":[{"chiave":"five_hour","etichetta":")"
      "Sessione (5 ore)"
      R"(","percento":7,)"
      R"("si_azzera":null,"al_limite":"2026-12-16T23:10:00+01:00",)"
      R"("gravita":"warning"},)"
      R"({"chiave":"weekly_scoped:\"\u003cx\u003e\"","etichetta":"Settimana, solo \"\u003cx\u003e\"",)"
      R"("percento":-3,"si_azzera":"z","al_limite":null,"gravita":null}],"extra":null,)"
      R"("aggiornato":"2026-12-16T21:30:00+01:00","stato":"chiave_scaduta"})"
      "\n");
}

// The labels are empty because PuntoDi does not read them: a history point holds only the time and
// the pairs of key and percent, in the order of the list.
TEST(PuntoDi, OraEPercentoPerChiave) {
  Limiti l;
  l.Elenco = {{"five_hour", "", 19, std::nullopt, std::nullopt},
              {"weekly_scoped:Fable", "", 52, std::nullopt, std::nullopt}};
  // Has to be set by hand: LimitiDa leaves Ora empty, and PuntoDi would then give 0 as the time.
  l.Ora = 1797400000;
  EXPECT_EQ(PuntoDi(l), (Punto{1797400000, {{"five_hour", 19}, {"weekly_scoped:Fable", 52}}}));
}

}  // namespace
}  // namespace nucleo
