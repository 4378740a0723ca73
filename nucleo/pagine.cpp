#include "nucleo/pagine.h"

#include <string>

#include "nucleo/servizio.h"

namespace nucleo {

namespace {

// La pagina di stato in due pezzi attorno alla porta, che nel testo di ripiego viene dal nucleo.
constexpr std::string_view statoPrimaDiDoveGira = R"HTML(<!DOCTYPE html>
<html lang="it">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ticchetto — pagina di stato</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#070b0e;color:#e8e2d4;max-width:640px;margin:32px auto;padding:0 16px}
h1{font-size:1.5rem;color:#f0b429}
a{color:#f0b429}
.scheda{background:#111a21;border-radius:12px;padding:16px 20px;margin:0 0 14px}
.semaforo{font-size:1.15rem;font-weight:600}
.ok{color:#28d250}
.problema{color:#eb6e32}
.aiuto{line-height:1.5;color:#e8e2d4}
.voce{font-size:.85rem;color:#8fa1ad}
.url{display:block;font-family:ui-monospace,Consolas,"Courier New",monospace;font-size:1.25rem;color:#f0b429;background:#070b0e;border-radius:8px;padding:10px 14px;margin-top:8px;word-break:break-all;overflow-wrap:anywhere}
.numeri{display:grid;grid-template-columns:1fr 1fr;gap:24px}
.numero{font-size:2.2rem;font-weight:700;color:#f0b429}
</style>
</head>
<body>
<h1>📟 Ticchetto — pagina di stato</h1>
<div class="scheda">
<div id="semaforo" class="semaforo">Un attimo…</div>
<div id="aiuto" class="aiuto"></div>
</div>
<div class="scheda">
<div class="voce">INDIRIZZO DA SCRIVERE NEL GADGET</div>
<div id="url" class="url">…</div>
</div>
<div class="scheda numeri">
<div><div class="voce">SESSIONE (5 ORE)</div><div id="p5" class="numero">–</div></div>
<div><div class="voce">SETTIMANA</div><div id="p7" class="numero">–</div></div>
</div>
<p class="voce">Questa pagina si aggiorna da sola ogni 30 secondi. )HTML";
constexpr std::string_view statoDopoDoveGira =
    R"HTML( Non lo vuoi più? <a href="/disinstalla">Disinstalla il Ticchetto</a>.</p>
<script>
"use strict";
const RIPIEGO = "http://INDIRIZZO-DEL-TUO-PC:)HTML";
constexpr std::string_view statoDopoLaPorta =
    R"HTML(/uso.json (IP non rilevato: cerca l'indirizzo del PC nelle impostazioni WiFi)";
function numero(p) {
  return p === null || p === undefined ? "–" : String(p) + "%";
}
function testoPieno(t) {
  return typeof t === "string" && t !== "";
}
function scegli(uso, diag, suffisso) {
  if (diag.credenziali_trovate === false) {
    return ["⚠️ Non trovo Claude Code su questo PC", "semaforo problema", "Serve Claude Code installato e con l'accesso fatto: apri Claude Code, fai l'accesso al tuo account e questa pagina si sistemerà da sola."];
  }
  switch (uso.stato) {
    case "avvio":
      return ["⏳ Sto partendo…", "semaforo", "La prima lettura può richiedere fino a un minuto."];
    case "chiave_scaduta":
      return ["⚠️ Chiave di Claude scaduta", "semaforo problema", "Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola." + suffisso];
    case "troppe_richieste":
      return ["⏸️ Blocco temporaneo di Anthropic", "semaforo problema", "Troppe richieste di fila (di solito succede quando la chiave è rimasta scaduta a lungo). Non c'è niente da fare: il programma aspetta e riprende da solo." + suffisso];
    case "errore":
      return ["⚠️ Non riesco a leggere i dati", "semaforo problema", "Controlla che il PC sia collegato a internet. Se il problema resta, )HTML";
constexpr std::string_view statoDopoRiavvio = R"HTML(." + suffisso];
    default:
      return ["✅ Tutto ok", "semaforo ok", ""];
  }
}
// Prima si calcola tutto, poi si scrive: un giro fallito a metà non cambia niente.
async function aggiorna() {
  try {
    const uso = await (await fetch("/uso.json", {cache: "no-store"})).json();
    const diag = await (await fetch("/diagnostica", {cache: "no-store"})).json();
    const url = testoPieno(diag.url_gadget) ? diag.url_gadget : RIPIEGO;
    const p5 = numero(uso.sessione_5h.percento);
    const p7 = numero(uso.settimana.percento);
    const suffisso = testoPieno(diag.prossimo_tentativo) ? " Riprovo alle " + diag.prossimo_tentativo + "." : "";
    const [titolo, classi, aiuto] = scegli(uso, diag, suffisso);
    const semaforo = document.getElementById("semaforo");
    semaforo.textContent = titolo;
    semaforo.className = classi;
    document.getElementById("aiuto").textContent = aiuto;
    document.getElementById("url").textContent = url;
    document.getElementById("p5").textContent = p5;
    document.getElementById("p7").textContent = p7;
  } catch (e) {
    // In silenzio: resta quel che c'è e riprova il prossimo giro.
  }
}
aggiorna();
setInterval(aggiorna, 30000);
</script>
</body>
</html>
)HTML";

constexpr std::string_view confermaPrimaDelQuando = R"HTML(<!DOCTYPE html>
<html lang="it">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ticchetto — Disinstalla</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#070b0e;color:#e8e2d4;max-width:640px;margin:32px auto;padding:0 16px}
h1{font-size:1.5rem;color:#f0b429}
a{color:#f0b429}
.scheda{background:#111a21;border-radius:12px;padding:16px 20px;margin:0 0 14px}
ul{line-height:1.6;padding-left:20px}
.aiuto{color:#8fa1ad;line-height:1.5;font-size:.9rem}
.si,.no{font-size:1rem;padding:12px 20px;border-radius:8px;border:0;cursor:pointer}
.si{background:#eb6e32;color:#fff;font-weight:600}
.no{background:#22303a;color:#e8e2d4;margin-left:10px}
</style>
</head>
<body>
<h1>🗑️ Disinstalla il Ticchetto</h1>
<div class="scheda">
<p>Se continui, su questo PC succede questo:</p>
<ul>
<li>il programma <b>non parte più</b> )HTML";
constexpr std::string_view confermaDopoIlQuando = R"HTML(;</li>
<li>il programma si <b>chiude</b> adesso;</li>
<li>lo storico dei consumi (la cartella <b>)HTML";
constexpr std::string_view confermaDopoLaCartella = R"HTML(</b>) viene <b>cancellato</b>;</li>
<li>il file <b>)HTML";
constexpr std::string_view confermaDopoIlFile = R"HTML(</b> viene <b>cancellato</b>)HTML";
constexpr std::string_view confermaDopoLaCancellazione = R"HTML(.</li>
</ul>
<p class="aiuto">Il gadget resta senza numeri finché non installi di nuovo il programma ()HTML";
constexpr std::string_view confermaDopoLaReinstallazione =
    R"HTML(). Non viene toccato nient'altro: né Claude Code, né la tua chiave, né le impostazioni WiFi del gadget.</p>
<form method="post" action="/disinstalla"><button type="submit" class="si">Sì, disinstalla</button><button type="button" class="no" onclick="location.href='/'">No, torna indietro</button></form>
</div>
</body>
</html>
)HTML";

constexpr std::string_view riuscitaPrimaDelFatto =
    "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Ticchetto disinstallato</h1><p>";
constexpr std::string_view riuscitaDopoIlFatto = " Puoi chiudere questa pagina.</p>";

// Il testo della piattaforma nel contenuto di un elemento: l'apostrofo resta com'è, perché lì
// non chiude niente e i testi di Windows devono arrivare identici.
void aggiungiTestoHTML(std::string& pagina, std::string_view testo) {
  for (const char c : testo) {
    switch (c) {
      case '&':
        pagina += "&amp;";
        break;
      case '<':
        pagina += "&lt;";
        break;
      case '>':
        pagina += "&gt;";
        break;
      case '"':
        pagina += "&quot;";
        break;
      default:
        pagina += c;
    }
  }
}

// Il testo della piattaforma dentro una stringa JavaScript fra virgolette, dentro <script>: lì
// le entità non valgono, e un "<" lasciato com'è potrebbe chiudere lo script ("</script>").
void aggiungiTestoScript(std::string& pagina, std::string_view testo) {
  constexpr char esadecimali[] = "0123456789abcdef";
  for (const char c : testo) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      pagina += '\\';
      pagina += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&' || u == 0x7f) {
      pagina += "\\u00";
      pagina += esadecimali[u >> 4];
      pagina += esadecimali[u & 0xf];
    } else {
      pagina += c;
    }
  }
}

PagineFisse compone(const ParolePiattaforma& parole) {
  PagineFisse pagine;
  std::string& stato = pagine.stato;
  stato.append(statoPrimaDiDoveGira);
  aggiungiTestoHTML(stato, parole.doveGira);
  stato.append(statoDopoDoveGira).append(TestoPorta).append(statoDopoLaPorta);
  aggiungiTestoScript(stato, parole.comeRiavviare);
  stato.append(statoDopoRiavvio);

  std::string& conferma = pagine.conferma;
  conferma.append(confermaPrimaDelQuando);
  aggiungiTestoHTML(conferma, parole.quandoParte);
  conferma.append(confermaDopoIlQuando);
  aggiungiTestoHTML(conferma, parole.cartellaStato);
  conferma.append(confermaDopoLaCartella);
  aggiungiTestoHTML(conferma, parole.fileProgramma);
  conferma.append(confermaDopoIlFile);
  aggiungiTestoHTML(conferma, parole.quandoSiCancella);
  conferma.append(confermaDopoLaCancellazione);
  aggiungiTestoHTML(conferma, parole.comeReinstallare);
  conferma.append(confermaDopoLaReinstallazione);

  std::string& riuscita = pagine.riuscita;
  riuscita.append(riuscitaPrimaDelFatto);
  aggiungiTestoHTML(riuscita, parole.fatto);
  riuscita.append(riuscitaDopoIlFatto);
  return pagine;
}

const PagineFisse pagineWindows = compone(ParoleWindows());

}  // namespace

ParolePiattaforma ParoleWindows() {
  ParolePiattaforma p;
  p.doveGira =
      "Il programma gira vicino all'orologio di Windows (icona del ragnetto) e parte da solo "
      "all'accensione del PC.";
  p.comeRiavviare = "chiudi il programma dall'icona del ragnetto e riaprilo";
  p.quandoParte = "all'accensione del PC";
  p.cartellaStato = "%LOCALAPPDATA%\\Ticchetto";
  p.fileProgramma = "ticchetto.exe";
  p.quandoSiCancella = " dopo qualche secondo";
  p.comeReinstallare = "basta riscaricare l'exe dalla pagina di installazione";
  p.fatto = "Avvio automatico tolto e programma cancellato.";
  return p;
}

ParolePiattaforma ParoleLinux(std::string_view eseguibile, std::string_view cartellaStato) {
  ParolePiattaforma p;
  p.doveGira =
      "Il programma gira in sottofondo, senza finestre, come servizio del tuo utente e parte da "
      "solo quando accedi al PC (con l'unità ticchetto.service di systemd o, dove systemd per "
      "l'utente non risponde, con la voce ticchetto.desktop dell'avvio automatico).";
  p.comeRiavviare =
      "riavvia il programma con il comando systemctl --user restart ticchetto (se parte dalla "
      "voce dell'avvio automatico, fermalo e avvialo di nuovo)";
  p.quandoParte = "quando accedi al PC";
  p.cartellaStato = cartellaStato.empty() ? "~/.local/state/ticchetto" : cartellaStato;
  p.comeReinstallare = "basta rimettere il file al suo posto e avviarlo una volta";
  p.fatto = "Avvio automatico tolto e programma cancellato.";
  if (eseguibile.empty()) {
    p.fileProgramma = "del programma";
  } else {
    p.fileProgramma = eseguibile;
    p.doveGira.append(" Il suo file è ").append(eseguibile).append(".");
    p.fatto = "Avvio automatico tolto e programma cancellato (il file ";
    p.fatto.append(eseguibile).append(").");
  }
  return p;
}

PagineFisse ComponiPagine(const ParolePiattaforma& parole) {
  return compone(parole);
}

const std::string_view PaginaStato = pagineWindows.stato;
const std::string_view PaginaConferma = pagineWindows.conferma;
const std::string_view PaginaRiuscita = pagineWindows.riuscita;

std::string PaginaFallimento(std::string_view testoProtetto) {
  std::string pagina =
      "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Non sono riuscito a disinstallare</h1><p>";
  pagina += testoProtetto;
  pagina += "</p>";
  return pagina;
}

}  // namespace nucleo
