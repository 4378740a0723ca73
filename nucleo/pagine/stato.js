"use strict";
const RIPIEGO = "http://INDIRIZZO-DEL-TUO-PC:{{porta}}/uso.json (IP non rilevato: cerca l'indirizzo del PC nelle impostazioni WiFi)";
function numero(p) {
  return p === null || p === undefined ? "–" : String(p) + "%";
}
function testoPieno(t) {
  return typeof t === "string" && t !== "";
}
function scegli(uso, diag, suffisso) {
  if (diag.credenziali_trovate === false) {
    return ["{{titoloSenzaCredenziali}}", "semaforo problema", "Serve Claude Code installato e con l'accesso fatto: apri Claude Code, fai l'accesso al tuo account e questa pagina si sistemerà da sola."];
  }
  switch (uso.stato) {
    case "avvio":
      return ["{{titoloAvvio}}", "semaforo", "La prima lettura può richiedere fino a un minuto."];
    case "chiave_scaduta":
      return ["{{titoloChiaveScaduta}}", "semaforo problema", "Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola." + suffisso];
    case "troppe_richieste":
      return ["{{titoloTroppeRichieste}}", "semaforo problema", "Troppe richieste di fila (di solito succede quando la chiave è rimasta scaduta a lungo). Non c'è niente da fare: il programma aspetta e riprende da solo." + suffisso];
    case "errore":
      return ["{{titoloErrore}}", "semaforo problema", "Controlla che il PC sia collegato a internet. Se il problema resta, {{comeRiavviare}}." + suffisso];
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
    // Quel che l'endpoint chiama "warning" o "critical" si vede nel colore dei problemi.
    if (l.gravita === "warning" || l.gravita === "critical") scheda.classList.add("grave");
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

// Il gadget visto dal PC: /gadget.json risponde solo qui, e dove non risponde la scheda non
// c'è. Quanto è vecchia una lettura lo dice l'orologio di chi guarda, che è quello del PC.
const GADGET_FRESCO = 3 * 60000;
const BLOCCO_FIREWALL = "{{bloccoFirewall}}";
function righeGadget(doc, adesso, urlGadget) {
  const righe = [];
  if (doc.letture.length === 0) {
    righe.push(elemento("div", "nota", "Nessun dispositivo della rete ha ancora letto i numeri."));
    if (doc.firewall === "bloccato" && BLOCCO_FIREWALL !== "") {
      const rete = testoPieno(doc.rete) ? " (" + doc.rete + ")" : "";
      righe.push(elemento("div", "nota problema", BLOCCO_FIREWALL.replace("<rete>", rete)));
    }
    return righe;
  }
  const [prima, ...altre] = doc.letture;
  const ms = momento(prima.ora);
  if (ms !== null && adesso - ms < GADGET_FRESCO) {
    righe.push(elemento("div", "nota ok", "✅ Il gadget " + prima.ip + " ha letto i numeri alle " + orario(ms) + "."));
  } else {
    const da = ms === null ? "" : stessoGiorno(ms, adesso) ? " dalle " + orario(ms) : " da " + giorno(ms, adesso) + " alle " + orario(ms);
    righe.push(elemento("div", "nota problema", "⚠️ Il gadget " + prima.ip + " non legge più" + da + "."));
    // L'indirizzo della diagnostica è sempre IPv4: un gadget che legge in IPv6 non dice nulla.
    if (testoPieno(doc.indirizzo) && prima.verso !== doc.indirizzo && !String(prima.verso).includes(":")) {
      righe.push(elemento("div", "nota", "Il PC ha cambiato indirizzo: nel gadget scrivi " + urlGadget + "."));
    }
  }
  for (const l of altre) {
    const t = momento(l.ora);
    const ultima = t === null ? "" : ", l'ultima " + quando(t, adesso);
    righe.push(elemento("div", "voce", l.ip + ": " + l.quante + (l.quante === 1 ? " lettura" : " letture") + ultima));
  }
  return righe;
}
async function aggiornaGadget() {
  const scheda = document.getElementById("gadget");
  try {
    const r = await fetch("/gadget.json", {cache: "no-store"});
    const doc = r.ok ? await r.json() : null;
    if (doc === null || typeof doc !== "object" || !Array.isArray(doc.letture)) {
      scheda.hidden = true;
      return;
    }
    let urlGadget = "http://" + doc.indirizzo + ":{{porta}}/uso.json";
    if (doc.letture.length > 0 && testoPieno(doc.indirizzo) && doc.letture[0].verso !== doc.indirizzo) {
      try {
        const diag = await (await fetch("/diagnostica", {cache: "no-store"})).json();
        if (testoPieno(diag.url_gadget)) urlGadget = diag.url_gadget;
      } catch (e) {
        // Resta l'indirizzo scritto da qui.
      }
    }
    document.getElementById("gadget-righe").replaceChildren(...righeGadget(doc, Date.now(), urlGadget));
    scheda.hidden = false;
  } catch (e) {
    scheda.hidden = true;
  }
}

function aggiorna() {
  aggiornaStato();
  aggiornaLimiti();
  aggiornaGadget();
}
// I grafici si disegnano alla larghezza vera: si ridisegnano quando cambia (finestra girata o
// ristretta, barra di scorrimento comparsa).
new ResizeObserver(() => {
  if (limitiLetti !== null && document.getElementById("limiti").clientWidth !== larghezzaDisegnata) mostraLimiti();
}).observe(document.getElementById("limiti"));
aggiorna();
setInterval(aggiorna, 30000);
