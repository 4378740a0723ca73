#include "nucleo/pagine.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace nucleo {
namespace {

// Il tag d'apertura dell'elemento con quell'id e il testo che lo segue fino al prossimo tag.
struct Elemento {
  std::string tag;
  std::string testo;
};

std::optional<Elemento> elemento(const std::string& pagina, const std::string& id) {
  const std::regex modello("<[a-z]+[^>]* id=\"" + id + "\"[^>]*>([^<]*)<");
  std::smatch m;
  if (!std::regex_search(pagina, m, modello)) return std::nullopt;
  const std::string tutto = m.str(0);
  return Elemento{tutto.substr(0, tutto.find('>') + 1), m.str(1)};
}

bool contiene(std::string_view pagina, std::string_view pezzo) {
  return pagina.find(pezzo) != std::string_view::npos;
}

void controllaContiene(std::string_view pagina, const std::vector<std::string>& pezzi) {
  for (const std::string& pezzo : pezzi) {
    EXPECT_TRUE(contiene(pagina, pezzo)) << "manca: " << pezzo;
  }
}

// Quello che vale per le due pagine complete: lingua, viewport, tema scuro, impaginazione.
void controllaPaginaCompleta(std::string_view pagina) {
  controllaContiene(
      pagina,
      {"<!DOCTYPE html>", "<html lang=\"it\">", "<meta charset=\"utf-8\">",
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">", "<style>",
       "background:#070b0e", "color:#e8e2d4", "max-width:640px", "margin:32px auto",
       "padding:0 16px", "system-ui", "font-size:1.5rem", "color:#f0b429",
       ".scheda{background:#111a21;border-radius:12px;"
       "padding:16px 20px;margin:0 0 14px}"});
  // Nulla da fuori: né file collegati, né immagini, né indirizzi assoluti.
  for (std::string_view vietato : {"<link", "<img", " src=", "@import", "url(", "//fonts"}) {
    EXPECT_FALSE(contiene(pagina, vietato)) << vietato;
  }
  EXPECT_FALSE(contiene(pagina, "href=\"http")) << "collegamento esterno";
}

TEST(PaginaStato, TestiIdEStiliIniziali) {
  const std::string p(PaginaStato);
  EXPECT_GT(p.size(), 2048u);  // il server la manda chunked: non sta nel buffer
  controllaPaginaCompleta(p);
  controllaContiene(p, {"<title>Ticchetto \u2014 pagina di stato</title>",
                        ">\U0001F4DF Ticchetto \u2014 pagina di stato</h1>"});

  struct Atteso {
    std::string id;
    std::string classe;
    std::string testo;
  };
  for (const Atteso& a : std::vector<Atteso>{{"semaforo", "semaforo", "Un attimo\u2026"},
                                             {"aiuto", "aiuto", ""},
                                             {"url", "url", "\u2026"},
                                             {"p5", "numero", "\u2013"},
                                             {"p7", "numero", "\u2013"}}) {
    SCOPED_TRACE(a.id);
    const auto e = elemento(p, a.id);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(contiene(e->tag, "class=\"" + a.classe + "\"")) << e->tag;
    EXPECT_EQ(e->testo, a.testo);
  }
  // Le etichette stanno prima del loro valore, a sinistra la sessione e a destra la settimana.
  const auto voceIndirizzo = p.find("<div class=\"voce\">INDIRIZZO DA SCRIVERE NEL GADGET</div>");
  const auto voce5 = p.find("<div class=\"voce\">SESSIONE (5 ORE)</div>");
  const auto voce7 = p.find("<div class=\"voce\">SETTIMANA</div>");
  ASSERT_NE(voceIndirizzo, std::string::npos);
  ASSERT_NE(voce5, std::string::npos);
  ASSERT_NE(voce7, std::string::npos);
  EXPECT_LT(voceIndirizzo, p.find("id=\"url\""));
  EXPECT_LT(voce5, p.find("id=\"p5\""));
  EXPECT_LT(p.find("id=\"p5\""), voce7);
  EXPECT_LT(voce7, p.find("id=\"p7\""));
  EXPECT_TRUE(contiene(p, "<div class=\"scheda numeri\">"));
  // Le schede dei limiti nascono vuote, sotto quella dei numeri e sopra la nota di chiusura.
  const auto limiti = p.find("<div id=\"limiti\"></div>");
  ASSERT_NE(limiti, std::string::npos);
  EXPECT_LT(p.find("id=\"p7\""), limiti);
  EXPECT_LT(limiti, p.find("<p class=\"voce\">Questa pagina si aggiorna"));

  controllaContiene(
      p, {".semaforo{font-size:1.15rem;font-weight:600}", ".ok{color:#28d250}",
          ".problema{color:#eb6e32}", ".aiuto{line-height:1.5;",
          ".voce{font-size:.85rem;color:#8fa1ad}", "font-size:1.25rem", "monospace",
          "background:#070b0e;border-radius:8px;padding:10px "
          "14px;margin-top:8px;word-break:break-all",
          "grid-template-columns:1fr 1fr;gap:24px", ".numero{font-size:2.2rem;font-weight:700;"});

  EXPECT_TRUE(contiene(
      p,
      "<p class=\"voce\">Questa pagina si aggiorna da sola ogni 30 secondi. Il programma gira "
      "vicino all'orologio di Windows (icona del ragnetto) e parte da solo all'accensione del "
      "PC. Non lo vuoi pi\u00f9? <a href=\"/disinstalla\">Disinstalla il Ticchetto</a>.</p>"));
}

TEST(PaginaStato, Script) {
  const std::string p(PaginaStato);
  controllaContiene(
      p,
      {// Tabella delle decisioni, coi pittogrammi esatti e le classi.
       "\"\u26A0\uFE0F Non trovo Claude Code su questo PC\", \"semaforo problema\", \"Serve Claude "
       "Code installato e con l'accesso fatto: apri Claude Code, fai l'accesso al tuo account e "
       "questa pagina si sistemer\u00e0 da sola.\"]",
       "\"\u23F3 Sto partendo\u2026\", \"semaforo\", \"La prima lettura pu\u00f2 richiedere fino a "
       "un minuto.\"]",
       "\"\u26A0\uFE0F Chiave di Claude scaduta\", \"semaforo problema\", \"Apri Claude Code e "
       "fagli una domanda qualsiasi: la chiave si rinnova da sola.\" + suffisso]",
       "\"\u23F8\uFE0F Blocco temporaneo di Anthropic\", \"semaforo problema\", \"Troppe richieste "
       "di fila (di solito succede quando la chiave \u00e8 rimasta scaduta a lungo). Non c'\u00e8 "
       "niente da fare: il programma aspetta e riprende da solo.\" + suffisso]",
       "\"\u26A0\uFE0F Non riesco a leggere i dati\", \"semaforo problema\", \"Controlla che il PC "
       "sia collegato a internet. Se il problema resta, chiudi il programma dall'icona del "
       "ragnetto e riaprilo.\" + suffisso]",
       "\"\u2705 Tutto ok\", \"semaforo ok\", \"\"]", "diag.credenziali_trovate === false",
       "case \"avvio\":", "case \"chiave_scaduta\":", "case \"troppe_richieste\":",
       "case \"errore\":",
       // Indirizzo di ripiego, numeri, suffisso, intervallo.
       "\"http://INDIRIZZO-DEL-TUO-PC:8787/uso.json (IP non rilevato: cerca l'indirizzo del PC "
       "nelle impostazioni WiFi)\"",
       "\" Riprovo alle \" + diag.prossimo_tentativo + \".\"", "uso.sessione_5h.percento",
       "uso.settimana.percento", "\"\u2013\"", "+ \"%\"", "setInterval(aggiorna, 30000)"});
  // Prima l'uso, poi la diagnostica.
  const auto uso = p.find("fetch(\"/uso.json\"");
  const auto diag = p.find("fetch(\"/diagnostica\"");
  ASSERT_NE(uso, std::string::npos);
  ASSERT_NE(diag, std::string::npos);
  EXPECT_LT(uso, diag);
  // I limiti e la loro storia si leggono a ogni giro, e i testi dei documenti non diventano
  // mai markup.
  controllaContiene(p, {"fetch(\"/limiti.json\"", "fetch(\"/storico.json\""});
  for (std::string_view vietato : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                                   "eval(", "new Function"}) {
    EXPECT_FALSE(contiene(p, vietato)) << vietato;
  }
  // I pittogrammi senza selettore di variante restano senza.
  EXPECT_FALSE(contiene(p, "\u23F3\uFE0F"));
  EXPECT_FALSE(contiene(p, "\u2705\uFE0F"));
}

TEST(PaginaConferma, TestiModuloEPulsanti) {
  const std::string p(PaginaConferma);
  controllaPaginaCompleta(p);
  controllaContiene(
      p, {"<title>Ticchetto \u2014 Disinstalla</title>",
          ">\U0001F5D1\uFE0F Disinstalla il Ticchetto</h1>",
          "<p>Se continui, su questo PC succede questo:</p>",
          "<li>il programma <b>non parte pi\u00f9</b> all'accensione del PC;</li>",
          "<li>il programma si <b>chiude</b> adesso;</li>\n"
          "<li>lo storico dei consumi (la cartella <b>%LOCALAPPDATA%\\Ticchetto</b>) viene "
          "<b>cancellato</b>;</li>\n"
          "<li>il file <b>ticchetto.exe</b> viene <b>cancellato</b> dopo qualche secondo.</li>",
          "ul{line-height:1.6;padding-left:20px}",
          "<p class=\"aiuto\">Il gadget resta senza numeri finch\u00e9 non installi di nuovo il "
          "programma (basta riscaricare l'exe dalla pagina di installazione). Non viene toccato "
          "nient'altro: n\u00e9 Claude Code, n\u00e9 la tua chiave, n\u00e9 le impostazioni WiFi "
          "del gadget.</p>",
          ".aiuto{color:#8fa1ad;line-height:1.5;font-size:.9rem}",
          "<form method=\"post\" action=\"/disinstalla\">",
          "<button type=\"submit\" class=\"si\">S\u00ec, disinstalla</button>",
          // Annulla non manda il modulo e porta a "/", non indietro nella cronologia.
          "<button type=\"button\" class=\"no\" onclick=\"location.href='/'\">No, torna "
          "indietro</button>",
          ".si,.no{font-size:1rem;padding:12px 20px;border-radius:8px;border:0;cursor:pointer}",
          ".si{background:#eb6e32;color:#fff;font-weight:600}",
          ".no{background:#22303a;color:#e8e2d4;margin-left:10px}"});
  // Il modulo non ha campi: il POST arriva col corpo vuoto.
  const auto inizio = p.find("<form");
  const auto fine = p.find("</form>");
  ASSERT_LT(inizio, fine);
  const std::string modulo = p.substr(inizio, fine - inizio);
  EXPECT_FALSE(contiene(modulo, "<input"));
  EXPECT_FALSE(contiene(modulo, " name="));
  EXPECT_FALSE(contiene(p, "history"));
}

// Le tre pagine fisse di ogni piattaforma: su Windows le parole di sempre, identiche alle
// costanti che il router serviva; su Linux nessuna parola di Windows, il servizio, l'avvio
// all'accesso, il percorso vero del file (con caratteri che l'HTML deve proteggere) e come
// far ripartire il servizio.
TEST(PagineDellaPiattaforma, Tabella) {
  struct Caso {
    std::string nome;
    ParolePiattaforma parole;
    std::vector<std::string> stato, conferma, riuscita;  // pezzi che devono esserci
    std::vector<std::string> vietati;                    // in nessuna delle tre
  };
  const std::string insidioso = "/home/a&b/<c>/\"d\"/ticchetto";
  const std::vector<Caso> casi = {
      {"windows",
       ParoleWindows(),
       {"Il programma gira vicino all'orologio di Windows (icona del ragnetto) e parte da solo "
        "all'accensione del PC. Non lo vuoi pi\u00f9?",
        "Se il problema resta, chiudi il programma dall'icona del ragnetto e riaprilo.\" + "
        "suffisso]"},
       {"<li>il programma <b>non parte pi\u00f9</b> all'accensione del PC;</li>",
        "<li>il file <b>ticchetto.exe</b> viene <b>cancellato</b> dopo qualche secondo.</li>",
        "(basta riscaricare l'exe dalla pagina di installazione)"},
       {"<p>Avvio automatico tolto e programma cancellato. Puoi chiudere questa pagina.</p>"},
       {"systemctl", "systemd", "&#39;"}},
      {"linux",
       ParoleLinux("/home/pia/.local/bin/ticchetto", "/home/pia/.local/state/ticchetto"),
       {"come servizio del tuo utente e parte da solo quando accedi al PC (con l'unit\u00e0 "
        "ticchetto.service di systemd o, dove systemd per l'utente non risponde, con la voce "
        "ticchetto.desktop dell'avvio automatico). Il suo file \u00e8 "
        "/home/pia/.local/bin/ticchetto. Non lo vuoi pi\u00f9?",
        "Se il problema resta, riavvia il programma con il comando systemctl --user restart "
        "ticchetto (se parte dalla voce dell'avvio automatico, fermalo e avvialo di nuovo).\" + "
        "suffisso]"},
       {"<li>il programma <b>non parte pi\u00f9</b> quando accedi al PC;</li>",
        "<li>lo storico dei consumi (la cartella <b>/home/pia/.local/state/ticchetto</b>) viene "
        "<b>cancellato</b>;</li>",
        "<li>il file <b>/home/pia/.local/bin/ticchetto</b> viene <b>cancellato</b>.</li>",
        "(basta rimettere il file al suo posto e avviarlo una volta)"},
       {"<p>Avvio automatico tolto e programma cancellato (il file "
        "/home/pia/.local/bin/ticchetto). Puoi chiudere questa pagina.</p>"},
       {"Windows", "ragnetto", "icona", ".exe", "l'exe", "accensione"}},
      {"linux, percorso da proteggere",
       ParoleLinux(insidioso, insidioso + "/stato"),
       {"Il suo file \u00e8 /home/a&amp;b/&lt;c&gt;/&quot;d&quot;/ticchetto."},
       {"<li>il file <b>/home/a&amp;b/&lt;c&gt;/&quot;d&quot;/ticchetto</b> viene "
        "<b>cancellato</b>.</li>",
        "(la cartella <b>/home/a&amp;b/&lt;c&gt;/&quot;d&quot;/ticchetto/stato</b>)"},
       {"(il file /home/a&amp;b/&lt;c&gt;/&quot;d&quot;/ticchetto)."},
       {insidioso, "<c>", "Windows", "ragnetto", "icona", ".exe"}},
      {"linux, dal pacchetto",
       ParoleLinuxDelPacchetto("/usr/bin/ticchetto", ""),
       {"come servizio del tuo utente: l'unit\u00e0 ticchetto.service del pacchetto Debian, che "
        "parte quando accedi al PC se l'hai abilitata con systemctl --user enable --now "
        "ticchetto. Il suo file \u00e8 /usr/bin/ticchetto. Non lo vuoi pi\u00f9?",
        "Se il problema resta, riavvia il programma con il comando systemctl --user restart "
        "ticchetto.\" + suffisso]"},
       {"<li>il programma <b>non parte pi\u00f9</b> quando accedi al PC;</li>",
        "<li>il file <b>/usr/bin/ticchetto</b> <b>resta</b>: \u00e8 del pacchetto, e lo toglie "
        "il comando <b>sudo apt remove ticchetto</b>.</li>",
        "(basta abilitare di nuovo il servizio con systemctl --user enable --now ticchetto)",
        "(la cartella <b>~/.local/state/ticchetto</b>) viene <b>cancellato</b>;</li>"},
       {"<p>Servizio disabilitato e fermato per il tuo utente. Il programma resta installato: "
        "per toglierlo dal PC, sudo apt remove ticchetto. Puoi chiudere questa pagina.</p>"},
       {"/usr/bin/ticchetto</b> viene", "ticchetto.desktop", "rimettere il file", "Windows",
        "ragnetto", ".exe"}},
      {"linux, percorso che non si sa",
       ParoleLinux("", ""),
       {"dell'avvio automatico). Non lo vuoi pi\u00f9?"},
       {"<li>il file <b>del programma</b> viene <b>cancellato</b>.</li>",
        "(la cartella <b>~/.local/state/ticchetto</b>)"},
       {"<p>Avvio automatico tolto e programma cancellato. Puoi chiudere questa pagina.</p>"},
       {"Il suo file", "Windows", "ragnetto", "icona", ".exe"}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const PagineFisse pagine = ComponiPagine(c.parole);
    controllaPaginaCompleta(pagine.stato);
    controllaPaginaCompleta(pagine.conferma);
    controllaContiene(pagine.stato, c.stato);
    controllaContiene(pagine.conferma, c.conferma);
    controllaContiene(pagine.riuscita, c.riuscita);
    for (const std::string& vietato : c.vietati) {
      EXPECT_FALSE(contiene(pagine.stato, vietato)) << "stato: " << vietato;
      EXPECT_FALSE(contiene(pagine.conferma, vietato)) << "conferma: " << vietato;
      EXPECT_FALSE(contiene(pagine.riuscita, vietato)) << "riuscita: " << vietato;
    }
    // Quel che non dipende dalla piattaforma resta com'è.
    EXPECT_TRUE(contiene(pagine.stato, "setInterval(aggiorna, 30000)"));
    EXPECT_TRUE(contiene(pagine.conferma, "<form method=\"post\" action=\"/disinstalla\">"));
  }
  // Le pagine che il router serve su Windows sono quelle composte con le parole di Windows.
  const PagineFisse windows = ComponiPagine(ParoleWindows());
  EXPECT_EQ(windows.stato, PaginaStato);
  EXPECT_EQ(windows.conferma, PaginaConferma);
  EXPECT_EQ(windows.riuscita, PaginaRiuscita);
}

// L'aiuto d'errore finisce in una stringa JavaScript dentro <script>: le entità lì non valgono,
// virgolette e barre rovesce chiuderebbero la stringa, "</script>" chiuderebbe lo script.
TEST(PagineDellaPiattaforma, AiutoNelloScriptProtetto) {
  ParolePiattaforma parole = ParoleLinux("/bin/ticchetto", "");
  parole.comeRiavviare = "scrivi \"a\\b\" poi </script><script>alert(1)</script> & a capo\n";
  const PagineFisse pagine = ComponiPagine(parole);
  const std::string& p = pagine.stato;
  EXPECT_TRUE(contiene(p,
                       "Se il problema resta, scrivi \\\"a\\\\b\\\" poi "
                       "\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e "
                       "\\u0026 a capo\\u000a.\" + suffisso]"));
  // Uno script solo, chiuso una volta sola.
  const auto apertura = p.find("<script>");
  ASSERT_NE(apertura, std::string::npos);
  EXPECT_EQ(p.find("<script", apertura + 1), std::string::npos);
  const auto chiusura = p.find("</script>");
  ASSERT_NE(chiusura, std::string::npos);
  EXPECT_EQ(p.find("</script", chiusura + 1), std::string::npos);
  EXPECT_EQ(p.find("</body>"), p.find("</script>\n</body>") + 10);
}

// Ogni segnaposto dei file ha la sua parola, con qualunque insieme di parole: un nome sbagliato
// in una pagina resterebbe scritto com'è.
TEST(PagineDellaPiattaforma, NessunSegnapostoResta) {
  for (const ParolePiattaforma& parole :
       {ParoleWindows(), ParoleLinux("/bin/ticchetto", "/stato"), ParoleLinux("", ""),
        ParoleLinuxDelPacchetto("/usr/bin/ticchetto", ""), ParolePiattaforma{}}) {
    const PagineFisse pagine = ComponiPagine(parole);
    for (const std::string* p : {&pagine.stato, &pagine.conferma, &pagine.riuscita}) {
      const auto resto = p->find("{{");
      EXPECT_EQ(resto, std::string::npos) << p->substr(resto == std::string::npos ? 0 : resto, 40);
    }
  }
  EXPECT_FALSE(contiene(PaginaFallimento("errore"), "{{"));
}

// Una parola che ha l'aspetto di un segnaposto arriva com'è: le pagine si riempiono in un passo.
TEST(PagineDellaPiattaforma, LeParoleNonSiRileggono) {
  const PagineFisse pagine =
      ComponiPagine(ParoleLinux("/tmp/{{fatto}}/{{#comeTogliereIlPacchetto}}x", "/{{porta}}"));
  EXPECT_TRUE(contiene(pagine.conferma,
                       "<li>il file <b>/tmp/{{fatto}}/{{#comeTogliereIlPacchetto}}x</b> viene "
                       "<b>cancellato</b>.</li>"));
  EXPECT_TRUE(contiene(pagine.conferma, "(la cartella <b>/{{porta}}</b>)"));
  EXPECT_TRUE(
      contiene(pagine.stato, "Il suo file \u00e8 /tmp/{{fatto}}/{{#comeTogliereIlPacchetto}}x."));
  EXPECT_EQ(PaginaFallimento("{{errore}}"),
            "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Non sono riuscito a disinstallare</h1>"
            "<p>{{errore}}</p>");
}

TEST(PagineMinime, ByteEsatti) {
  EXPECT_EQ(PaginaRiuscita,
            "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Ticchetto disinstallato</h1><p>Avvio "
            "automatico tolto e programma cancellato. Puoi chiudere questa pagina.</p>");
  EXPECT_EQ(PaginaFallimento("la chiave &#39;Run&#39; &lt;HKCU&gt;"),
            "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Non sono riuscito a disinstallare</h1>"
            "<p>la chiave &#39;Run&#39; &lt;HKCU&gt;</p>");
  EXPECT_EQ(PaginaFallimento(""),
            "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Non sono riuscito a disinstallare</h1>"
            "<p></p>");
}

}  // namespace
}  // namespace nucleo
