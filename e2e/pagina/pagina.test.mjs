// La pagina di stato e le pagine di disinstallazione in un Chromium vero, contro ticchetto-vetrina:
// il router e il server veri, con i due documenti riletti dai file a ogni richiesta.
//
// Il browser crede di parlare con http://localhost:8787, come sul PC dell'utente, ma la regola
// del resolver lo manda alla porta effimera del programma di prova: così Host e Origin sono
// quelli veri e il POST di conferma passa il controllo d'origine del router.
//
// Uso: node pagina.test.mjs [percorso di ticchetto-vetrina]
//   oppure TICCHETTO_VETRINA=...; TICCHETTO_SCATTI=cartella per le schermate (facoltativa).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { setTimeout as dormi } from 'node:timers/promises';

const { chromium } = await import('playwright-core').catch((e) => {
  throw new Error(`manca playwright-core: lancia "npm ci" nella radice del progetto (${e.message})`);
});

const VETRINA = process.argv[2] ?? process.env.TICCHETTO_VETRINA;
const SCATTI = process.env.TICCHETTO_SCATTI ?? path.join(os.tmpdir(), 'ticchetto-scatti');
const CHROMIUM = process.env.TICCHETTO_CHROMIUM ?? '/usr/bin/chromium';
const BASE = 'http://localhost:8787';

if (!VETRINA || !fs.existsSync(VETRINA)) {
  throw new Error(`ticchetto-vetrina non trovato (${VETRINA}): passalo come argomento o in TICCHETTO_VETRINA`);
}

const INIZIO = 'Un attimo…';
const TRATTINO = '–';
const RIPIEGO =
  "http://INDIRIZZO-DEL-TUO-PC:8787/uso.json (IP non rilevato: cerca l'indirizzo del PC nelle impostazioni WiFi)";
const AIUTO = {
  credenziali:
    "Serve Claude Code installato e con l'accesso fatto: apri Claude Code, fai l'accesso al tuo account e questa pagina si sistemerà da sola.",
  avvio: 'La prima lettura può richiedere fino a un minuto.',
  chiave: 'Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola.',
  troppe:
    "Troppe richieste di fila (di solito succede quando la chiave è rimasta scaduta a lungo). Non c'è niente da fare: il programma aspetta e riprende da solo.",
  errore:
    'Controlla che il PC sia collegato a internet. Se il problema resta, chiudi il programma dall\'icona del ragnetto e riaprilo.',
};
const TITOLO = {
  credenziali: '\u26A0\uFE0F Non trovo Claude Code su questo PC',
  avvio: '\u23F3 Sto partendo…',
  chiave: '\u26A0\uFE0F Chiave di Claude scaduta',
  troppe: '\u23F8\uFE0F Blocco temporaneo di Anthropic',
  errore: '\u26A0\uFE0F Non riesco a leggere i dati',
  ok: '\u2705 Tutto ok',
};
const URL_LAN = 'http://192.168.1.20:8787/uso.json';

// I documenti come li scrive il programma; i campi che la pagina non mostra hanno valori veri.
function docUso({ p5 = 42, p7 = 17, stato = 'ok' } = {}) {
  const azzera = (p) => (p === null ? null : '2026-12-15T20:00:00.123456+00:00');
  return {
    sessione_5h: { percento: p5, si_azzera: azzera(p5) },
    settimana: { percento: p7, si_azzera: azzera(p7) },
    lavorando: false,
    aggiornato: p5 === null && p7 === null ? null : '2026-12-15T14:04:07+01:00',
    stato,
  };
}

function docDiag({ credenziali = true, url = URL_LAN, prossimo = '14:05', versione = '2.0.14 (Claude Code)' } = {}) {
  return {
    credenziali_trovate: credenziali,
    ip: url === '' ? '' : '192.168.1.20',
    url_gadget: url,
    versione,
    prossimo_tentativo: prossimo,
  };
}

// Scrive accanto e rinomina: il programma non legge mai un file a metà.
function scriviAtomico(file, oggetto) {
  const tmp = `${file}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(oggetto) + '\n');
  fs.renameSync(tmp, file);
}

async function avviaProva(argomentiInPiu = []) {
  const cartella = fs.mkdtempSync(path.join(os.tmpdir(), 'ticchetto-pagina-'));
  const fileUso = path.join(cartella, 'uso.json');
  const fileDiag = path.join(cartella, 'diagnostica.json');
  const scrivi = (uso, diag) => {
    scriviAtomico(fileUso, uso);
    scriviAtomico(fileDiag, diag);
  };
  scrivi(docUso(), docDiag());
  const figlio = spawn(VETRINA, ['--porta', '0', '--uso', fileUso, '--diagnostica', fileDiag, ...argomentiInPiu], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  // Il programma scrive una riga "disinstalla" per ogni chiamata dell'azione.
  const stato = { disinstallazioni: 0 };
  const porta = await new Promise((risolvi, rifiuta) => {
    const timer = setTimeout(() => rifiuta(new Error('ticchetto-vetrina non è pronto dopo 15 s')), 15000);
    figlio.once('exit', (codice) => rifiuta(new Error(`ticchetto-vetrina è uscito con ${codice}`)));
    readline.createInterface({ input: figlio.stdout }).on('line', (riga) => {
      const m = /^pronto (\d+)$/.exec(riga.trim());
      if (m) {
        clearTimeout(timer);
        risolvi(Number(m[1]));
      } else if (riga.trim() === 'disinstalla') {
        stato.disinstallazioni++;
      }
    });
  });
  const ferma = async () => {
    if (figlio.exitCode === null) {
      const uscito = new Promise((r) => figlio.once('exit', r));
      figlio.kill('SIGTERM');
      await uscito;
    }
    fs.rmSync(cartella, { recursive: true, force: true });
  };
  return { porta, scrivi, ferma, disinstallazioni: () => stato.disinstallazioni };
}

// Un Chromium con un profilo nuovo, che porta localhost:8787 sulla porta del programma di prova.
async function apriBrowser(porta) {
  const profilo = fs.mkdtempSync(path.join(os.tmpdir(), 'ticchetto-chromium-'));
  const contesto = await chromium.launchPersistentContext(profilo, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 800, height: 900 },
    // Le ore dei limiti si leggono nel fuso di chi guarda: qui quello di Roma, fisso.
    timezoneId: 'Europe/Rome',
    locale: 'it-IT',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--host-resolver-rules=MAP localhost:8787 127.0.0.1:${porta}`,
    ],
  });
  const chiudi = async () => {
    await contesto.close();
    fs.rmSync(profilo, { recursive: true, force: true });
  };
  return { contesto, chiudi };
}

// Interroga dal lato di Node: waitForFunction girerebbe sui timer finti dell'orologio.
async function attendi(page, condizione, argomento, descrizione) {
  const scadenza = Date.now() + 10000;
  for (;;) {
    if (await page.evaluate(condizione, argomento)) return;
    if (Date.now() > scadenza) throw new Error(`scaduta l'attesa: ${descrizione}`);
    await dormi(25);
  }
}

// Lo stesso, per una condizione dal lato di Node (eventi della pagina).
async function finché(condizione, descrizione) {
  const scadenza = Date.now() + 10000;
  while (!condizione()) {
    if (Date.now() > scadenza) throw new Error(`scaduta l'attesa: ${descrizione}`);
    await dormi(25);
  }
}

function leggiPagina(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      titolo: t('semaforo'),
      classi: [...document.getElementById('semaforo').classList].sort().join(' '),
      aiuto: t('aiuto'),
      url: t('url'),
      p5: t('p5'),
      p7: t('p7'),
    };
  });
}

const cambiatoDa = (iniziale) => document.getElementById('semaforo').textContent !== iniziale;

async function apriStato(contesto, { orologio = false } = {}) {
  const page = await contesto.newPage();
  if (orologio) await page.clock.install();
  await page.goto(`${BASE}/`);
  return page;
}

let prova;
let browser;

before(async () => {
  fs.mkdirSync(SCATTI, { recursive: true });
  prova = await avviaProva();
  browser = await apriBrowser(prova.porta);
  // Prima di tutto: localhost:8787 deve essere davvero il nostro programma, non un altro.
  const segno = `segno-${process.pid}-${Date.now()}`;
  prova.scrivi(docUso(), docDiag({ versione: segno }));
  const page = await browser.contesto.newPage();
  const risposta = await page.goto(`${BASE}/diagnostica`);
  assert.equal(JSON.parse(await risposta.text()).versione, segno, 'localhost:8787 non porta a ticchetto-vetrina');
  await page.close();
});

after(async () => {
  await browser?.chiudi();
  await prova?.ferma();
});

describe('pagina di stato', () => {
  const S = ' Riprovo alle 14:05.';
  const casi = [
    {
      nome: 'credenziali mancanti vincono anche su stato ok',
      uso: { stato: 'ok' },
      diag: { credenziali: false },
      atteso: { titolo: TITOLO.credenziali, classi: 'problema semaforo', aiuto: AIUTO.credenziali },
    },
    {
      nome: 'credenziali mancanti con stato errore, senza suffisso',
      uso: { stato: 'errore' },
      diag: { credenziali: false },
      atteso: { titolo: TITOLO.credenziali, classi: 'problema semaforo', aiuto: AIUTO.credenziali },
    },
    {
      nome: 'avvio: solo semaforo, niente suffisso anche con il tentativo noto',
      uso: { stato: 'avvio', p5: null, p7: null },
      diag: {},
      atteso: { titolo: TITOLO.avvio, classi: 'semaforo', aiuto: AIUTO.avvio, p5: TRATTINO, p7: TRATTINO },
    },
    {
      nome: 'chiave scaduta con suffisso',
      uso: { stato: 'chiave_scaduta' },
      diag: {},
      atteso: { titolo: TITOLO.chiave, classi: 'problema semaforo', aiuto: AIUTO.chiave + S },
    },
    {
      nome: 'chiave scaduta senza tentativo: nessun suffisso',
      uso: { stato: 'chiave_scaduta' },
      diag: { prossimo: '' },
      atteso: { titolo: TITOLO.chiave, classi: 'problema semaforo', aiuto: AIUTO.chiave },
    },
    {
      nome: 'troppe richieste con suffisso',
      uso: { stato: 'troppe_richieste' },
      diag: {},
      atteso: { titolo: TITOLO.troppe, classi: 'problema semaforo', aiuto: AIUTO.troppe + S },
    },
    {
      nome: 'errore con suffisso, percento 0 e nullo',
      uso: { stato: 'errore', p5: 0, p7: null },
      diag: {},
      atteso: { titolo: TITOLO.errore, classi: 'problema semaforo', aiuto: AIUTO.errore + S, p5: '0%', p7: TRATTINO },
    },
    {
      nome: 'ok: nessun aiuto, nessun suffisso',
      uso: { stato: 'ok', p5: 100, p7: 0 },
      diag: {},
      atteso: { titolo: TITOLO.ok, classi: 'ok semaforo', aiuto: '', p5: '100%', p7: '0%' },
    },
    {
      nome: 'parola di stato sconosciuta: tutto ok',
      uso: { stato: 'in_manutenzione', p5: null, p7: 137 },
      diag: {},
      atteso: { titolo: TITOLO.ok, classi: 'ok semaforo', aiuto: '', p5: TRATTINO, p7: '137%' },
    },
    {
      nome: 'senza indirizzo LAN: testo di ripiego',
      uso: { stato: 'ok', p5: -3, p7: 99 },
      diag: { url: '' },
      atteso: { titolo: TITOLO.ok, classi: 'ok semaforo', aiuto: '', url: RIPIEGO, p5: '-3%', p7: '99%' },
    },
  ];

  for (const caso of casi) {
    test(caso.nome, async () => {
      prova.scrivi(docUso(caso.uso), docDiag(caso.diag));
      const page = await apriStato(browser.contesto);
      try {
        await attendi(page, cambiatoDa, INIZIO, 'il primo giro della pagina');
        const atteso = { url: URL_LAN, p5: '42%', p7: '17%', ...caso.atteso };
        assert.deepEqual(await leggiPagina(page), atteso);
      } finally {
        await page.close();
      }
    });
  }

  test('testi iniziali, anche quando il primo giro fallisce', async () => {
    prova.scrivi(docUso(), docDiag());
    const page = await browser.contesto.newPage();
    try {
      let fallite = 0;
      page.on('requestfailed', (r) => r.url().endsWith('/uso.json') && fallite++);
      await page.route('**/uso.json', (route) => route.abort('connectionrefused'));
      await page.goto(`${BASE}/`);
      await attendi(page, () => document.readyState === 'complete', null, 'il caricamento');
      await finché(() => fallite > 0, 'la richiesta di /uso.json');
      await dormi(200);
      assert.deepEqual(await leggiPagina(page), {
        titolo: INIZIO,
        classi: 'semaforo',
        aiuto: '',
        url: '…',
        p5: TRATTINO,
        p7: TRATTINO,
      });
      assert.equal(await page.title(), 'Ticchetto — pagina di stato');
      assert.equal(await page.textContent('h1'), '\u{1F4DF} Ticchetto — pagina di stato');
    } finally {
      await page.close();
    }
  });

  test('si aggiorna ogni 30 secondi, sull\'orologio del browser', async () => {
    prova.scrivi(docUso({ stato: 'ok', p5: 10, p7: 20 }), docDiag());
    const page = await apriStato(browser.contesto, { orologio: true });
    try {
      await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
      let richieste = 0;
      page.on('request', (r) => r.url().endsWith('/uso.json') && richieste++);

      prova.scrivi(docUso({ stato: 'errore', p5: 11, p7: 21 }), docDiag({ prossimo: '09:30' }));
      await page.clock.runFor(29000);
      await dormi(300);
      assert.equal(richieste, 0, 'nessun giro prima dei 30 secondi');
      assert.equal((await leggiPagina(page)).titolo, TITOLO.ok);

      await page.clock.runFor(1000);
      await attendi(page, cambiatoDa, TITOLO.ok, 'il giro dei 30 secondi');
      assert.deepEqual(await leggiPagina(page), {
        titolo: TITOLO.errore,
        classi: 'problema semaforo',
        aiuto: AIUTO.errore + ' Riprovo alle 09:30.',
        url: URL_LAN,
        p5: '11%',
        p7: '21%',
      });

      // Un timer a ripetizione, non una volta sola.
      prova.scrivi(docUso({ stato: 'ok', p5: 12, p7: 22 }), docDiag());
      await page.clock.runFor(30000);
      await attendi(page, cambiatoDa, TITOLO.errore, 'il secondo giro a 60 secondi');
      const dopo = await leggiPagina(page);
      assert.deepEqual([dopo.titolo, dopo.aiuto, dopo.p5, dopo.p7], [TITOLO.ok, '', '12%', '22%']);
      assert.equal(richieste, 2);
    } finally {
      await page.close();
    }
  });

  // Ogni guasto colpisce un giro dopo uno riuscito: la pagina deve restare com'era, numeri
  // compresi, e il giro seguente deve riprendere.
  const guasti = [
    { nome: '/diagnostica irraggiungibile', strada: '**/diagnostica', fai: (r) => r.abort('connectionrefused') },
    {
      nome: '/diagnostica non è JSON',
      strada: '**/diagnostica',
      fai: (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><p>no</p>' }),
    },
    {
      nome: '/uso.json senza le finestre',
      strada: '**/uso.json',
      fai: (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"stato":"errore"}\n' }),
    },
  ];
  for (const guasto of guasti) {
    test(`giro fallito (${guasto.nome}): la pagina non cambia`, async () => {
      prova.scrivi(docUso({ stato: 'ok', p5: 30, p7: 40 }), docDiag());
      const page = await apriStato(browser.contesto, { orologio: true });
      try {
        await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
        const prima = await leggiPagina(page);

        let colpite = 0;
        await page.route(guasto.strada, (route) => {
          colpite++;
          return guasto.fai(route);
        });
        let finite = 0;
        const fine = (req) => req.url().endsWith(guasto.strada.slice(2)) && finite++;
        page.on('requestfinished', fine);
        page.on('requestfailed', fine);
        prova.scrivi(docUso({ stato: 'chiave_scaduta', p5: 31, p7: 41 }), docDiag({ url: '', prossimo: '10:00' }));
        await page.clock.runFor(30000);
        await finché(() => finite > 0, `la richiesta guasta (${guasto.nome})`);
        await dormi(300);
        assert.equal(colpite, 1);
        assert.deepEqual(await leggiPagina(page), prima);

        await page.unroute(guasto.strada);
        await page.clock.runFor(30000);
        await attendi(page, cambiatoDa, prima.titolo, 'il giro dopo il guasto');
        assert.deepEqual(await leggiPagina(page), {
          titolo: TITOLO.chiave,
          classi: 'problema semaforo',
          aiuto: AIUTO.chiave + ' Riprovo alle 10:00.',
          url: RIPIEGO,
          p5: '31%',
          p7: '41%',
        });
      } finally {
        await page.close();
      }
    });
  }

  test('colori del semaforo, niente da fuori, e le schermate', async () => {
    prova.scrivi(docUso({ stato: 'ok', p5: 42, p7: 17 }), docDiag());
    const page = await browser.contesto.newPage();
    const chieste = new Set();
    page.on('request', (r) => chieste.add(r.url()));
    const colore = () => getComputedStyle(document.getElementById('semaforo')).color;
    try {
      await page.goto(`${BASE}/`);
      await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
      assert.equal(await page.evaluate(colore), 'rgb(40, 210, 80)');
      await page.screenshot({ path: path.join(SCATTI, 'pagina-stato.png'), fullPage: true });
      prova.scrivi(docUso({ stato: 'chiave_scaduta', p5: 42, p7: 17 }), docDiag({ url: '' }));
      await page.reload();
      await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
      assert.equal(await page.evaluate(colore), 'rgb(235, 110, 50)');
      await page.screenshot({ path: path.join(SCATTI, 'pagina-stato-problema.png'), fullPage: true });
      // La pagina non carica nulla oltre ai suoi cinque documenti (l'icona la chiede il browser
      // da sé).
      const permesse = ['/', '/uso.json', '/diagnostica', '/limiti.json', '/storico.json', '/gadget.json', '/favicon.ico'].map(
        (p) => BASE + p,
      );
      assert.deepEqual([...chieste].filter((u) => !permesse.includes(u)), []);
    } finally {
      await page.close();
    }
  });
});

// I documenti dei limiti e della storia arrivano dalla prova stessa, come li scrive il programma:
// le ore in quello di `aggiornato`, qui col fuso di Roma d'inverno.
const ORA = 3600000;
const FINE = Date.parse('2026-12-16T13:04:00Z'); // l'ultimo giro: 14:04 a Roma, mercoledì
const ADESSO = new Date('2026-12-16T13:05:00Z'); // l'orologio del browser
const oraRoma = (ms) => new Date(ms + ORA).toISOString().slice(0, 19) + '+01:00';

const LIMITI = {
  limiti: [
    {
      chiave: 'five_hour',
      etichetta: 'Sessione (5 ore)',
      percento: 19,
      si_azzera: '2026-12-16T17:00:00.512000+00:00',
      al_limite: '2026-12-16T16:40:00+01:00',
    },
    { chiave: 'seven_day', etichetta: 'Settimana', percento: 45, si_azzera: '2026-12-20T08:00:00+00:00', al_limite: null },
    {
      chiave: 'seven_day_sonnet',
      etichetta: 'Settimana, solo Sonnet',
      percento: 2,
      si_azzera: '2026-12-20T08:00:01.100000+00:00',
      al_limite: '2026-12-19T21:15:00+01:00',
    },
    {
      chiave: 'weekly_scoped:Fable',
      etichetta: 'Settimana, solo Fable',
      percento: 52,
      si_azzera: '2026-12-17T08:00:00+00:00',
      al_limite: '2026-12-16T22:15:00+01:00',
    },
  ],
  extra: null,
  aggiornato: oraRoma(FINE),
  stato: 'ok',
};

// Ogni 3 ore da 8 giorni fa a 8 ore fa (62 punti, 54 negli ultimi 7 giorni), poi ogni 10 minuti
// da 5 ore e 55 minuti fa a 5 minuti fa (36 punti, 30 nelle ultime 5 ore). I punti fuori dalla
// finestra valgono 90 o 99: se entrassero nel grafico, il suo massimo lo direbbe. Sonnet c'è
// solo dalle ultime 50 ore, Fable è null negli ultimi 36; in mezzo un punto con l'ora guasta.
function storicoEsempio() {
  const punti = [];
  for (let h = -191; h <= -8; h += 3) {
    const fuori = h < -168;
    const p = { ora: oraRoma(FINE + h * ORA), five_hour: 90, seven_day: fuori ? 99 : 30 };
    if (h >= -50) p.seven_day_sonnet = 1;
    p['weekly_scoped:Fable'] = fuori ? 99 : 40;
    punti.push(p);
  }
  punti.push(null, { ora: 'ieri', five_hour: 99, seven_day: 99 });
  for (let i = 0; i < 36; i++) {
    punti.push({
      ora: oraRoma(FINE - (355 - 10 * i) * 60000),
      five_hour: i < 6 ? 90 : Math.floor(i / 2) + 2,
      seven_day: 45,
      seven_day_sonnet: 2,
      'weekly_scoped:Fable': null,
    });
  }
  return { punti };
}

const AVVIO = { limiti: [], extra: null, aggiornato: null, stato: 'avvio' };
const NON_ARRIVI = "A questo ritmo non arrivi al limite prima dell'azzeramento.";

// Ogni scheda dei limiti com'è sulla pagina.
function leggiLimiti(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#limiti > *')].map((s) => {
      const testo = (sel) => s.querySelector(sel)?.textContent ?? null;
      const linea = s.querySelector('svg polyline');
      return {
        chiave: s.dataset.chiave,
        classi: s.className,
        etichetta: testo('.etichetta'),
        valore: testo('.valore'),
        barra: s.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') ?? null,
        azzera: testo('.azzera'),
        ritmo: testo('.ritmo'),
        nota: testo('.nota:not(.azzera):not(.ritmo)'),
        punti: linea ? linea.getAttribute('points').trim().split(/\s+/).length : null,
        grafico: s.querySelector('svg')?.getAttribute('aria-label') ?? null,
      };
    }),
  );
}

// La pagina di stato con i due documenti dati (modificabili fra un giro e l'altro: `documenti`
// li tiene) e l'orologio del browser fermo ad ADESSO. null per un documento = 404 del router.
async function apriLimiti(documenti) {
  const page = await browser.contesto.newPage();
  const errori = [];
  page.on('pageerror', (e) => errori.push(e.message));
  const servi = (nome) => (route) => {
    const doc = documenti[nome];
    if (doc === 'guasto') return route.abort('connectionrefused');
    if (doc === null) return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(doc) + '\n' });
  };
  await page.route('**/limiti.json', servi('limiti'));
  await page.route('**/storico.json', servi('storico'));
  let finite = 0;
  const fine = (r) => /\/(limiti|storico)\.json$/.test(r.url()) && finite++;
  page.on('requestfinished', fine);
  page.on('requestfailed', fine);
  await page.clock.install({ time: ADESSO });
  await page.goto(`${BASE}/`);
  await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
  return { page, errori, finite: () => finite };
}

describe('limiti nella pagina di stato', () => {
  test('una scheda per limite, col suo azzeramento, il ritmo e il grafico', async () => {
    prova.scrivi(docUso({ p5: 19, p7: 45 }), docDiag());
    const { page, errori } = await apriLimiti({ limiti: LIMITI, storico: storicoEsempio() });
    try {
      await attendi(page, () => document.querySelectorAll('#limiti > *').length > 0, null, 'le schede dei limiti');
      assert.deepEqual(await leggiLimiti(page), [
        {
          chiave: 'five_hour',
          classi: 'scheda limite',
          etichetta: 'Sessione (5 ore)',
          valore: '19%',
          barra: '19',
          azzera: 'Si azzera oggi alle 18:00.',
          ritmo: "A questo ritmo arrivi al limite alle 16:40, prima dell'azzeramento delle 18:00.",
          nota: null,
          punti: 30,
          grafico: 'Sessione (5 ore), andamento nelle ultime 5 ore: 30 letture, da 5% a 19%, al massimo 19%.',
        },
        {
          chiave: 'seven_day',
          classi: 'scheda limite',
          etichetta: 'Settimana',
          valore: '45%',
          barra: '45',
          azzera: 'Si azzera domenica 20 dicembre alle 09:00.',
          ritmo: NON_ARRIVI,
          nota: null,
          punti: 90,
          grafico: 'Settimana, andamento negli ultimi 7 giorni: 90 letture, da 30% a 45%, al massimo 45%.',
        },
        {
          chiave: 'seven_day_sonnet',
          classi: 'scheda limite',
          etichetta: 'Settimana, solo Sonnet',
          valore: '2%',
          barra: '2',
          azzera: 'Si azzera domenica 20 dicembre alle 09:00.',
          ritmo:
            "A questo ritmo arrivi al limite sabato 19 dicembre alle 21:15, prima dell'azzeramento di domenica 20 dicembre alle 09:00.",
          nota: null,
          punti: 51,
          grafico: 'Settimana, solo Sonnet, andamento negli ultimi 7 giorni: 51 letture, da 1% a 2%, al massimo 2%.',
        },
        {
          chiave: 'weekly_scoped:Fable',
          classi: 'scheda limite',
          etichetta: 'Settimana, solo Fable',
          valore: '52%',
          barra: '52',
          azzera: 'Si azzera domani alle 09:00.',
          ritmo: "A questo ritmo arrivi al limite alle 22:15, prima dell'azzeramento di domani alle 09:00.",
          nota: null,
          punti: 54,
          grafico: 'Settimana, solo Fable, andamento negli ultimi 7 giorni: 54 letture, da 40% a 40%, al massimo 40%.',
        },
      ]);
      // Le schede di sempre restano come sono, sopra quelle dei limiti (quella del gadget, qui
      // nascosta, sotto l'indirizzo).
      assert.deepEqual(
        await page.evaluate(() => [...document.body.children].map((e) => e.id || e.className || e.tagName)),
        ['H1', 'scheda', 'scheda', 'gadget', 'scheda numeri', 'limiti', 'voce', 'SCRIPT'],
      );
      assert.deepEqual(
        [(await leggiPagina(page)).p5, (await leggiPagina(page)).p7],
        ['19%', '45%'],
      );
      // Gli assi dicono i valori e le ore (di Roma), il tetto è tratteggiato e ha il suo titolo.
      const assi = await page.evaluate(() =>
        [...document.querySelectorAll('#limiti svg')].map((g) => ({
          scritte: [...g.querySelectorAll('text')].map((t) => t.textContent),
          titolo: g.querySelector('title')?.textContent === g.getAttribute('aria-label'),
          tratteggio: getComputedStyle(g.querySelector('.tetto')).strokeDasharray,
        })),
      );
      const y = ['0%', '50%', '100%'];
      assert.deepEqual(assi[0], { scritte: [...y, '10:00', '11:00', '12:00', '13:00'], titolo: true, tratteggio: '5px, 4px' });
      assert.deepEqual(assi[1].scritte, [...y, 'mer', 'gio', 'ven', 'sab', 'dom', 'lun', 'mar', 'mer']);
      assert.deepEqual(errori, []);
    } finally {
      await page.close();
    }
  });

  // Documenti diversi da quello d'esempio: quel che ciascuno deve dare, scheda per scheda.
  const scheda = (chiave, etichetta, valore, altro = {}) => ({
    chiave,
    classi: 'scheda limite',
    etichetta,
    valore,
    barra: valore === TRATTINO ? null : String(Math.min(parseInt(valore, 10), 100)),
    azzera: null,
    ritmo: null,
    nota: null,
    punti: null,
    grafico: null,
    ...altro,
  });
  const vuoto5 = 'Sessione (5 ore): nessuna lettura nelle ultime 5 ore.';
  const vuoto7 = 'Settimana: nessuna lettura negli ultimi 7 giorni.';
  const casi = [
    { nome: 'avvio: nessuna scheda', limiti: AVVIO, storico: { punti: [] }, atteso: [] },
    { nome: 'documenti che il router non serve: nessuna scheda', limiti: null, storico: null, atteso: [] },
    {
      nome: 'finestre inattive, storia vuota, uso extra acceso',
      limiti: {
        limiti: [
          { chiave: 'five_hour', etichetta: 'Sessione (5 ore)', percento: 0, si_azzera: null, al_limite: null },
          { chiave: 'seven_day', etichetta: 'Settimana', percento: 0, si_azzera: null, al_limite: null },
        ],
        extra: { percento: 37, usato: 12345.5, tetto: 50000 },
        aggiornato: oraRoma(FINE),
        stato: 'ok',
      },
      storico: { punti: [] },
      atteso: [
        scheda('five_hour', 'Sessione (5 ore)', '0%', { grafico: vuoto5 }),
        scheda('seven_day', 'Settimana', '0%', { grafico: vuoto7 }),
        scheda('extra', 'Uso extra', '37%', { nota: 'Usati 12.345,5 crediti su un tetto mensile di 50.000.' }),
      ],
    },
    {
      nome: 'uso extra senza percento né tetto, limite già pieno, storia che non si legge',
      limiti: {
        limiti: [
          { chiave: 'five_hour', etichetta: 'Sessione (5 ore)', percento: 104, si_azzera: '2026-12-16T17:00:00Z', al_limite: '2026-12-16T12:00:00+01:00' },
        ],
        extra: { percento: null, usato: 12, tetto: null },
        aggiornato: oraRoma(FINE),
        stato: 'ok',
      },
      storico: 'guasto',
      atteso: [
        scheda('five_hour', 'Sessione (5 ore)', '104%', {
          azzera: 'Si azzera oggi alle 18:00.',
          ritmo: "Sei al limite: si riparte con l'azzeramento.",
          grafico: vuoto5,
        }),
        scheda('extra', 'Uso extra', TRATTINO, { nota: 'Usati 12 crediti, senza tetto mensile.' }),
      ],
    },
    {
      // Testi con markup restano testo; voci di forma inattesa si saltano o si mostrano senza
      // quel che non si legge.
      nome: 'testi con markup e voci di forma strana',
      limiti: {
        limiti: [
          null,
          5,
          { chiave: 7, etichetta: 'senza chiave' },
          {
            chiave: 'weekly_scoped:<b>X</b>',
            etichetta: '<img src=x onerror="window.rotto=1">Opus & "co"',
            percento: 3,
            si_azzera: 'domenica',
            al_limite: '2026-12-16T16:40:00+01:00',
          },
          { chiave: 'seven_day', etichetta: 45, percento: '45', si_azzera: '2026-12-20T08:00:00Z', al_limite: 12 },
        ],
        extra: [1, 2],
        aggiornato: 'adesso',
        stato: 'ok',
      },
      storico: { punti: 'nessuno' },
      atteso: [
        scheda('weekly_scoped:<b>X</b>', '<img src=x onerror="window.rotto=1">Opus & "co"', '3%', {
          grafico: '<img src=x onerror="window.rotto=1">Opus & "co": nessuna lettura negli ultimi 7 giorni.',
        }),
        scheda('seven_day', 'seven_day', TRATTINO, {
          azzera: 'Si azzera domenica 20 dicembre alle 09:00.',
          grafico: 'seven_day: nessuna lettura negli ultimi 7 giorni.',
        }),
      ],
    },
  ];
  for (const caso of casi) {
    test(caso.nome, async () => {
      prova.scrivi(docUso(), docDiag());
      const { page, errori, finite } = await apriLimiti({ limiti: caso.limiti, storico: caso.storico });
      try {
        if (caso.atteso.length > 0) {
          await attendi(page, () => document.querySelectorAll('#limiti > *').length > 0, null, 'le schede dei limiti');
        } else {
          await finché(() => finite() > 0, 'la richiesta di /limiti.json');
          await dormi(300);
        }
        assert.deepEqual(await leggiLimiti(page), caso.atteso);
        assert.equal(await page.locator('#limiti img, #limiti b').count(), 0, 'un testo è diventato markup');
        assert.equal(await page.evaluate(() => window.rotto), undefined);
        assert.deepEqual(errori, []);
        // Le schede di sempre non ne risentono.
        assert.deepEqual(await leggiPagina(page), {
          titolo: TITOLO.ok,
          classi: 'ok semaforo',
          aiuto: '',
          url: URL_LAN,
          p5: '42%',
          p7: '17%',
        });
      } finally {
        await page.close();
      }
    });
  }

  test('un giro fallito dei limiti lascia le schede com\'erano; senza storia restano i grafici di prima', async () => {
    prova.scrivi(docUso(), docDiag());
    const documenti = { limiti: LIMITI, storico: storicoEsempio() };
    const { page, errori } = await apriLimiti(documenti);
    try {
      await attendi(page, () => document.querySelectorAll('#limiti > *').length > 0, null, 'le schede dei limiti');
      const prima = await leggiLimiti(page);
      let richieste = 0;
      page.on('request', (r) => r.url().endsWith('/limiti.json') && richieste++);

      documenti.limiti = 'guasto';
      await page.clock.runFor(30000);
      await finché(() => richieste === 1, 'il giro dei 30 secondi');
      await dormi(300);
      assert.deepEqual(await leggiLimiti(page), prima);

      // Il giro dopo: limiti nuovi, la storia non risponde.
      documenti.limiti = { ...LIMITI, limiti: [{ ...LIMITI.limiti[0], percento: 23 }, LIMITI.limiti[1]] };
      documenti.storico = 'guasto';
      await page.clock.runFor(30000);
      await attendi(page, () => document.querySelectorAll('#limiti > *').length === 2, null, 'il giro dopo il guasto');
      assert.deepEqual(await leggiLimiti(page), [{ ...prima[0], valore: '23%', barra: '23' }, prima[1]]);
      assert.deepEqual(errori, []);
    } finally {
      await page.close();
    }
  });

  test('a 360 e a 1280 px: grafici alla larghezza della scheda, niente che sborda, e le schermate', async () => {
    prova.scrivi(docUso({ p5: 19, p7: 45 }), docDiag());
    const documenti = {
      limiti: { ...LIMITI, extra: { percento: 37, usato: 12345.5, tetto: 50000 } },
      storico: storicoEsempio(),
    };
    const { page, errori } = await apriLimiti(documenti);
    const misure = () =>
      page.evaluate(() => {
        const schede = [...document.querySelectorAll('#limiti > *')];
        return {
          sborda: document.documentElement.scrollWidth > document.documentElement.clientWidth,
          grafici: schede
            .filter((s) => s.querySelector('svg'))
            .map((s) => {
              const g = s.querySelector('svg').getBoundingClientRect();
              const c = s.getBoundingClientRect();
              // Dentro la scheda, imbottitura compresa, e largo quasi quanto lei.
              return g.left >= c.left + 19 && g.right <= c.right - 19 && g.width >= c.width - 42;
            }),
          // Il testo più piccolo dei grafici, in pixel veri: a 360 px non si rimpicciolisce.
          testo: Math.min(...[...document.querySelectorAll('#limiti svg text')].map((t) => t.getBoundingClientRect().height)),
        };
      });
    try {
      for (const larghezza of [1280, 360]) {
        await page.setViewportSize({ width: larghezza, height: 900 });
        await attendi(
          page,
          // Ridisegnati, non solo rimpiccioliti dal foglio di stile: la larghezza del disegno è
          // quella della scheda (meno una barra di scorrimento, se c'è).
          (l) =>
            document.querySelectorAll('#limiti svg').length === 4 &&
            Math.abs(Number(document.querySelector('#limiti svg').getAttribute('width')) - (Math.min(l - 32, 640) - 40)) <= 16,
          larghezza,
          `i grafici ridisegnati a ${larghezza} px`,
        );
        const m = await misure();
        assert.equal(m.sborda, false, `a ${larghezza} px la pagina scorre di lato`);
        assert.deepEqual(m.grafici, [true, true, true, true], `a ${larghezza} px`);
        assert.ok(m.testo >= 10, `a ${larghezza} px il testo dei grafici è alto ${m.testo} px`);
        await page.screenshot({ path: path.join(SCATTI, `pagina-limiti-${larghezza}.png`), fullPage: true });
      }
      assert.deepEqual(errori, []);
    } finally {
      await page.close();
    }
  });

  test('i limiti "warning" e "critical" nel colore dei problemi, ogni altra gravità no', async () => {
    prova.scrivi(docUso({ p5: 19, p7: 45 }), docDiag());
    const gravita = ['warning', 'critical', 'normal', null, undefined, 'WARNING', 'problema', 7];
    const modelli = LIMITI.limiti;
    const limiti = {
      ...LIMITI,
      limiti: gravita.map((g, i) => {
        // Le prime quattro con le chiavi vere (i loro grafici nella schermata), le altre accanto.
        const l = { ...modelli[i % 4], chiave: i < 4 ? modelli[i].chiave : `${modelli[i % 4].chiave}-${i}` };
        if (g !== undefined) l.gravita = g;
        return l;
      }),
    };
    const { page, errori } = await apriLimiti({ limiti, storico: storicoEsempio() });
    try {
      await attendi(page, (n) => document.querySelectorAll('#limiti > *').length === n, gravita.length, 'le schede dei limiti');
      const colori = await page.evaluate(() =>
        [...document.querySelectorAll('#limiti > *')].map((s) => ({
          classi: s.className,
          etichetta: getComputedStyle(s.querySelector('.etichetta')).color,
          valore: getComputedStyle(s.querySelector('.valore')).color,
          barra: getComputedStyle(s.querySelector('.pieno')).backgroundColor,
          nota: getComputedStyle(s.querySelector('.nota')).color,
        })),
      );
      const problema = 'rgb(235, 110, 50)'; // quello del semaforo quando qualcosa non va
      const grave = { classi: 'scheda limite grave', etichetta: problema, valore: problema, barra: problema };
      const solito = { classi: 'scheda limite', etichetta: 'rgb(232, 226, 212)', valore: 'rgb(240, 180, 41)', barra: 'rgb(240, 180, 41)' };
      const nota = 'rgb(232, 226, 212)';
      assert.deepEqual(
        colori,
        gravita.map((g) => ({ ...(g === 'warning' || g === 'critical' ? grave : solito), nota })),
      );
      assert.deepEqual(errori, []);
      await page.screenshot({ path: path.join(SCATTI, 'pagina-limiti-gravita.png'), fullPage: true });
    } finally {
      await page.close();
    }
  });
});

// La scheda del gadget. /gadget.json arriva dalla prova stessa, come lo scrive il programma
// sul PC; la vetrina non ha quella strada (404), come un router senza letture.
const URL_VECCHIO = 'http://192.168.1.77:8787/uso.json';
function docGadget(letture, { indirizzo = '192.168.1.20', firewall = null, rete = null } = {}) {
  return { letture, indirizzo, firewall, rete };
}
const lettura = (ip, verso, ora, quante) => ({ ip, verso, ora: oraRoma(ora), quante });

async function apriGadget(risposta) {
  const page = await browser.contesto.newPage();
  const errori = [];
  page.on('pageerror', (e) => errori.push(e.message));
  if (risposta !== null) {
    await page.route('**/gadget.json', (route) =>
      risposta.status
        ? route.fulfill({ status: risposta.status, contentType: 'text/plain; charset=utf-8', body: 'no\n' })
        : route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(risposta) + '\n' }),
    );
  }
  let chiesto = false;
  page.on('requestfinished', (r) => r.url().endsWith('/gadget.json') && (chiesto = true));
  await page.clock.install({ time: ADESSO });
  await page.goto(`${BASE}/`);
  await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
  await finché(() => chiesto, 'la domanda di /gadget.json');
  return { page, errori };
}

const leggiGadget = (page) =>
  page.evaluate(() => {
    const scheda = document.getElementById('gadget');
    // Sotto la scheda dell'indirizzo, prima dei numeri.
    const sotto = document.getElementById('url').parentElement.nextElementSibling === scheda;
    return {
      sotto,
      visibile: !scheda.hidden && scheda.getBoundingClientRect().height > 0,
      righe: [...document.getElementById('gadget-righe').children].map((e) => [e.className, e.textContent]),
      markup: document.getElementById('gadget-righe').querySelectorAll('b, i, img').length,
    };
  });

describe('scheda del gadget', () => {
  const NESSUNA = 'Nessun dispositivo della rete ha ancora letto i numeri.';
  const stati = [
    { nome: 'nessuna-lettura', doc: docGadget([]), righe: [['nota', NESSUNA]] },
    {
      nome: 'firewall-bloccato',
      doc: docGadget([], { firewall: 'bloccato', rete: 'pubblica' }),
      righe: [
        ['nota', NESSUNA],
        [
          'nota problema',
          'Il firewall di Windows blocca il Ticchetto su questa rete (pubblica): in «Consenti app tramite Windows Firewall» spunta il Ticchetto, oppure imposta questa rete come privata.',
        ],
      ],
    },
    {
      nome: 'lettura-fresca',
      doc: docGadget([
        lettura('192.168.1.50', '192.168.1.20', ADESSO.getTime() - 2 * 60000 - 50000, 42),
        lettura('192.168.1.51', '192.168.1.20', ADESSO.getTime() - 20 * 60000, 1),
      ]),
      righe: [
        ['nota ok', '✅ Il gadget 192.168.1.50 ha letto i numeri alle 14:02.'],
        ['voce', "192.168.1.51: 1 lettura, l'ultima alle 13:45"],
      ],
    },
    {
      nome: 'ferma-stesso-indirizzo',
      doc: docGadget([
        lettura('192.168.1.50', '192.168.1.20', ADESSO.getTime() - 3 * 60000, 7),
        lettura('fe80::2', 'fe80::1', ADESSO.getTime() - 4 * 60000, 2),
      ]),
      righe: [
        ['nota problema', '⚠️ Il gadget 192.168.1.50 non legge più dalle 14:02.'],
        ['voce', "fe80::2: 2 letture, l'ultima alle 14:01"],
      ],
    },
    {
      // Un gadget che legge in IPv6: l'indirizzo della diagnostica, IPv4, non gli si confronta.
      nome: 'ferma-in-ipv6',
      doc: docGadget([lettura('fe80::2', 'fe80::1', ADESSO.getTime() - 5 * 60000, 2)]),
      righe: [['nota problema', '⚠️ Il gadget fe80::2 non legge più dalle 14:00.']],
    },
    {
      nome: 'indirizzo-cambiato',
      doc: docGadget([
        lettura('192.168.1.50', '192.168.1.77', ADESSO.getTime() - 40 * 60000, 1300),
        lettura('fe80::2', 'fe80::1', Date.parse('2026-12-14T08:00:00Z'), 3),
      ]),
      righe: [
        ['nota problema', '⚠️ Il gadget 192.168.1.50 non legge più dalle 13:25.'],
        ['nota', `Il PC ha cambiato indirizzo: nel gadget scrivi ${URL_LAN}.`],
        ['voce', "fe80::2: 3 letture, l'ultima lunedì 14 dicembre alle 09:00"],
      ],
    },
    {
      nome: 'ferma-da-un-altro-giorno',
      doc: docGadget([lettura('192.168.1.50', '192.168.1.77', Date.parse('2026-12-15T21:30:00Z'), 5)]),
      righe: [
        ['nota problema', '⚠️ Il gadget 192.168.1.50 non legge più da martedì 15 dicembre alle 22:30.'],
        ['nota', `Il PC ha cambiato indirizzo: nel gadget scrivi ${URL_LAN}.`],
      ],
    },
  ];
  for (const s of stati) {
    test(`${s.nome}, a 1280 e a 360 px`, async () => {
      prova.scrivi(docUso({ p5: 19, p7: 45 }), docDiag());
      const { page, errori } = await apriGadget(s.doc);
      try {
        await attendi(page, () => !document.getElementById('gadget').hidden, null, 'la scheda del gadget');
        assert.deepEqual(await leggiGadget(page), { sotto: true, visibile: true, righe: s.righe, markup: 0 });
        for (const larghezza of [1280, 360]) {
          await page.setViewportSize({ width: larghezza, height: 900 });
          const sborda = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
          assert.equal(sborda, false, `a ${larghezza} px la pagina scorre di lato`);
          await page.screenshot({ path: path.join(SCATTI, `pagina-gadget-${s.nome}-${larghezza}.png`), fullPage: true });
        }
        assert.deepEqual(errori, []);
      } finally {
        await page.close();
      }
    });
  }

  test('senza la strada, col rifiuto o con un documento strano la scheda non c\'è', async () => {
    prova.scrivi(docUso(), docDiag());
    for (const risposta of [null, { status: 403 }, { letture: 'tante' }]) {
      const { page, errori } = await apriGadget(risposta);
      try {
        await dormi(100);
        assert.equal((await leggiGadget(page)).visibile, false, JSON.stringify(risposta));
        assert.deepEqual(errori, []);
      } finally {
        await page.close();
      }
    }
  });

  test('i testi del documento restano testo', async () => {
    prova.scrivi(docUso(), docDiag({ url: 'http://<b>pc</b>:8787/uso.json' }));
    const doc = docGadget([
      lettura('<b>x</b>', '<i>y</i>', ADESSO.getTime() - 10 * 60000, 2),
      lettura('<img src=x onerror=alert(1)>', '1', ADESSO.getTime() - 11 * 60000, 1),
    ]);
    const { page, errori } = await apriGadget(doc);
    try {
      await attendi(page, () => !document.getElementById('gadget').hidden, null, 'la scheda del gadget');
      const g = await leggiGadget(page);
      assert.equal(g.markup, 0);
      assert.deepEqual(
        g.righe.map((r) => r[1]),
        [
          '⚠️ Il gadget <b>x</b> non legge più dalle 13:55.',
          'Il PC ha cambiato indirizzo: nel gadget scrivi http://<b>pc</b>:8787/uso.json.',
          "<img src=x onerror=alert(1)>: 1 lettura, l'ultima alle 13:54",
        ],
      );
      assert.deepEqual(errori, []);
    } finally {
      await page.close();
    }
  });
});

describe('disinstallazione', () => {
  test('dalla pagina di stato alla conferma, e "No" torna a "/" e non indietro', async () => {
    prova.scrivi(docUso(), docDiag());
    const page = await apriStato(browser.contesto);
    try {
      await attendi(page, cambiatoDa, INIZIO, 'il primo giro');
      await page.click('a[href="/disinstalla"]');
      await page.waitForURL(`${BASE}/disinstalla`);
      assert.equal(await page.title(), 'Ticchetto — Disinstalla');
      assert.equal(await page.textContent('h1'), '\u{1F5D1}\uFE0F Disinstalla il Ticchetto');
      await page.screenshot({ path: path.join(SCATTI, 'pagina-conferma.png'), fullPage: true });

      // Dalla conferma aperta dopo /uso.json: "indietro" porterebbe lì, non a "/".
      await page.goto(`${BASE}/uso.json`);
      await page.goto(`${BASE}/disinstalla`);
      let post = 0;
      page.on('request', (r) => r.method() === 'POST' && post++);
      await page.getByRole('button', { name: 'No, torna indietro' }).click();
      await page.waitForURL(`${BASE}/`);
      await attendi(page, cambiatoDa, INIZIO, 'la pagina di stato dopo "No"');
      assert.equal(post, 0, '"No" non manda il modulo');
      assert.equal(prova.disinstallazioni(), 0);
    } finally {
      await page.close();
    }
  });

  test('"Sì" manda POST /disinstalla senza campi e mostra la pagina di riuscita', async () => {
    const page = await browser.contesto.newPage();
    try {
      await page.goto(`${BASE}/disinstalla`);
      const [richiesta, risposta] = await Promise.all([
        page.waitForRequest((r) => r.url() === `${BASE}/disinstalla` && r.method() === 'POST'),
        page.waitForResponse((r) => r.url() === `${BASE}/disinstalla` && r.request().method() === 'POST'),
        page.getByRole('button', { name: 'Sì, disinstalla' }).click(),
      ]);
      assert.equal(richiesta.postData() ?? '', '');
      assert.equal(risposta.status(), 200);
      await finché(() => prova.disinstallazioni() === 1, "l'azione di disinstallazione");
      await page.waitForLoadState();
      assert.equal(await page.textContent('h1'), 'Ticchetto disinstallato');
      assert.equal(
        await page.textContent('p'),
        'Avvio automatico tolto e programma cancellato. Puoi chiudere questa pagina.',
      );
    } finally {
      await page.close();
    }
  });

  // Un altro sito (qui un'altra porta di 127.0.0.1, quindi un'altra origine) mette la conferma
  // in una cornice invisibile, con "Sì, disinstalla" proprio sopra un bottone esca: il clic
  // partirebbe dalla pagina stessa, con il suo Origin. La cornice non si deve caricare.
  test('un altro sito non può incorniciare la conferma e far cliccare "Sì"', async () => {
    const prima = prova.disinstallazioni();
    const page = await browser.contesto.newPage();
    let sito;
    try {
      // Dove sarebbe "Sì, disinstalla" dentro una cornice di 600×500.
      await page.setViewportSize({ width: 600, height: 500 });
      await page.goto(`${BASE}/disinstalla`);
      const b = await page.getByRole('button', { name: 'Sì, disinstalla' }).boundingBox();
      await page.setViewportSize({ width: 800, height: 900 });
      // La cornice sta ferma fin dall'inizio: Chromium scarta i clic su una cornice d'altra
      // origine appena spostata, e il test non proverebbe niente.
      const esca = { x: 300, y: 300 };
      const sinistra = esca.x - (b.x + b.width / 2);
      const alto = esca.y - (b.y + b.height / 2);
      sito = http.createServer((_, risposta) => {
        risposta.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        risposta.end(`<!DOCTYPE html><meta charset="utf-8"><title>Vinci un premio</title>
<button style="position:absolute;left:${esca.x - 100}px;top:${esca.y - 25}px;width:200px;height:50px">Ritira il premio</button>
<iframe id="cornice" src="${BASE}/disinstalla" style="position:absolute;left:${sinistra}px;top:${alto}px;width:600px;height:500px;border:0;opacity:0;z-index:2"></iframe>`);
      });
      await new Promise((r) => sito.listen(0, '127.0.0.1', r));

      const [risposta] = await Promise.all([
        page.waitForResponse((r) => r.url() === `${BASE}/disinstalla`),
        page.goto(`http://127.0.0.1:${sito.address().port}/`),
      ]);
      assert.equal(risposta.status(), 200);
      const intestazioni = await risposta.allHeaders();
      assert.equal(intestazioni['x-frame-options'], 'DENY');
      assert.equal(intestazioni['content-security-policy'], "frame-ancestors 'none'");
      const cornice = await (await page.$('#cornice')).contentFrame();
      await cornice.waitForLoadState();
      assert.equal(await cornice.getByRole('button', { name: 'Sì, disinstalla' }).count(), 0, 'la conferma è nella cornice');

      let post = 0;
      page.on('request', (r) => r.method() === 'POST' && post++);
      await dormi(1000);
      await page.mouse.click(esca.x, esca.y);
      await dormi(1000);
      assert.equal(post, 0, 'il clic ha mandato un POST');
      assert.equal(prova.disinstallazioni(), prima);
    } finally {
      await page.close();
      if (sito) await new Promise((r) => sito.close(r));
    }
  });

  test('un errore con <, & e apostrofo compare così com\'è nella pagina di fallimento', async () => {
    const testo = "Non posso togliere <b>Run</b> & l'avvio \"Ticchetto\" <script>window.rotto=1</script>";
    const altra = await avviaProva(['--errore-disinstalla', testo]);
    const suo = await apriBrowser(altra.porta);
    try {
      const page = await suo.contesto.newPage();
      await page.goto(`${BASE}/disinstalla`);
      const [risposta] = await Promise.all([
        page.waitForResponse((r) => r.url() === `${BASE}/disinstalla` && r.request().method() === 'POST'),
        page.getByRole('button', { name: 'Sì, disinstalla' }).click(),
      ]);
      assert.equal(risposta.status(), 500);
      await finché(() => altra.disinstallazioni() === 1, "l'azione di disinstallazione");
      await page.waitForLoadState();
      assert.equal(await page.textContent('h1'), 'Non sono riuscito a disinstallare');
      assert.equal(await page.textContent('p'), testo);
      assert.equal(await page.locator('p *').count(), 0, 'il testo non diventa markup');
      assert.equal(await page.evaluate(() => window.rotto), undefined);
      await page.screenshot({ path: path.join(SCATTI, 'pagina-fallimento.png') });
    } finally {
      await suo.chiudi();
      await altra.ferma();
    }
  });
});
