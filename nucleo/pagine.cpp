/*
 * Builds the status, uninstall confirmation, success and failure pages as complete HTML strings.
 * The fixed markup is cut into constant pieces wherever a platform phrase goes in, and compone
 * joins the pieces in order, escaping each phrase for the place where it lands: element text or a
 * JavaScript string. The phrases come from one of three functions that fill a ParolePiattaforma,
 * for Windows, Linux or the Debian package. The Windows pages are composed during static
 * initialisation and published as views over one constant object, so the order of the definitions
 * matters. ComponiPagine runs the same composition for other phrases, while the failure page is
 * put together on each call.
 */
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
.intesta{display:flex;justify-content:space-between;align-items:baseline;gap:12px}
.etichetta{font-weight:600;overflow-wrap:anywhere}
.valore{font-size:1.6rem;font-weight:700;color:#f0b429}
.barra{height:10px;background:#070b0e;border:1px solid #22303a;border-radius:6px;overflow:hidden;margin:8px 0}
.pieno{height:100%;background:#f0b429}
.nota{line-height:1.5;font-size:.95rem;margin-top:4px}
.grafico{display:block;max-width:100%;height:auto;margin-top:10px}
.grafico text{fill:#8fa1ad;font-size:11px}
.griglia{stroke:#22303a;stroke-width:1}
.tetto{stroke:#eb6e32;stroke-width:1.5;stroke-dasharray:5 4}
.linea{fill:none;stroke:#f0b429;stroke-width:2;stroke-linejoin:round;stroke-linecap:round}
.area{fill:#f0b429;fill-opacity:.15}
.punto{fill:#f0b429;stroke:#111a21;stroke-width:1.5}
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
<div id="limiti"></div>
<p class="voce">Questa pagina si aggiorna da sola ogni 30 secondi. )HTML";
// The leading space separates this piece from doveGira, so that phrase should end with its full
// stop and no space. The piece stops inside the open JavaScript string RIPIEGO, right after the
// colon, where the port goes. The page shows RIPIEGO as the gadget address when url_gadget from
// /diagnostica is not a non-empty string.
constexpr std::string_view statoDopoDoveGira =
    R"HTML( Non lo vuoi più? <a href="/disinstalla">Disinstalla il Ticchetto</a>.</p>
<script>
"use strict";
const RIPIEGO = "http://INDIRIZZO-DEL-TUO-PC:)HTML";
// Closes RIPIEGO and holds the script up to the middle of the help for "errore". In scegli the
// test on credenziali_trovate comes before the switch, so missing credentials hide whatever
// uso.stato says. Of the four states with their own case, "avvio" is the one that leaves out
// suffisso, the "Riprovo alle" sentence. The piece ends inside a double-quoted string, after "Se
// il problema resta, ", so what follows must be escaped for JavaScript and not for HTML.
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
// Starts by closing the help string. A uso.stato without its own case falls to the default and
// shows "Tutto ok", so a new state needs a case in scegli. Charts are 120 high with margins of 8
// and 20, which leaves 92 for the values: 50% sits at 8 + 92 * 0.5 = 54. A reading of 150%
// stretches the scale, and the 100% line moves down from 8 to about 38.7. Redrawing can change the
// height of the container and wake the ResizeObserver again; comparing with larghezzaDisegnata
// stops that from becoming a loop.
constexpr std::string_view statoDopoRiavvio = R"HTML(." + suffisso];
    default:
      return ["✅ Tutto ok", "semaforo ok", ""];
  }
}
// Prima si calcola tutto, poi si scrive: un giro fallito a metà non cambia niente.
async function aggiornaStato() {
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

// I limiti, uno per scheda. Ogni testo dei documenti entra solo come textContent o come valore
// d'attributo: mai come markup.
const GIORNI = ["domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato"];
const GIORNI_BREVI = ["dom", "lun", "mar", "mer", "gio", "ven", "sab"];
const MESI = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre"];
const ORA = 3600000;
const SVG = "http://www.w3.org/2000/svg";
let limitiLetti = null;
let puntiLetti = [];
let larghezzaDisegnata = 0;

// Un'ora ISO 8601 con la sua differenza da UTC ("2026-12-15T14:04:07+01:00",
// "2026-12-20T08:00:01.100000+00:00") in millisecondi Unix; null se non è di quella forma.
function momento(t) {
  if (typeof t !== "string") return null;
  const m = t.match(/^(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d):(\d\d)(\.\d+)?(Z|z|([+-])(\d\d):?(\d\d))$/);
  if (!m || +m[2] < 1 || +m[2] > 12 || +m[3] < 1 || +m[3] > 31 || +m[4] > 23 || +m[5] > 59 || +m[6] > 60) return null;
  let ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  if (m[7]) ms += Math.floor(Number("0" + m[7]) * 1000);
  if (m[9]) ms -= (m[9] === "-" ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11])) * 60000;
  return Number.isFinite(ms) ? ms : null;
}
function dueCifre(n) {
  return String(n).padStart(2, "0");
}
function orario(ms) {
  const d = new Date(ms);
  return dueCifre(d.getHours()) + ":" + dueCifre(d.getMinutes());
}
function stessoGiorno(a, b) {
  const x = new Date(a), y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}
// Il giorno locale di `ms` come lo dice chi guarda la pagina adesso.
function giorno(ms, adesso) {
  if (stessoGiorno(ms, adesso)) return "oggi";
  const oggi = new Date(adesso);
  if (stessoGiorno(ms, new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() + 1).getTime())) return "domani";
  const d = new Date(ms);
  return GIORNI[d.getDay()] + " " + d.getDate() + " " + MESI[d.getMonth()];
}
function quando(ms, adesso) {
  return (stessoGiorno(ms, adesso) ? "" : giorno(ms, adesso) + " ") + "alle " + orario(ms);
}
function cifre(n) {
  return new Intl.NumberFormat("it-IT", {maximumFractionDigits: 2}).format(n);
}
function elemento(nome, classe, testo) {
  const e = document.createElement(nome);
  if (classe) e.className = classe;
  if (testo !== undefined) e.textContent = testo;
  return e;
}
function elementoSVG(nome, attributi) {
  const e = document.createElementNS(SVG, nome);
  for (const [k, v] of Object.entries(attributi)) e.setAttribute(k, String(v));
  return e;
}
function percentuale(p) {
  return typeof p === "number" && Number.isFinite(p) ? p : null;
}

// La frase del ritmo: niente senza l'ora dell'azzeramento o con un'ora che non si legge.
function fraseRitmo(percento, azzera, alLimite, adesso) {
  if (azzera === null) return null;
  if (percento !== null && percento >= 100) return "Sei al limite: si riparte con l'azzeramento.";
  if (alLimite === null) return "A questo ritmo non arrivi al limite prima dell'azzeramento.";
  const limite = momento(alLimite);
  if (limite === null) return null;
  const dopo = stessoGiorno(azzera, adesso) ? "delle " + orario(azzera) : "di " + giorno(azzera, adesso) + " alle " + orario(azzera);
  return "A questo ritmo arrivi al limite " + quando(limite, adesso) + ", prima dell'azzeramento " + dopo + ".";
}

function schedaConBarra(chiave, etichetta, percento) {
  const scheda = elemento("div", "scheda limite");
  scheda.dataset.chiave = chiave;
  const intesta = elemento("div", "intesta");
  intesta.append(elemento("span", "etichetta", etichetta), elemento("span", "valore", numero(percento)));
  scheda.append(intesta);
  if (percento !== null) {
    const barra = elemento("div", "barra");
    barra.setAttribute("role", "progressbar");
    barra.setAttribute("aria-label", etichetta);
    barra.setAttribute("aria-valuemin", "0");
    barra.setAttribute("aria-valuemax", "100");
    barra.setAttribute("aria-valuenow", String(Math.min(Math.max(percento, 0), 100)));
    const pieno = elemento("div", "pieno");
    pieno.style.width = Math.min(Math.max(percento, 0), 100) + "%";
    barra.append(pieno);
    scheda.append(barra);
  }
  return scheda;
}

// Il grafico di un limite: la sessione nelle ultime 5 ore, ogni limite settimanale negli ultimi
// 7 giorni, fino a `fine`. Si legge anche senza colori: linea continua coi punti, il 100 %
// tratteggiato e scritto, le ore o i giorni sull'asse e un testo che dice l'andamento.
function grafico(chiave, etichetta, punti, fine, larghezza) {
  const sessione = chiave === "five_hour";
  const durata = sessione ? 5 * ORA : 7 * 24 * ORA;
  const inizio = fine - durata;
  const serie = [];
  for (const p of punti) {
    if (p === null || typeof p !== "object" || !Object.hasOwn(p, chiave)) continue;
    const t = momento(p.ora);
    const v = percentuale(p[chiave]);
    if (t !== null && v !== null && t >= inizio && t <= fine) serie.push([t, v]);
  }
  serie.sort((a, b) => a[0] - b[0]);

  const W = Math.max(Math.floor(larghezza), 200), H = 120;
  const sx = 36, dx = 8, su = 8, giu = 20;
  const lw = W - sx - dx, lh = H - su - giu;
  const massimo = Math.max(100, ...serie.map((s) => s[1]));
  const x = (t) => sx + (lw * (t - inizio)) / durata;
  const y = (v) => su + lh * (1 - Math.max(v, 0) / massimo);
  const periodo = sessione ? "nelle ultime 5 ore" : "negli ultimi 7 giorni";
  let descrizione = etichetta + ": nessuna lettura " + periodo + ".";
  if (serie.length > 0) {
    const primo = serie[0][1], ultimo = serie[serie.length - 1][1];
    descrizione = etichetta + ", andamento " + periodo + ": " + serie.length + (serie.length === 1 ? " lettura" : " letture") +
      ", da " + primo + "% a " + ultimo + "%, al massimo " + Math.max(...serie.map((s) => s[1])) + "%.";
  }
  const svg = elementoSVG("svg", {class: "grafico", width: W, height: H, viewBox: "0 0 " + W + " " + H, role: "img", "aria-label": descrizione});
  const titolo = elementoSVG("title", {});
  titolo.textContent = descrizione;
  svg.append(titolo);

  for (const v of [0, 50, 100]) {
    svg.append(elementoSVG("line", {class: v === 100 ? "tetto" : "griglia", x1: sx, x2: sx + lw, y1: y(v), y2: y(v)}));
    const t = elementoSVG("text", {x: sx - 5, y: y(v) + 4, "text-anchor": "end"});
    t.textContent = v + "%";
    svg.append(t);
  }
  // Sull'asse del tempo: le ore piene per la sessione, i giorni (a mezzanotte) per la settimana.
  const tacche = [];
  const d = new Date(inizio);
  if (sessione) {
    d.setMinutes(0, 0, 0);
    for (d.setHours(d.getHours() + 1); d.getTime() <= fine; d.setHours(d.getHours() + 1)) tacche.push(d.getTime());
  } else {
    d.setHours(0, 0, 0, 0);
    for (d.setDate(d.getDate() + 1); d.getTime() <= fine; d.setDate(d.getDate() + 1)) tacche.push(d.getTime());
  }
  for (const t of tacche) {
    svg.append(elementoSVG("line", {class: "griglia", x1: x(t), x2: x(t), y1: su, y2: su + lh}));
  }
  const scritte = sessione
    ? tacche.map((t) => [x(t), orario(t)])
    : [inizio, ...tacche].map((t, i, tutte) => {
        const fino = i + 1 < tutte.length ? tutte[i + 1] : fine;
        return [(x(t) + x(fino)) / 2, x(fino) - x(t) >= 22 ? GIORNI_BREVI[new Date(t).getDay()] : ""];
      });
  for (const [px, testo] of scritte) {
    if (testo === "" || px - sx < 14 || sx + lw - px < 14) continue;
    const t = elementoSVG("text", {x: px, y: H - 5, "text-anchor": "middle"});
    t.textContent = testo;
    svg.append(t);
  }

  if (serie.length === 0) {
    const t = elementoSVG("text", {x: sx + lw / 2, y: su + lh / 2 + 4, "text-anchor": "middle"});
    t.textContent = "Nessuna lettura " + periodo;
    svg.append(t);
    return svg;
  }
  const coordinate = serie.map(([t, v]) => x(t).toFixed(1) + "," + y(v).toFixed(1));
  const base = y(0).toFixed(1);
  svg.append(elementoSVG("polygon", {class: "area", points: x(serie[0][0]).toFixed(1) + "," + base + " " + coordinate.join(" ") + " " + x(serie[serie.length - 1][0]).toFixed(1) + "," + base}));
  svg.append(elementoSVG("polyline", {class: "linea", points: coordinate.join(" ")}));
  // I punti si vedono uno per uno finché sono pochi; l'ultimo sempre.
  for (const [t, v] of serie.length <= 60 ? serie : serie.slice(-1)) {
    svg.append(elementoSVG("circle", {class: "punto", cx: x(t).toFixed(1), cy: y(v).toFixed(1), r: 3}));
  }
  return svg;
}

function mostraLimiti() {
  const contenitore = document.getElementById("limiti");
  const larghezza = contenitore.clientWidth;
  const doc = limitiLetti;
  const adesso = Date.now();
  // Il grafico finisce all'ultima lettura del programma, non all'orologio di chi guarda.
  let fine = momento(doc.aggiornato);
  for (const p of puntiLetti) {
    const t = p !== null && typeof p === "object" ? momento(p.ora) : null;
    if (t !== null && (fine === null || t > fine)) fine = t;
  }
  if (fine === null) fine = adesso;
  const schede = [];
  for (const l of doc.limiti) {
    if (l === null || typeof l !== "object" || typeof l.chiave !== "string") continue;
    const etichetta = typeof l.etichetta === "string" ? l.etichetta : l.chiave;
    const percento = percentuale(l.percento);
    const scheda = schedaConBarra(l.chiave, etichetta, percento);
    const azzera = momento(l.si_azzera);
    if (azzera !== null) scheda.append(elemento("div", "nota azzera", "Si azzera " + giorno(azzera, adesso) + " alle " + orario(azzera) + "."));
    const ritmo = fraseRitmo(percento, azzera, l.al_limite === undefined ? null : l.al_limite, adesso);
    if (ritmo !== null) scheda.append(elemento("div", "nota ritmo", ritmo));
    // Il riquadro interno della scheda: la larghezza del contenitore meno l'imbottitura.
    scheda.append(grafico(l.chiave, etichetta, puntiLetti, fine, larghezza - 40));
    schede.push(scheda);
  }
  const x = doc.extra;
  if (x !== null && typeof x === "object" && !Array.isArray(x)) {
    const scheda = schedaConBarra("extra", "Uso extra", percentuale(x.percento));
    const usato = percentuale(x.usato), tetto = percentuale(x.tetto);
    if (usato !== null) {
      scheda.append(elemento("div", "nota", "Usati " + cifre(usato) + " crediti" + (tetto !== null ? " su un tetto mensile di " + cifre(tetto) + "." : ", senza tetto mensile.")));
    }
    schede.push(scheda);
  }
  contenitore.replaceChildren(...schede);
  larghezzaDisegnata = larghezza;
}

// I limiti vanno da sé: un loro guasto non tocca le schede di sopra, e viceversa. Senza la
// storia le schede si mostrano lo stesso, coi punti dell'ultima storia letta.
async function aggiornaLimiti() {
  try {
    const r = await fetch("/limiti.json", {cache: "no-store"});
    if (!r.ok) return;
    const doc = await r.json();
    if (doc === null || typeof doc !== "object" || !Array.isArray(doc.limiti)) return;
    let punti = puntiLetti;
    try {
      const s = await fetch("/storico.json", {cache: "no-store"});
      const storico = s.ok ? await s.json() : null;
      if (storico !== null && typeof storico === "object" && Array.isArray(storico.punti)) punti = storico.punti;
    } catch (e) {
      // Resta la storia di prima.
    }
    limitiLetti = doc;
    puntiLetti = punti;
    mostraLimiti();
  } catch (e) {
    // In silenzio, come sopra.
  }
}

function aggiorna() {
  aggiornaStato();
  aggiornaLimiti();
}
// I grafici si disegnano alla larghezza vera: si ridisegnano quando cambia (finestra girata o
// ristretta, barra di scorrimento comparsa).
new ResizeObserver(() => {
  if (limitiLetti !== null && document.getElementById("limiti").clientWidth !== larghezzaDisegnata) mostraLimiti();
}).observe(document.getElementById("limiti"));
aggiorna();
setInterval(aggiorna, 30000);
</script>
</body>
</html>
)HTML";

// The confirmation page is cut at each phrase, and a bold element opened at the end of one piece
// is closed at the start of a later one, so the pieces only make valid markup in the order compone
// uses. This one ends with a space, so quandoParte brings none of its own.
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
// Follows quandoParte and closes its list item with a semicolon, which is why that phrase carries
// no punctuation. It leaves a bold element open for the folder.
constexpr std::string_view confermaDopoIlQuando = R"HTML(;</li>
<li>il programma si <b>chiude</b> adesso;</li>
<li>lo storico dei consumi (la cartella <b>)HTML";
// Closes the bold element around cartellaStato and opens the one for the program file. Both
// endings of the file item, deleted or kept, start from here.
constexpr std::string_view confermaDopoLaCartella = R"HTML(</b>) viene <b>cancellato</b>;</li>
<li>il file <b>)HTML";
// The ending for a file that gets deleted. There is no space after the last word, so
// quandoSiCancella must bring its own: " dopo qualche secondo" gives "viene cancellato dopo
// qualche secondo.", and an empty phrase gives "viene cancellato.".
constexpr std::string_view confermaDopoIlFile = R"HTML(</b> viene <b>cancellato</b>)HTML";
// The ending for a file that stays because it belongs to a package. Unlike the other ending it
// leaves a bold element open around the removal command, and compone closes it.
constexpr std::string_view confermaFileDelPacchetto =
    "</b> <b>resta</b>: è del pacchetto, e lo toglie il comando <b>";
// Begins with the full stop that ends the file item in both cases, then opens the parenthesis for
// comeReinstallare.
constexpr std::string_view confermaDopoLaCancellazione = R"HTML(.</li>
</ul>
<p class="aiuto">Il gadget resta senza numeri finché non installi di nuovo il programma ()HTML";
// The uninstall starts from the form's POST, while the link on the status page only opens this
// address with a GET. The "No" button needs its explicit type "button": inside a form a button
// submits by default, so without it pressing "No" would send the uninstall request too.
constexpr std::string_view confermaDopoLaReinstallazione =
    R"HTML(). Non viene toccato nient'altro: né Claude Code, né la tua chiave, né le impostazioni WiFi del gadget.</p>
<form method="post" action="/disinstalla"><button type="submit" class="si">Sì, disinstalla</button><button type="button" class="no" onclick="location.href='/'">No, torna indietro</button></form>
</div>
</body>
</html>
)HTML";

// A bare page without head or body tags, which HTML lets a document omit. The charset declaration
// still matters, because the phrase may contain a file path with accented letters in UTF-8.
constexpr std::string_view riuscitaPrimaDelFatto =
    "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Ticchetto disinstallato</h1><p>";
// The leading space follows the full stop that ends the phrase in fatto.
constexpr std::string_view riuscitaDopoIlFatto = " Puoi chiudere questa pagina.</p>";

// Il testo della piattaforma nel contenuto di un elemento: l'apostrofo resta com'è, perché lì
// non chiude niente e i testi di Windows devono arrivare identici.
void aggiungiTestoHTML(std::string& pagina, std::string_view testo) {
  // One pass over the bytes, so the ampersand of an entity just written is never escaped again:
  // a<b & c becomes a&lt;b &amp; c. The bytes of accented letters in UTF-8 match no case and are
  // copied unchanged. Since the apostrophe is kept, the result must not be placed in an attribute
  // quoted with apostrophes.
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
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass the test for
    // values below 0x20. Without this cast each byte of an accented letter would be escaped as a
    // separate character, and the indexing by u >> 4 relies on it as well.
    const auto u = static_cast<unsigned char>(c);
    // A backslash or a double quote gets a backslash in front, so the text can neither start an
    // escape of its own nor end the string. The apostrophe needs nothing, because the surrounding
    // string uses double quotes.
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

// Expects raw phrases: text that is already escaped would be escaped twice and show its entities
// to the reader. The phrases are copied into the pages, so parole need not outlive the call.
PagineFisse compone(const ParolePiattaforma& parole) {
  PagineFisse pagine;
  std::string& stato = pagine.stato;
  stato.append(statoPrimaDiDoveGira);
  aggiungiTestoHTML(stato, parole.doveGira);
  // The port text goes into the JavaScript string without escaping, so it must hold only
  // characters that stand for themselves there.
  stato.append(statoDopoDoveGira).append(TestoPorta).append(statoDopoLaPorta);
  // The one phrase that lands inside the script. With the HTML escaping used for the others, the
  // page would show entities such as &quot; literally, because browsers do not decode them in a
  // script.
  aggiungiTestoScript(stato, parole.comeRiavviare);
  stato.append(statoDopoRiavvio);

  // Each phrase must sit between the two pieces cut for it, since swapping two calls would still
  // compile but put the words in the wrong sentence.
  std::string& conferma = pagine.conferma;
  conferma.append(confermaPrimaDelQuando);
  aggiungiTestoHTML(conferma, parole.quandoParte);
  conferma.append(confermaDopoIlQuando);
  aggiungiTestoHTML(conferma, parole.cartellaStato);
  conferma.append(confermaDopoLaCartella);
  aggiungiTestoHTML(conferma, parole.fileProgramma);
  // The removal command alone decides which ending is used. When it is set, quandoSiCancella is
  // ignored and the page says that the file stays.
  if (parole.comeTogliereIlPacchetto.empty()) {
    conferma.append(confermaDopoIlFile);
    aggiungiTestoHTML(conferma, parole.quandoSiCancella);
  } else {
    conferma.append(confermaFileDelPacchetto);
    aggiungiTestoHTML(conferma, parole.comeTogliereIlPacchetto);
    // Closes the bold element that confermaFileDelPacchetto left open around the command; without
    // it the rest of the page would turn bold.
    conferma.append("</b>");
  }
  conferma.append(confermaDopoLaCancellazione);
  aggiungiTestoHTML(conferma, parole.comeReinstallare);
  conferma.append(confermaDopoLaReinstallazione);

  // fatto is the only platform phrase on this page, and it should be one or more whole sentences.
  std::string& riuscita = pagine.riuscita;
  riuscita.append(riuscitaPrimaDelFatto);
  aggiungiTestoHTML(riuscita, parole.fatto);
  riuscita.append(riuscitaDopoIlFatto);
  return pagine;
}

// Built once before main and constant afterwards. The public views at the end point into these
// strings, so the object must live as long as the program and must not be moved or changed.
// ParoleWindows can be called here, ahead of its body, because the header declares it.
const PagineFisse pagineWindows = compone(ParoleWindows());

}  // namespace

// comeTogliereIlPacchetto stays empty, so the confirmation page says that the file is deleted.
// doveGira and fatto are whole sentences with their full stop, while the other phrases are
// fragments that the pages complete.
ParolePiattaforma ParoleWindows() {
  ParolePiattaforma p;
  p.doveGira =
      "Il programma gira vicino all'orologio di Windows (icona del ragnetto) e parte da solo "
      "all'accensione del PC.";
  // Ends up inside the script's double-quoted string, where the apostrophe does no harm. The page
  // adds the full stop.
  p.comeRiavviare = "chiudi il programma dall'icona del ragnetto e riaprilo";
  p.quandoParte = "all'accensione del PC";
  // Text to read, not a path to open: the variable is not expanded, and the doubled backslash is a
  // single one in the string.
  p.cartellaStato = "%LOCALAPPDATA%\\Ticchetto";
  p.fileProgramma = "ticchetto.exe";
  // The leading space is needed, because the page puts this phrase directly after "cancellato".
  p.quandoSiCancella = " dopo qualche secondo";
  p.comeReinstallare = "basta riscaricare l'exe dalla pagina di installazione";
  p.fatto = "Avvio automatico tolto e programma cancellato.";
  return p;
}

// Both views are copied into the strings of the result, so the caller's buffers can go away after
// the call. quandoSiCancella and comeTogliereIlPacchetto stay empty: the page says that the file
// is deleted, with no mention of a delay.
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
  // Both outcomes become a string_view before the copy. The tilde of the fallback is only shown on
  // the page, not resolved to a home folder.
  p.cartellaStato = cartellaStato.empty() ? "~/.local/state/ticchetto" : cartellaStato;
  p.comeReinstallare = "basta rimettere il file al suo posto e avviarlo una volta";
  // The sentence for an unknown path; it is replaced below when eseguibile is given.
  p.fatto = "Avvio automatico tolto e programma cancellato.";
  if (eseguibile.empty()) {
    // The page already writes "il file " before this, so the reader sees "il file del programma".
    p.fileProgramma = "del programma";
  } else {
    p.fileProgramma = eseguibile;
    // Starts with a space because doveGira already ends with a full stop. The path is added raw
    // here, and compone escapes it together with the rest of the sentence.
    p.doveGira.append(" Il suo file è ").append(eseguibile).append(".");
    // Starts the sentence again instead of appending, because the path goes before the full stop.
    // With /opt/x/ticchetto it ends "(il file /opt/x/ticchetto).".
    p.fatto = "Avvio automatico tolto e programma cancellato (il file ";
    p.fatto.append(eseguibile).append(").");
  }
  return p;
}

ParolePiattaforma ParoleLinuxDelPacchetto(std::string_view eseguibile,
                                          std::string_view cartellaStato) {
  // Starts from the plain Linux phrases and keeps quandoParte, cartellaStato and fileProgramma,
  // including their fallbacks for empty arguments. The phrases set below replace the ones that
  // talk about the autostart entry or about deleting the file, so a change to those in ParoleLinux
  // does not reach the package pages.
  ParolePiattaforma p = ParoleLinux(eseguibile, cartellaStato);
  p.doveGira =
      "Il programma gira in sottofondo, senza finestre, come servizio del tuo utente: l'unità "
      "ticchetto.service del pacchetto Debian, che parte quando accedi al PC se l'hai abilitata "
      "con systemctl --user enable --now ticchetto.";
  // The assignment above discarded the sentence with the path that ParoleLinux had appended, so it
  // is added again here.
  if (!eseguibile.empty()) p.doveGira.append(" Il suo file è ").append(eseguibile).append(".");
  p.comeRiavviare = "riavvia il programma con il comando systemctl --user restart ticchetto";
  // Being non-empty, this moves the confirmation page to the ending that keeps the file and shows
  // this command in bold.
  p.comeTogliereIlPacchetto = "sudo apt remove ticchetto";
  p.comeReinstallare =
      "basta abilitare di nuovo il servizio con systemctl --user enable --now ticchetto";
  // Must replace the sentence from ParoleLinux, which says that the program was deleted, while
  // here the file stays installed.
  p.fatto =
      "Servizio disabilitato e fermato per il tuo utente. Il programma resta installato: per "
      "toglierlo dal PC, sudo apt remove ticchetto.";
  return p;
}

// Gives other code access to compone, which is local to this file. The caller owns the three
// strings, and views taken from them last only as long as the returned object does.
PagineFisse ComponiPagine(const ParolePiattaforma& parole) {
  return compone(parole);
}

// These views must stay below pagineWindows: within one source file, globals are initialised from
// top to bottom. The order between different source files is not fixed, so another global's
// initialiser may still find them empty.
const std::string_view PaginaStato = pagineWindows.stato;
const std::string_view PaginaConferma = pagineWindows.conferma;
const std::string_view PaginaRiuscita = pagineWindows.riuscita;

// Does no escaping of its own. Raw text would be read as markup, and escaping it again here would
// turn &lt; into &amp;lt; and show the entity to the reader. An empty text gives the heading with
// an empty paragraph.
std::string PaginaFallimento(std::string_view testoProtetto) {
  std::string pagina =
      "<!DOCTYPE html><meta charset=\"utf-8\"><h1>Non sono riuscito a disinstallare</h1><p>";
  pagina += testoProtetto;
  pagina += "</p>";
  return pagina;
}

}  // namespace nucleo
