/*
 * Builds requests by hand, passes them to the router and compares the returned code, headers, body
 * and close flag with expected values, with no socket involved. The fixture's sources are lambdas
 * over its own members: a test changes a member, the next request reads it, and counters tell
 * which source ran. Tests that need Storico, Gadget, a reading register or one shared document
 * build their own router with NuovoMux instead. The last three tests skip the router and check the
 * loopback rule, HTML escaping and path cleaning directly.
 */
#include "nucleo/mux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aiutanti/risposte_prova.h"
#include "nucleo/letture.h"
#include "nucleo/limiti.h"
#include "nucleo/metriche.h"
#include "nucleo/pagine.h"

namespace nucleo {
namespace {

using Intestazioni = std::vector<std::pair<std::string, std::string>>;

// Expected headers are compared as whole lists, so a 403 or 404 that gains or loses a header
// fails, not only one with a wrong value.
const Intestazioni erroreTesto = {{"Content-Type", "text/plain; charset=utf-8"},
                                  {"X-Content-Type-Options", "nosniff"}};
// Ogni risposta HTML vieta di essere messa in una cornice.
const Intestazioni html = {{"Content-Type", "text/html; charset=utf-8"},
                           {"X-Frame-Options", "DENY"},
                           {"Content-Security-Policy", "frame-ancestors 'none'"}};
// Just the type: the document routes are expected without the nosniff and framing headers that
// errors and pages carry.
const Intestazioni json = {{"Content-Type", "application/json"}};
// The content type of the Prometheus text format; the version parameter is part of the compared
// value.
const Intestazioni testaMetriche = {{"Content-Type", "text/plain; version=0.0.4"}};

// Bodies are compared byte by byte, so the final newline counts.
const std::string nonTrovato = "404 page not found\n";
// The refusals of /disinstalla have different texts so that a test can tell which rule stopped the
// request, since the code is 403 for each. This one is the loopback rule, which comes first: a
// request from the LAN gets it even with the right page headers.
const std::string nonDalPC = "La disinstallazione si fa dal PC su cui gira il Ticchetto.\n";
// The answer when the address is loopback but Proprietario says AltroUtente.
const std::string altroUtente =
    "La disinstallazione si fa dal PC su cui gira il Ticchetto, con lo stesso utente.\n";
// The answer when address and owner pass but Host, Origin, Referer or Sec-Fetch-Site do not. It
// concerns POST only: a GET with a foreign Host still gets the confirmation page, because showing
// it changes nothing.
const std::string nonDallaPagina =
    "Disinstallazione rifiutata: la richiesta non viene dalla pagina del Ticchetto.\n";

// Un router con lettori che contano le chiamate e un'azione di disinstallazione a scelta.
class Router : public ::testing::Test {
 protected:
  // The lambdas capture this, so they read the members at the time of each request, not as they
  // were here. That holds because mux_ lives in the same object as what it reads. Storico, Letture
  // and Gadget stay unset, so this router has neither /storico.json nor /gadget.json. GoogleTest
  // makes a new fixture for each test, hence the counters start from zero.
  Router() {
    // The 42 is searched for literally, as "percento":42, by the test on fresh documents.
    uso_.Sessione5h = {42, "2025-01-01T10:00:00Z"};
    uso_.Settimana = {7, "2025-01-05T00:00:00Z"};
    uso_.Aggiornato = "2025-01-01T09:00:00+01:00";
    uso_.Stato = "ok";
    diag_.CredenzialiTrovate = true;
    diag_.IP = "192.168.1.20";
    diag_.URLGadget = "http://192.168.1.20:8787/uso.json";
    FontiDelRouter fonti;
    // Composes a new document at each call, so a change to uso_ shows up in the very next answer.
    fonti.Uso = [this] {
      ++chiamateUso_;
      return Condividi(DocumentoUso(uso_));
    };
    fonti.Diagnostica = [this] {
      ++chiamateDiag_;
      return Condividi(DocumentoDiagnostica(diag_));
    };
    // The table rebuilds the expected body with these same two arguments; change them here and the
    // LIMITI rows must change too.
    fonti.Limiti = [this] {
      ++chiamateLimiti_;
      return Condividi(DocumentoLimiti({}, uso_));
    };
    fonti.Metriche = [this] {
      ++chiamateMetriche_;
      return Condividi(DocumentoMetriche({}, uso_));
    };
    // Nothing is really uninstalled: the call is counted and the outcome chosen by the test is
    // returned.
    fonti.Disinstalla = [this] {
      ++chiamateDisinstalla_;
      return erroreDisinstalla_;
    };
    fonti.Proprietario = [this](const RichiestaLocale& r) {
      chiestiAlProprietario_.push_back(r.indirizzoRemoto + " > " + std::string(r.indirizzoLocale));
      return proprieta_;
    };
    // These composed pages must equal PaginaStato, PaginaConferma and PaginaRiuscita byte for
    // byte, because the tables use those three as expected bodies.
    fonti.Pagine = ComponiPagine(ParoleWindows());
    mux_ = NuovoMux(std::move(fonti));
  }

  RispostaLocale chiedi(const RichiestaLocale& r) { return mux_(r); }

  Uso uso_;
  Diagnostica diag_;
  // Empty means that the uninstallation succeeds; a test that sets it gets the 500 page.
  ForseErrore erroreDisinstalla_;
  int chiamateUso_ = 0;
  int chiamateDiag_ = 0;
  int chiamateLimiti_ = 0;
  int chiamateMetriche_ = 0;
  int chiamateDisinstalla_ = 0;
  // Starts as the same user, so that in the large table the owner rule lets loopback requests
  // through and the later header rules can be seen at work.
  Proprieta proprieta_ = Proprieta::StessoUtente;
  // One entry for each question, in order; an empty list proves that the owner was not asked.
  std::vector<std::string> chiestiAlProprietario_;
  Mux mux_;
};

// Sorts by name and then by value, so the order in which headers are produced does not matter,
// while a duplicate still makes the lists differ.
Intestazioni ordinate(const std::vector<IntestazioneHTTP>& v) {
  Intestazioni uscita;
  for (const auto& i : v)
    uscita.emplace_back(i.nome, i.valore);
  std::sort(uscita.begin(), uscita.end());
  return uscita;
}

// Takes a copy because it sorts in place and the expected lists are shared constants.
Intestazioni ordinate(Intestazioni v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Works on a copy and appends without looking for the name, so nesting two calls gives a repeated
// header: that is how the row with Sec-Fetch-Site both "none" and "cross-site" is made.
Intestazioni con(Intestazioni v, std::string nome, std::string valore) {
  v.emplace_back(std::move(nome), std::move(valore));
  return v;
}

// Rows are filled by position and may stop early; the counts left out are zero. So "USO", 1
// expects one call to Uso and none to Diagnostica or Disinstalla, while a row ending in 0, 0, 1
// expects just one uninstallation.
struct Caso {
  std::string metodo;
  std::string target;
  // Passed on as raw text, so it can also be unreadable ("ciao") or empty; both must count as not
  // being the PC.
  std::string remoto;
  Intestazioni richieste;  // intestazioni della richiesta
  int codice;
  Intestazioni attese;
  std::string corpo;  // "USO", "DIAG", "LIMITI" e "METRICHE" stanno per i quattro documenti
  int uso = 0, diag = 0, disinstalla = 0;
};

// The ports of these remote addresses are arbitrary: the loopback rule looks at the address.
const std::string pc4 = "127.0.0.1:50000";
const std::string pc6 = "[::1]:50000";
const std::string lan = "192.168.1.30:50000";
// What the service's own page would send. Host alone is enough, as the " LocalHost " row shows,
// but with no Host the POST is refused.
const Intestazioni dallaPagina = {{"Host", "localhost:8787"}, {"Origin", "http://localhost:8787"}};

// One router answers all the rows. The order of the checks shows in the results: path cleaning
// comes before the routes, so "//disinstalla" gives a 301 even from loopback and uninstalls
// nothing.
TEST_F(Router, TabellaDelleRichieste) {
  const std::string stato(PaginaStato);
  const std::string conferma(PaginaConferma);
  const std::string riuscita(PaginaRiuscita);
  // Does not escape its argument: a row must pass the text already escaped. For the target
  // //a"<b>&'?q=<x> the Location keeps the characters as they are, while the body has &#34;, &lt;
  // and the others.
  const auto rinvio = [](const std::string& dove) {
    return "<a href=\"" + dove + "\">Moved Permanently</a>.\n\n";
  };
  // GET and HEAD redirects are HTML pages, so they carry the framing headers besides Location.
  const auto htmlA = [](std::string dove) { return con(html, "Location", std::move(dove)); };
  // With other methods the redirect has no body, hence no Content-Type either.
  const Intestazioni soloA = {{"Location", "/uso.json"}};
  // clang-format off
  const std::vector<Caso> casi = {
      // I documenti: ogni metodo riceve lo stesso, HEAD compreso (il server toglie il corpo).
      {"GET", "/uso.json", lan, {}, 200, json, "USO", 1},
      {"POST", "/uso.json", lan, {}, 200, json, "USO", 1},
      {"PUT", "/uso.json?x=1", lan, {}, 200, json, "USO", 1},
      {"DELETE", "/uso.json", lan, {}, 200, json, "USO", 1},
      {"HEAD", "/uso.json", lan, {}, 200, json, "USO", 1},
      {"GET", "/diagnostica", lan, {}, 200, json, "DIAG", 0, 1},
      {"PATCH", "/diagnostica", lan, {}, 200, json, "DIAG", 0, 1},
      {"GET", "http://localhost:8787/uso.json", lan, {}, 200, json, "USO", 1},
      {"GET", "/limiti.json", lan, {}, 200, json, "LIMITI"},
      {"HEAD", "/limiti.json", lan, {}, 200, json, "LIMITI"},
      {"GET", "/metrics", lan, {}, 200, testaMetriche, "METRICHE"},
      {"GET", "/metrics?x=1", pc6, {}, 200, testaMetriche, "METRICHE"},
      // Percorsi quasi giusti: 404, nessun lettore chiamato.
      {"GET", "/uso.json/", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/diagnostica/", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/diagnostica/x", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/uso.jsonx", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/limiti.json/", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/metrics/x", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/index.html", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/USO.JSON", lan, {}, 404, erroreTesto, nonTrovato},
      {"POST", "/uso%2Ejson", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/%2F", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/%zz", lan, {}, 404, erroreTesto, nonTrovato},
      {"GET", "/%", lan, {}, 404, erroreTesto, nonTrovato},
      // La pagina di stato, a qualunque metodo e con qualunque query.
      {"GET", "/", lan, {}, 200, html, stato},
      {"GET", "/?x=1", lan, {}, 200, html, stato},
      {"POST", "/", lan, {}, 200, html, stato},
      {"HEAD", "/", pc4, {}, 200, html, stato},
      // Pulizia del percorso: 301 senza chiamare nessuno; corpo solo per GET (e HEAD).
      {"GET", "//uso.json", lan, {}, 301, htmlA("/uso.json"), rinvio("/uso.json")},
      {"GET", "/a/../diagnostica?x=1", lan, {}, 301, htmlA("/diagnostica?x=1"),
       rinvio("/diagnostica?x=1")},
      {"HEAD", "/./uso.json", lan, {}, 301, htmlA("/uso.json"), rinvio("/uso.json")},
      {"POST", "//uso.json", lan, {}, 301, soloA, ""},
      {"GET", "", lan, {}, 301, htmlA("/"), rinvio("/")},
      {"GET", "/a/..?", lan, {}, 301, htmlA("/"), rinvio("/")},
      {"DELETE", "//disinstalla", pc4, {}, 301, {{"Location", "/disinstalla"}}, ""},
      // La destinazione va in escape nell'HTML; i byte non ASCII anche nell'intestazione.
      {"GET", "//a\"<b>&'?q=<x>", lan, {}, 301, htmlA("/a\"<b>&'?q=<x>"),
       rinvio("/a&#34;&lt;b&gt;&amp;&#39;?q=&lt;x&gt;")},
      {"GET", "//caff\xC3\xA8", lan, {}, 301, htmlA("/caff%C3%A8"), rinvio("/caff%C3%A8")},
      // Una barra rovesciata cruda in Location porterebbe il browser su un altro host.
      {"GET", "//\\cattivo.example", lan, {}, 301, htmlA("/%5Ccattivo.example"),
       rinvio("/%5Ccattivo.example")},
      {"GET", "/./\\/cattivo.example?a\\b", lan, {}, 301, htmlA("/%5C/cattivo.example?a%5Cb"),
       rinvio("/%5C/cattivo.example?a%5Cb")},
      {"GET", "/a\\..\\b", lan, {}, 404, erroreTesto, nonTrovato},
      // Disinstallazione: solo dal PC; il GET mostra la conferma da IPv4 e IPv6.
      {"GET", "/disinstalla", lan, {}, 403, erroreTesto, nonDalPC},
      {"POST", "/disinstalla", lan, dallaPagina, 403, erroreTesto, nonDalPC},
      {"POST", "/disinstalla", "ciao", dallaPagina, 403, erroreTesto, nonDalPC},
      {"POST", "/disinstalla", "", dallaPagina, 403, erroreTesto, nonDalPC},
      {"POST", "/disinstalla", "[::1%lo]:50000", dallaPagina, 403, erroreTesto, nonDalPC},
      {"GET", "/disinstalla", pc4, {}, 200, html, conferma},
      {"GET", "/disinstalla", pc6, {}, 200, html, conferma},
      {"HEAD", "/disinstalla", "[::ffff:127.0.0.1]:1", {}, 200, html, conferma},
      {"post", "/disinstalla", pc4, dallaPagina, 200, html, conferma},
      {"GET", "/disinstalla?x=1", pc4, {{"Host", "cattivo.example"}}, 200, html, conferma},
      {"GET", "/disinstalla/", pc4, {}, 404, erroreTesto, nonTrovato},
      {"POST", "/disinstalla", pc4, dallaPagina, 200, html, riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc6, dallaPagina, 200, html, riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc6, {{"host", "[::1]:8787"}, {"origin", "http://[::1]:8787"}},
       200, html, riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc4,
       {{"Host", "127.0.0.1:8787"}, {"Origin", "http://127.0.0.1:8787"}}, 200, html,
       riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc4, {{"Host", " LocalHost "}}, 200, html, riuscita, 0, 0, 1},
      // Un altro sito aperto nel browser del PC, o un nome estraneo che punta al PC: rifiutati.
      {"POST", "/disinstalla", pc4, {}, 403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", "cattivo.example:8787"}}, 403, erroreTesto,
       nonDallaPagina},
      {"POST", "/disinstalla", pc4,
       {{"Host", "localhost:8787"}, {"Origin", "http://cattivo.example"}}, 403, erroreTesto,
       nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", "localhost:8787"}, {"Origin", "null"}},
       403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4,
       {{"Host", "localhost:8787"}, {"Origin", "http://localhost:8787.cattivo.example"}},
       403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4,
       {{"Host", "localhost:8787"}, {"Origin", "http://localhost:8787"},
        {"Origin", "http://cattivo.example"}},
       403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", "localhost:8787"}, {"Host", "cattivo.example"}},
       403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", "localhost:8080"}}, 403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", "localhost."}}, 403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", "127.0.0.2"}}, 403, erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, {{"Host", ":8787"}}, 403, erroreTesto, nonDallaPagina},
      // Quel che il browser dice di chi ha avviato la richiesta.
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Sec-Fetch-Site", "same-origin"), 200,
       html, riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Sec-Fetch-Site", "none"), 200, html,
       riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Sec-Fetch-Site", "cross-site"), 403,
       erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Sec-Fetch-Site", "same-site"), 403,
       erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Sec-Fetch-Site", ""), 403, erroreTesto,
       nonDallaPagina},
      {"POST", "/disinstalla", pc4,
       con(con(dallaPagina, "Sec-Fetch-Site", "none"), "Sec-Fetch-Site", "cross-site"), 403,
       erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Referer", "http://localhost:8787/disinstalla"),
       200, html, riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc6, con(dallaPagina, "Referer", "http://[::1]:8787"), 200, html,
       riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Referer", "http://127.0.0.1:8787/?x=1"),
       200, html, riuscita, 0, 0, 1},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Referer", "http://cattivo.example/"), 403,
       erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4,
       con(dallaPagina, "Referer", "http://localhost:8787.cattivo.example/"), 403, erroreTesto,
       nonDallaPagina},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Referer", "http://localhost:87870/"), 403,
       erroreTesto, nonDallaPagina},
      {"POST", "/disinstalla", pc4, con(dallaPagina, "Referer", ""), 403, erroreTesto,
       nonDallaPagina},
      // Il target in forma assoluta nomina l'host che conta.
      {"POST", "http://localhost:8787/disinstalla", pc4, dallaPagina, 200, html, riuscita, 0, 0,
       1},
      {"POST", "HTTP://[::1]/disinstalla", pc6, dallaPagina, 200, html, riuscita, 0, 0, 1},
      {"POST", "http://cattivo.example/disinstalla", pc4, dallaPagina, 403, erroreTesto,
       nonDallaPagina},
      {"POST", "http://cattivo.example:8787/disinstalla", pc4, dallaPagina, 403, erroreTesto,
       nonDallaPagina},
      {"POST", "http://utente@localhost:8787/disinstalla", pc4, dallaPagina, 403, erroreTesto,
       nonDallaPagina},
      {"GET", "http://cattivo.example/disinstalla", pc4, {}, 200, html, conferma},
  };
  // clang-format on
  for (const Caso& c : casi) {
    // Many rows differ by a single header, so the trace lists the headers too; without them a
    // failure would not say which row it belongs to.
    std::string traccia = c.metodo + " " + c.target + " da " + c.remoto;
    for (const auto& [nome, valore] : c.richieste)
      traccia += " | " + nome + ": " + valore;
    SCOPED_TRACE(traccia);
    // The router and its counters outlive the row. Without this reset the second /uso.json row
    // would find 2 calls where it expects 1.
    chiamateUso_ = chiamateDiag_ = chiamateDisinstalla_ = 0;
    // The version stays 11 and the local address stays empty: no row of this table depends on
    // them.
    RichiestaLocale r;
    r.metodo = c.metodo;
    r.target = c.target;
    r.indirizzoRemoto = c.remoto;
    for (const auto& [nome, valore] : c.richieste)
      r.intestazioni.push_back({nome, valore});
    const RispostaLocale risposta = chiedi(r);
    EXPECT_EQ(risposta.codice, c.codice);
    EXPECT_EQ(ordinate(prova::IntestazioniDi(risposta)), ordinate(c.attese));
    // A copy, because the row is constant and the placeholder has to give way to the real
    // document. The documents are composed directly, not through the router, so the counters
    // checked below do not move.
    std::string corpo = c.corpo;
    if (corpo == "USO") corpo = DocumentoUso(uso_);
    if (corpo == "DIAG") corpo = DocumentoDiagnostica(diag_);
    if (corpo == "LIMITI") corpo = DocumentoLimiti({}, uso_);
    if (corpo == "METRICHE") corpo = DocumentoMetriche({}, uso_);
    // Holds for HEAD as well: the router returns the body GET would have, and dropping it is the
    // server's job.
    EXPECT_EQ(risposta.Corpo(), corpo);
    // No row here asks to close the connection; the cases that do are in the test on the lone
    // asterisk.
    EXPECT_FALSE(risposta.chiudi);
    EXPECT_EQ(chiamateUso_, c.uso);
    EXPECT_EQ(chiamateDiag_, c.diag);
    // The check that matters most for the refused rows: a 403 with the right text would still be
    // wrong if the action had already run.
    EXPECT_EQ(chiamateDisinstalla_, c.disinstalla);
  }
}

// Il proprietario dell'altro capo si chiede solo per /disinstalla da loopback, con la richiesta
// intera; un altro utente è fermato prima della pagina e di ogni altra regola.
TEST_F(Router, DisinstallaSoloLoStessoUtenteDelPC) {
  // Here chiesto tells whether Proprietario must be consulted: true in the rows that reach
  // /disinstalla from loopback, false for the LAN, for other routes and for a redirect.
  struct CasoProprietario {
    Proprieta proprieta;
    std::string metodo, target, remoto;
    int codice;
    std::string corpo;
    int disinstalla;
    bool chiesto;
  };
  const std::string conferma(PaginaConferma);
  const std::string riuscita(PaginaRiuscita);
  // clang-format off
  const std::vector<CasoProprietario> casi = {
      {Proprieta::AltroUtente, "POST", "/disinstalla", pc4, 403, altroUtente, 0, true},
      {Proprieta::AltroUtente, "GET", "/disinstalla", pc6, 403, altroUtente, 0, true},
      {Proprieta::AltroUtente, "POST", "http://localhost:8787/disinstalla", pc4, 403, altroUtente,
       0, true},
      {Proprieta::AltroUtente, "POST", "/disinstalla", lan, 403, nonDalPC, 0, false},
      {Proprieta::AltroUtente, "GET", "/uso.json", pc4, 200, "USO", 0, false},
      {Proprieta::AltroUtente, "POST", "//disinstalla", pc4, 301, "", 0, false},
      {Proprieta::StessoUtente, "POST", "/disinstalla", pc4, 200, riuscita, 1, true},
      {Proprieta::NonDetta, "POST", "/disinstalla", pc4, 200, riuscita, 1, true},
      {Proprieta::NonDetta, "GET", "/disinstalla", pc4, 200, conferma, 0, true},
      {Proprieta::NonDetta, "POST", "/disinstalla", lan, 403, nonDalPC, 0, false},
  };
  // clang-format on
  for (const CasoProprietario& c : casi) {
    SCOPED_TRACE(c.metodo + " " + c.target + " da " + c.remoto + " proprieta " +
                 std::to_string(static_cast<int>(c.proprieta)));
    // Must come before the request: the lambda reads this member when the router asks.
    proprieta_ = c.proprieta;
    // The list grows at every question, so the one of the previous row has to go.
    chiestiAlProprietario_.clear();
    chiamateDisinstalla_ = 0;
    // The local address is only a view; a string literal lasts for the whole program, so it is
    // still valid when the router reads it.
    RichiestaLocale r{c.metodo, c.target, 11, {}, c.remoto, "127.0.0.1:8787"};
    // Every row gets the headers of the right page, so a refusal to AltroUtente cannot come from
    // the header rule.
    for (const auto& [nome, valore] : dallaPagina)
      r.intestazioni.push_back({nome, valore});
    const RispostaLocale risposta = chiedi(r);
    EXPECT_EQ(risposta.codice, c.codice);
    EXPECT_EQ(risposta.Corpo(), c.corpo == "USO" ? DocumentoUso(uso_) : c.corpo);
    EXPECT_EQ(chiamateDisinstalla_, c.disinstalla);
    // Exactly one question where it is expected, none elsewhere: asking twice, or asking for
    // /uso.json, fails here.
    EXPECT_EQ(chiestiAlProprietario_, c.chiesto
                                          ? std::vector<std::string>{c.remoto + " > 127.0.0.1:8787"}
                                          : std::vector<std::string>{});
  }
}

// The router keeps no copy of its own: two requests to /uso.json give two calls and two different
// percentages.
TEST_F(Router, IDocumentiSonoQuelliDeiLettoriAOgniRichiesta) {
  RichiestaLocale r{"GET", "/uso.json", 11, {}, lan};
  // Corpo() is a view into the answer. Here the temporary answer lives until the end of the
  // expression, so searching it on the spot is fine; keeping the view for later would not be.
  EXPECT_NE(chiedi(r).Corpo().find("\"percento\":42"), std::string::npos);
  uso_.Sessione5h.Percento = 99;
  // Kept in a variable because its body is read by two separate checks.
  const RispostaLocale dopo = chiedi(r);
  EXPECT_NE(dopo.Corpo().find("\"percento\":99"), std::string::npos);
  EXPECT_EQ(dopo.Corpo().back(), '\n');
  r.target = "/diagnostica";
  EXPECT_NE(chiedi(r).Corpo().find("\"url_gadget\":\"http://192.168.1.20:8787/uso.json\""),
            std::string::npos);
  EXPECT_EQ(chiamateUso_, 2);
  EXPECT_EQ(chiamateDiag_, 1);
}

// Il documento pubblicato arriva nella risposta così com'è: lo stesso testo condiviso, non una
// copia, per GET e per HEAD, e chi lo tiene lo tiene anche quando ne esce uno nuovo.
TEST(RouterDocumenti, PassaIlDocumentoCondivisoSenzaCopiarlo) {
  // Not constant, unlike the others: the lambda captures it by reference and the test replaces it
  // further down to imitate a new publication.
  Documento uso = Condividi("{\"uso\":1}\n");
  const Documento diagnostica = Condividi("{\"diagnostica\":1}\n");
  const Documento limiti = Condividi("{\"limiti\":1}\n");
  const Documento metriche = Condividi("metriche 1\n");
  // Named fields must follow the order of the declaration. Storico, Proprietario, Letture and
  // Gadget are omitted and keep their empty defaults.
  const Mux mux = NuovoMux({.Uso = [&] { return uso; },
                            .Diagnostica = [&] { return diagnostica; },
                            .Limiti = [&] { return limiti; },
                            .Metriche = [&] { return metriche; },
                            .Disinstalla = [] { return ForseErrore(); },
                            .Pagine = ComponiPagine(ParoleWindows())});
  for (const std::string metodo : {"GET", "HEAD"}) {
    SCOPED_TRACE(metodo);
    const RispostaLocale r = mux({metodo, "/uso.json", 11, {}, "192.168.1.30:50000"});
    // Compares the Documento itself and not the text given by Corpo(): what counts is that it is
    // the same shared document.
    EXPECT_EQ(r.corpo, uso);
    EXPECT_EQ(mux({metodo, "/diagnostica", 11, {}, "192.168.1.30:50000"}).corpo, diagnostica);
    EXPECT_EQ(mux({metodo, "/limiti.json", 11, {}, "192.168.1.30:50000"}).corpo, limiti);
    EXPECT_EQ(mux({metodo, "/metrics", 11, {}, "192.168.1.30:50000"}).corpo, metriche);
  }
  // Taken before the replacement: this answer must go on showing {"uso":1} while a new request
  // already gets {"uso":2}.
  const RispostaLocale tenuta = mux({"GET", "/uso.json", 11, {}, "192.168.1.30:50000"});
  uso = Condividi("{\"uso\":2}\n");
  EXPECT_EQ(tenuta.Corpo(), "{\"uso\":1}\n");
  EXPECT_EQ(mux({"GET", "/uso.json", 11, {}, "192.168.1.30:50000"}).Corpo(), "{\"uso\":2}\n");
}

// /storico.json come /uso.json: a tutta la LAN, a ogni metodo, il documento condiviso senza
// copia; senza il suo lettore la strada non c'è.
TEST(RouterDocumenti, StoricoPubblicatoOppureNonTrovato) {
  const Documento storico = Condividi("{\"punti\":[]}\n");
  int chiamate = 0;
  // Returns an empty document; it fills the sources of routes that this test does not request.
  const auto nessuno = [] { return Documento(); };
  const Mux mux = NuovoMux({.Uso = nessuno,
                            .Diagnostica = nessuno,
                            .Limiti = nessuno,
                            .Metriche = nessuno,
                            .Storico =
                                [&] {
                                  ++chiamate;
                                  return storico;
                                },
                            .Disinstalla = [] { return ForseErrore(); },
                            .Pagine = ComponiPagine(ParoleWindows())});
  for (const std::string metodo : {"GET", "HEAD", "POST"}) {
    SCOPED_TRACE(metodo);
    const RispostaLocale r = mux({metodo, "/storico.json", 11, {}, "192.168.1.30:50000"});
    EXPECT_EQ(r.codice, 200);
    EXPECT_EQ(r.corpo, storico);
    EXPECT_EQ(ordinate(prova::IntestazioniDi(r)), ordinate(json));
  }
  // One call for each of the three methods, HEAD included. It is checked before the next request,
  // which has another path and must not reach the reader.
  EXPECT_EQ(chiamate, 3);
  // The final slash is kept by path cleaning, so this is a different path: a 404 and not a
  // redirect.
  EXPECT_EQ(mux({"GET", "/storico.json/", 11, {}, "192.168.1.30:50000"}).codice, 404);

  // Calling an empty std::function throws std::bad_function_call, so an unset Storico has to be
  // noticed by the router and become a 404.
  const Mux senza = NuovoMux({.Uso = nessuno,
                              .Diagnostica = nessuno,
                              .Limiti = nessuno,
                              .Metriche = nessuno,
                              .Disinstalla = [] { return ForseErrore(); },
                              .Pagine = ComponiPagine(ParoleWindows())});
  EXPECT_EQ(senza({"GET", "/storico.json", 11, {}, "192.168.1.30:50000"}).codice, 404);
}

// Chi legge i numeri è affare dell'utente del PC: un altro utente da loopback ha il rifiuto.
TEST(RouterGadget, UnAltroUtenteDelPCNonLoVede) {
  // A new router at each turn, because the owner is captured by value. NonDetta must give the same
  // result as StessoUtente: when the system cannot tell, loopback alone is enough.
  for (const Proprieta p : {Proprieta::StessoUtente, Proprieta::NonDetta, Proprieta::AltroUtente}) {
    SCOPED_TRACE(static_cast<int>(p));
    const Mux mux = NuovoMux({.Uso = [] { return Condividi(std::string("USO")); },
                              .Diagnostica = [] { return Condividi(std::string("DIAG")); },
                              .Limiti = [] { return Condividi(std::string("LIMITI")); },
                              .Metriche = [] { return Condividi(std::string("M\n")); },
                              .Disinstalla = [] { return ForseErrore(); },
                              .Proprietario = [p](const RichiestaLocale&) { return p; },
                              .Pagine = ComponiPagine(ParoleWindows()),
                              .Gadget = [] { return Condividi(std::string("GADGET")); }});
    // Carries no headers at all: unlike the uninstallation POST, this route asks nothing of Host
    // or Origin.
    const RispostaLocale r = mux({"GET", "/gadget.json", 11, {}, pc4, "127.0.0.1:8787"});
    EXPECT_EQ(r.codice, p == Proprieta::AltroUtente ? 403 : 200);
    // The text is the same one the LAN receives, so the answer does not reveal that the owner was
    // the reason.
    EXPECT_EQ(r.Corpo(),
              p == Proprieta::AltroUtente
                  ? "Queste informazioni si vedono solo dal PC su cui gira il Ticchetto.\n"
                  : "GADGET");
  }
}

// Le letture: /uso.json e /limiti.json da un altro dispositivo si annotano, le altre strade e il
// PC no; /gadget.json le mostra solo al PC, senza cache; /metrics ne dà l'ora più recente solo
// da quando ce n'è una.
TEST(RouterGadget, AnnotaMostraAlPCEMisura) {
  // Midnight UTC of 1 January 2026, the same instant expected below both as
  // "2026-01-01T00:00:00+00:00" and as 1767225600 in the metrics.
  const auto adesso = std::chrono::system_clock::from_time_t(1'767'225'600);
  // The register takes its clock from outside; a still clock makes the expected times exact.
  auto letture = std::make_shared<RegistroLetture>([adesso] { return adesso; });
  // The returned lambda owns its text, so it stays valid after documento has returned.
  const auto documento = [](std::string testo) {
    return [testo = std::move(testo)] { return Condividi(testo); };
  };
  // The router and the Gadget lambda hold the same register: one notes the readings, the other
  // lists them, and that is why a reading shows up in the next /gadget.json.
  const Mux mux = NuovoMux(
      {.Uso = documento("USO"),
       .Diagnostica = documento("DIAG"),
       .Limiti = documento("LIMITI"),
       .Metriche = documento("metriche 1\n"),
       .Disinstalla = [] { return ForseErrore(); },
       .Pagine = ComponiPagine(ParoleWindows()),
       .Letture = letture,
       .Gadget =
           [letture] {
             // The zero offset makes the times come out with +00:00 whatever the time zone of the
             // machine running the test.
             return Condividi(DocumentoGadget(letture->Elenco(), "192.168.1.20", std::nullopt,
                                              [](auto t) { return ScomponiConScarto(t, 0); }));
           }});
  const auto chiedi = [&mux](std::string target, std::string remoto,
                             const Intestazioni& intestazioni = {}) {
    RichiestaLocale r{"GET", std::move(target), 11, {}, std::move(remoto), "192.168.1.20:8787"};
    for (const auto& [nome, valore] : intestazioni)
      r.intestazioni.push_back({nome, valore});
    return mux(r);
  };
  const std::string nessuna =
      "{\"letture\":[],\"indirizzo\":\"192.168.1.20\",\"firewall\":null,\"rete\":null}\n";
  // The starting point: with no readings the list is empty and /metrics returns its document
  // without added lines.
  EXPECT_EQ(chiedi("/gadget.json", pc4).Corpo(), nessuna);
  EXPECT_EQ(chiedi("/metrics", lan).Corpo(), "metriche 1\n");

  // The answers are ignored on purpose: what matters is that none of these routes leaves a trace
  // in the register, which is checked below.
  for (const std::string strada : {"/diagnostica", "/metrics", "/", "/storico.json"}) {
    chiedi(strada, lan);
  }
  // From loopback the document is served as usual but the reading is not noted.
  EXPECT_EQ(chiedi("/uso.json", pc4).Corpo(), "USO");
  // Remote and local address coincide, so it is the PC itself and not another device, although the
  // address is not loopback.
  chiedi("/uso.json", "192.168.1.20:4000");
  // Sec-Fetch-Mode is a header that browsers add by themselves; with it the request does not count
  // as a device's reading even if it comes from the LAN.
  chiedi("/uso.json", lan, {{"Sec-Fetch-Mode", "cors"}});
  // Still the empty list after all the requests above: had any of them been noted, it would appear
  // here.
  EXPECT_EQ(chiedi("/gadget.json", pc6).Corpo(), nessuna);

  // This reading and the next one come from the same address and merge into one entry with
  // "quante":2; the query does not prevent the second from being noted.
  EXPECT_EQ(chiedi("/uso.json", lan).Corpo(), "USO");
  EXPECT_EQ(chiedi("/limiti.json?x=1", lan).Corpo(), "LIMITI");
  chiedi("/uso.json", "[::ffff:192.168.1.31]:50000");
  for (const std::string& remoto : {pc4, pc6, std::string("[::ffff:127.0.0.1]:1")}) {
    SCOPED_TRACE(remoto);
    const RispostaLocale r = chiedi("/gadget.json", remoto);
    EXPECT_EQ(r.codice, 200);
    // The list changes at each reading, so besides the JSON type the answer must forbid caching.
    EXPECT_EQ(ordinate(prova::IntestazioniDi(r)), ordinate(con(json, "Cache-Control", "no-store")));
    EXPECT_EQ(r.Corpo(),
              "{\"letture\":[{\"ip\":\"192.168.1.31\",\"verso\":\"192.168.1.20\","
              "\"ora\":\"2026-01-01T00:00:00+00:00\",\"quante\":1},"
              "{\"ip\":\"192.168.1.30\",\"verso\":\"192.168.1.20\","
              "\"ora\":\"2026-01-01T00:00:00+00:00\",\"quante\":2}],"
              "\"indirizzo\":\"192.168.1.20\",\"firewall\":null,\"rete\":null}\n");
  }
  // The metric is appended after the published document, which stays intact at the top, and has a
  // value only now that a reading exists.
  EXPECT_EQ(chiedi("/metrics", lan).Corpo(),
            "metriche 1\n"
            "# HELP ticchetto_gadget_ultima_lettura_secondi Ora dell'ultima lettura dei numeri da "
            "un altro dispositivo, in secondi Unix.\n"
            "# TYPE ticchetto_gadget_ultima_lettura_secondi gauge\n"
            "ticchetto_gadget_ultima_lettura_secondi 1767225600\n");

  // Agli altri il rifiuto di sempre, anche al PC che si chiama col suo indirizzo di rete.
  for (const std::string& remoto :
       {lan, std::string("192.168.1.20:4000"), std::string("[::ffff:192.168.1.30]:1"),
        std::string("[fe80::1%eth0]:1")}) {
    SCOPED_TRACE(remoto);
    const RispostaLocale r = chiedi("/gadget.json", remoto);
    // The PC is refused too when it uses its network address: for this route only loopback counts.
    EXPECT_EQ(r.codice, 403);
    EXPECT_EQ(ordinate(prova::IntestazioniDi(r)), ordinate(erroreTesto));
    EXPECT_EQ(r.Corpo(), "Queste informazioni si vedono solo dal PC su cui gira il Ticchetto.\n");
  }
  // Two devices, not three readings; the refused requests above have added nothing.
  EXPECT_EQ(letture->Elenco().size(), 2U);

  // Without Letture and Gadget: /gadget.json disappears, while /uso.json read from the LAN must
  // still work with no register to write to.
  const Mux senza = NuovoMux({.Uso = documento("USO"),
                              .Diagnostica = documento("DIAG"),
                              .Limiti = documento("LIMITI"),
                              .Metriche = documento("M"),
                              .Disinstalla = [] { return ForseErrore(); },
                              .Pagine = ComponiPagine(ParoleWindows())});
  EXPECT_EQ(senza({"GET", "/gadget.json", 11, {}, pc4}).codice, 404);
  EXPECT_EQ(senza({"GET", "/uso.json", 11, {}, lan}).Corpo(), "USO");
}

TEST_F(Router, DisinstallazioneFallitaMostraIlTestoInEscape) {
  // The outer and inner errors come out joined by ": ", and between them contain all five
  // characters to escape.
  erroreDisinstalla_ =
      Errore("togliere l'avvio automatico", Errore("accesso <negato> & \"chiave\" persa"));
  RichiestaLocale r{"POST", "/disinstalla", 11, {{"Host", "localhost:8787"}}, pc4};
  const RispostaLocale risposta = chiedi(r);
  EXPECT_EQ(risposta.codice, 500);
  EXPECT_EQ(ordinate(prova::IntestazioniDi(risposta)), ordinate(html));
  // The message ends up inside HTML, so it must be escaped as a whole: the apostrophe of the outer
  // part as well as the angle brackets, ampersand and quotes of the inner one.
  EXPECT_EQ(risposta.Corpo(),
            "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Non sono riuscito a disinstallare</h1>"
            "<p>togliere l&#39;avvio automatico: accesso &lt;negato&gt; &amp; &#34;chiave&#34; "
            "persa</p>");
  EXPECT_EQ(chiamateDisinstalla_, 1);
  // Il programma resta com'è: si può riprovare.
  erroreDisinstalla_.reset();
  // The same router is asked again: a failure leaves no state behind, so the second attempt calls
  // the action anew and succeeds.
  EXPECT_EQ(chiedi(r).codice, 200);
  EXPECT_EQ(chiamateDisinstalla_, 2);
}

// The target "*" names no path, so it is answered before routes and cleaning: OPTIONS gets an
// empty 200, any other method a 400.
TEST_F(Router, AsteriscoSolitario) {
  struct CasoAsterisco {
    std::string metodo;
    unsigned versione;
    int codice;
    Intestazioni attese;
    bool chiudi;
  };
  // The method is case-sensitive: "options" is refused. The 400 asks to close the connection under
  // HTTP/1.1 but not under 1.0, as the two GET rows show.
  const std::vector<CasoAsterisco> casi = {
      {"OPTIONS", 11, 200, {}, false}, {"OPTIONS", 10, 200, {}, false}, {"GET", 11, 400, {}, true},
      {"HEAD", 11, 400, {}, true},     {"options", 11, 400, {}, true},  {"GET", 10, 400, {}, false},
  };
  for (const CasoAsterisco& c : casi) {
    SCOPED_TRACE(c.metodo + " HTTP/" + std::to_string(c.versione));
    const RispostaLocale risposta = chiedi({c.metodo, "*", c.versione, {}, pc4});
    EXPECT_EQ(risposta.codice, c.codice);
    EXPECT_EQ(ordinate(prova::IntestazioniDi(risposta)), ordinate(c.attese));
    EXPECT_EQ(risposta.Corpo(), "");
    EXPECT_EQ(risposta.chiudi, c.chiudi);
  }
  // Counters never go down, so a zero sum means that each of the three is zero.
  EXPECT_EQ(chiamateUso_ + chiamateDiag_ + chiamateDisinstalla_, 0);
}

TEST(DalPCStesso, IndirizziRemoti) {
  const std::vector<std::pair<std::string, bool>> casi = {
      {"127.0.0.1:5000", true},
      {"127.255.0.9:1", true},
      {"[::1]:5000", true},
      {"[::ffff:127.0.0.1]:5000", true},
      {"[0:0:0:0:0:0:0:1]:80", true},
      {"::1", true},  // senza porta la divisione fallisce: conta il testo intero
      {"127.0.0.1", true},
      {"192.168.1.20:5000", false},
      {"[::ffff:192.168.1.20]:5000", false},
      {"[fe80::1]:5000", false},
      {"[::1%lo]:5000", false},
      {"[fe80::1%eth0]:5000", false},
      {"[::1]", false},
      {"[::1]:", true},
      {"128.0.0.1:5000", false},
      {"localhost:5000", false},
      {"127.0.0.1 :5000", false},
      {"", false},
  };
  for (const auto& [indirizzo, atteso] : casi) {
    SCOPED_TRACE(indirizzo);
    RichiestaLocale r;
    // The only field filled in: this half of the rule must not need the local address, the headers
    // or the owner.
    r.indirizzoRemoto = indirizzo;
    EXPECT_EQ(DalPCStessoPerProve(r), atteso);
  }
}

TEST(ProteggiHTML, CinqueCaratteriInUnaPassata) {
  // Replacing one character at a time could escape the & of an entity just written, turning < into
  // &amp;lt;; a single pass cannot.
  EXPECT_EQ(ProteggiHTML("a&b'c<d>e\"f"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  // Text that is already escaped is escaped again, so the function must be applied exactly once.
  EXPECT_EQ(ProteggiHTML("&amp; &#39;"), "&amp;amp; &amp;#39;");
  // The bytes of UTF-8 characters pass through unchanged.
  EXPECT_EQ(ProteggiHTML("perch\xC3\xA9 no?"), "perch\xC3\xA9 no?");
  EXPECT_EQ(ProteggiHTML(""), "");
}

TEST(PulisciPercorso, Regole) {
  // A final "." or ".." leaves no slash behind: "/a/./b/." becomes "/a/b" and "/a/b/.." becomes
  // "/a", whereas "/a/b/../c/" keeps its own. Names such as ".b", "..c" and "..." are ordinary
  // segments. "%2e%2e" stays as it is because the path is still encoded, so it does not climb a
  // level.
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"", "/"},
      {"/", "/"},
      {"uso.json", "/uso.json"},
      {"//uso.json", "/uso.json"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c/", "/a/c/"},
      {"/a/b/..", "/a"},
      {"/../../x", "/x"},
      {"/..", "/"},
      {"/a/../", "/"},
      {"/uso.json/", "/uso.json/"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/%2e%2e/x", "/%2e%2e/x"},
  };
  for (const auto& [percorso, atteso] : casi) {
    SCOPED_TRACE(percorso);
    EXPECT_EQ(PulisciPercorso(percorso), atteso);
  }
}

}  // namespace
}  // namespace nucleo
