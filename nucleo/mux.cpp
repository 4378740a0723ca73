#include "nucleo/mux.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "nucleo/ascii.h"
#include "nucleo/indirizzo_ip.h"
#include "nucleo/letture.h"
#include "nucleo/metriche.h"
#include "nucleo/pagine.h"
#include "nucleo/servizio.h"

namespace nucleo {

namespace {

// I tipi delle risposte e le intestazioni fisse che li accompagnano. Nessuna pagina si lascia
// mettere in una cornice: un altro sito potrebbe coprire il bottone di conferma con un'esca e
// far partire il POST con l'Origin giusto.
constexpr std::string_view tipoHTML = "text/html; charset=utf-8";
constexpr std::string_view tipoTesto = "text/plain; charset=utf-8";
constexpr std::string_view tipoJSON = "application/json";
constexpr std::string_view tipoMetriche = "text/plain; version=0.0.4";

constexpr std::string_view messaggioNonTrovato = "404 page not found";
constexpr std::string_view messaggioNonDalPC =
    "La disinstallazione si fa dal PC su cui gira il Ticchetto.";
constexpr std::string_view messaggioAltroUtente =
    "La disinstallazione si fa dal PC su cui gira il Ticchetto, con lo stesso utente.";
constexpr std::string_view messaggioSoloDalPC =
    "Queste informazioni si vedono solo dal PC su cui gira il Ticchetto.";
constexpr std::string_view messaggioNonDallaPagina =
    "Disinstallazione rifiutata: la richiesta non viene dalla pagina del Ticchetto.";

constexpr std::array<std::string_view, 3> nomiDelPC = {"localhost", "127.0.0.1", "[::1]"};
// Le tre origini del servizio sul PC: "http://<nome>:<porta>".
const std::array<std::string, 3> originiDelPC = {IndirizzoServizio(nomiDelPC[0]),
                                                 IndirizzoServizio(nomiDelPC[1]),
                                                 IndirizzoServizio(nomiDelPC[2])};

RispostaLocale rispostaErrore(int codice, std::string_view messaggio) {
  RispostaLocale r;
  r.codice = codice;
  r.tipo = tipoTesto;
  r.opzioniTipo = "nosniff";
  r.corpo = Condividi(std::string(messaggio) + "\n");
  return r;
}

void comeHTML(RispostaLocale& r) {
  r.tipo = tipoHTML;
  r.cornici = "DENY";
  r.politicaContenuti = "frame-ancestors 'none'";
}

RispostaLocale rispostaHTML(int codice, Documento corpo) {
  RispostaLocale r;
  r.codice = codice;
  comeHTML(r);
  r.corpo = std::move(corpo);
  return r;
}

RispostaLocale rispostaDocumento(std::string_view tipo, Documento documento) {
  RispostaLocale r;
  r.tipo = tipo;
  r.corpo = std::move(documento);
  return r;
}

// Toglie i %XX; una sequenza monca o non esadecimale rende il percorso illeggibile.
std::optional<std::string> decodifica(std::string_view codificato) {
  std::string uscita;
  for (std::size_t i = 0; i < codificato.size(); ++i) {
    if (codificato[i] != '%') {
      uscita += codificato[i];
      continue;
    }
    if (i + 2 >= codificato.size()) return std::nullopt;
    const int alta = ValoreEsadecimale(codificato[i + 1]);
    const int bassa = ValoreEsadecimale(codificato[i + 2]);
    if (alta < 0 || bassa < 0) return std::nullopt;
    uscita += static_cast<char>(alta * 16 + bassa);
    i += 2;
  }
  return uscita;
}

// Nessun byte di controllo, spazio o non ASCII finisce crudo in un'intestazione. Nemmeno la
// barra rovesciata: i browser la leggono come "/", e "/\altro.sito" diventerebbe un rinvio
// a un altro host.
std::string perIntestazione(std::string_view testo) {
  static constexpr char cifre[] = "0123456789ABCDEF";
  std::string uscita;
  for (char c : testo) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '\\') {
      uscita += '%';
      uscita += cifre[b >> 4];
      uscita += cifre[b & 0x0F];
    } else {
      uscita += c;
    }
  }
  return uscita;
}

struct Bersaglio {
  std::optional<std::string_view> autorita;  // solo nella forma assoluta
  std::string_view percorso;
  std::string_view query;
};

// Divide il target in percorso e query; dalla forma assoluta (http://host/...) tiene a parte
// l'autorità, perché un server HTTP/1.1 deve accettarla.
Bersaglio divideTarget(std::string_view target) {
  Bersaglio b;
  // La forma d'origine ("/..."), quella di quasi ogni richiesta, non ha schema.
  const bool origine = !target.empty() && target.front() == '/';
  for (std::string_view schema : {std::string_view("http://"), std::string_view("https://")}) {
    if (origine) break;
    if (target.size() >= schema.size() &&
        UgualiSenzaMaiuscole(target.substr(0, schema.size()), schema)) {
      target.remove_prefix(schema.size());
      const std::size_t fineAutorita = std::min(target.find_first_of("/?"), target.size());
      b.autorita = target.substr(0, fineAutorita);
      target.remove_prefix(fineAutorita);
      break;
    }
  }
  const std::size_t domanda = target.find('?');
  b.percorso = target.substr(0, domanda);
  if (domanda != std::string_view::npos) b.query = target.substr(domanda + 1);
  return b;
}

// "localhost", "127.0.0.1" o "[::1]", senza badare alle maiuscole, con o senza ":" e la porta
// del servizio.
bool nomeDelPC(std::string_view host) {
  if (host.size() > TestoPorta.size() + 1 && host.ends_with(TestoPorta) &&
      host[host.size() - TestoPorta.size() - 1] == ':') {
    host.remove_suffix(TestoPorta.size() + 1);
  }
  for (std::string_view nome : nomiDelPC) {
    if (UgualiSenzaMaiuscole(host, nome)) return true;
  }
  return false;
}

// Un Referer sotto una delle tre origini: l'origine stessa, o seguita da "/" o "?".
bool sottoUnaOrigineDelPC(std::string_view indirizzo) {
  for (std::string_view o : originiDelPC) {
    if (indirizzo.substr(0, o.size()) != o) continue;
    if (indirizzo.size() == o.size() || indirizzo[o.size()] == '/' || indirizzo[o.size()] == '?')
      return true;
  }
  return false;
}

RispostaLocale rinvio(const RichiestaLocale& richiesta, const std::string& pulito,
                      std::string_view query) {
  std::string dove = pulito;
  if (!query.empty()) {
    dove += '?';
    dove += query;
  }
  RispostaLocale r;
  r.codice = 301;
  r.posizione = perIntestazione(dove);
  // HEAD riceve il corpo di GET: il server lo scarta ma ne usa la lunghezza.
  if (richiesta.metodo == "GET" || richiesta.metodo == "HEAD") {
    comeHTML(r);
    r.corpo = Condividi("<a href=\"" + ProteggiHTML(r.posizione) + "\">Moved Permanently</a>.\n\n");
  }
  return r;
}

// Divide "host:porta" o "[host]:porta" come fa una SplitHostPort; nullopt se non si può.
std::optional<std::string_view> hostDi(std::string_view indirizzo) {
  if (!indirizzo.empty() && indirizzo.front() == '[') {
    const std::size_t chiusa = indirizzo.find(']');
    if (chiusa == std::string_view::npos) return std::nullopt;
    if (chiusa + 1 >= indirizzo.size() || indirizzo[chiusa + 1] != ':') return std::nullopt;
    std::string_view host = indirizzo.substr(1, chiusa - 1);
    if (host.find('[') != std::string_view::npos) return std::nullopt;
    if (indirizzo.find_first_of("[]", chiusa + 1) != std::string_view::npos) return std::nullopt;
    return host;
  }
  const std::size_t duePunti = indirizzo.rfind(':');
  if (duePunti == std::string_view::npos) return std::nullopt;
  std::string_view host = indirizzo.substr(0, duePunti);
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  if (indirizzo.find_first_of("[]", duePunti) != std::string_view::npos) return std::nullopt;
  return host;
}

// Il caso di ogni richiesta: nessuna barra doppia e nessun segmento che cominci con un punto,
// quindi niente da fondere né da risolvere.
bool giaPulito(std::string_view percorso) {
  if (percorso.empty() || percorso.front() != '/') return false;
  for (std::size_t i = 1; i < percorso.size(); ++i) {
    if (percorso[i - 1] == '/' && (percorso[i] == '/' || percorso[i] == '.')) return false;
  }
  return true;
}

bool daLoopback(const RichiestaLocale& richiesta) {
  const std::string_view host =
      hostDi(richiesta.indirizzoRemoto).value_or(std::string_view(richiesta.indirizzoRemoto));
  const std::optional<IndirizzoIP> ip = AnalizzaIP(host);
  return ip.has_value() && ELoopback(*ip);
}

bool dallaPaginaDelPC(const RichiestaLocale& richiesta) {
  struct Campo {
    std::string_view nome;
    int quanti = 0;
    std::string_view valore;
  };
  std::array<Campo, 4> campi = {Campo{"Host", 0, {}}, Campo{"Origin", 0, {}},
                                Campo{"Sec-Fetch-Site", 0, {}}, Campo{"Referer", 0, {}}};
  for (const IntestazioneHTTP& i : richiesta.intestazioni) {
    for (Campo& c : campi) {
      if (!UgualiSenzaMaiuscole(i.nome, c.nome)) continue;
      ++c.quanti;
      c.valore = RifilaSpaziHTTP(i.valore);
    }
  }
  const auto& [host, origine, sito, provenienza] = campi;
  if (host.quanti != 1 || !nomeDelPC(host.valore)) return false;
  if (origine.quanti > 1 || sito.quanti > 1 || provenienza.quanti > 1) return false;
  if (origine.quanti == 1 &&
      std::find(originiDelPC.begin(), originiDelPC.end(), origine.valore) == originiDelPC.end()) {
    return false;
  }
  // Il browser dice da sé chi ha avviato la richiesta: la nostra pagina o l'utente a mano.
  if (sito.quanti == 1 && sito.valore != "same-origin" && sito.valore != "none") return false;
  if (provenienza.quanti == 1 && !sottoUnaOrigineDelPC(provenienza.valore)) return false;
  // "POST http://altro.nome/disinstalla" con Host giusto: il nome che conta è nel target.
  const std::optional<std::string_view> autorita = divideTarget(richiesta.target).autorita;
  return !autorita || nomeDelPC(*autorita);
}

// La sola regola delle strade riservate al PC: loopback, e l'altro capo non è di un altro
// utente. Le strade la chiamano tutte da qui, nessuna col solo loopback.
bool dalPCStesso(const FontiDelRouter& fonti, const RichiestaLocale& richiesta) {
  return daLoopback(richiesta) &&
         !(fonti.Proprietario && fonti.Proprietario(richiesta) == Proprieta::AltroUtente);
}

// Le metriche, con l'ora dell'ultima lettura del gadget quando ce n'è una. Fuori dal corpo del
// router, come la strada del gadget, e senza rispostaDocumento: chiamata anche da qui il
// compilatore non la scriverebbe più in linea nelle strade di ogni richiesta (/uso.json).
[[gnu::noinline]] RispostaLocale rispostaMetriche(const FontiDelRouter& fonti) {
  Documento metriche = fonti.Metriche();
  const auto ultima = fonti.Letture ? fonti.Letture->Ultima() : std::nullopt;
  if (ultima && metriche) metriche = Condividi(*metriche + MetricaUltimaLettura(*ultima));
  RispostaLocale r;
  r.tipo = tipoMetriche;
  r.corpo = std::move(metriche);
  return r;
}

// Chi legge e da dove è affare del PC: agli altri, come per la disinstallazione, no.
[[gnu::noinline]] RispostaLocale rispostaGadget(const FontiDelRouter& fonti,
                                                const RichiestaLocale& richiesta) {
  if (!dalPCStesso(fonti, richiesta)) return rispostaErrore(403, messaggioSoloDalPC);
  RispostaLocale r;
  r.tipo = tipoJSON;
  r.corpo = fonti.Gadget();
  r.nienteCache = true;
  return r;
}

}  // namespace

std::string ProteggiHTML(std::string_view testo) {
  std::string uscita;
  uscita.reserve(testo.size());
  for (char c : testo) {
    switch (c) {
      case '&':
        uscita += "&amp;";
        break;
      case '\'':
        uscita += "&#39;";
        break;
      case '<':
        uscita += "&lt;";
        break;
      case '>':
        uscita += "&gt;";
        break;
      case '"':
        uscita += "&#34;";
        break;
      default:
        uscita += c;
    }
  }
  return uscita;
}

std::string PulisciPercorso(std::string_view percorso) {
  if (percorso.empty()) return "/";
  if (giaPulito(percorso)) return std::string(percorso);
  std::vector<std::string_view> segmenti;
  std::size_t inizio = 0;
  while (inizio <= percorso.size()) {
    std::size_t fine = percorso.find('/', inizio);
    if (fine == std::string_view::npos) fine = percorso.size();
    const std::string_view segmento = percorso.substr(inizio, fine - inizio);
    if (segmento == "..") {
      if (!segmenti.empty()) segmenti.pop_back();
    } else if (!segmento.empty() && segmento != ".") {
      segmenti.push_back(segmento);
    }
    inizio = fine + 1;
  }
  std::string pulito;
  for (std::string_view segmento : segmenti) {
    pulito += '/';
    pulito += segmento;
  }
  if (pulito.empty()) return "/";
  if (percorso.back() == '/') pulito += '/';
  return pulito;
}

bool DalPCStessoPerProve(const RichiestaLocale& richiesta) {
  return daLoopback(richiesta);
}

bool DallaPaginaDelPCPerProve(const RichiestaLocale& richiesta) {
  return dallaPaginaDelPC(richiesta);
}

Mux NuovoMux(FontiDelRouter fonti) {
  // Le pagine fisse si condividono una volta per router, come i documenti.
  struct Pagine {
    Documento stato;
    Documento conferma;
    Documento riuscita;
  };
  auto condivise = std::make_shared<const Pagine>(
      Pagine{Condividi(std::move(fonti.Pagine.stato)), Condividi(std::move(fonti.Pagine.conferma)),
             Condividi(std::move(fonti.Pagine.riuscita))});
  return
      [fonti = std::move(fonti), pagine = std::move(condivise)](const RichiestaLocale& richiesta) {
        if (richiesta.target == "*") {
          RispostaLocale r;
          if (richiesta.metodo == "OPTIONS") return r;
          r.codice = 400;
          r.chiudi = richiesta.versione >= 11;
          return r;
        }

        const Bersaglio bersaglio = divideTarget(richiesta.target);
        // Un percorso già pulito si guarda dov'è, senza copiarlo.
        const std::string_view pulito = bersaglio.percorso;
        if (!giaPulito(pulito)) {
          const std::string ripulito = PulisciPercorso(pulito);
          if (ripulito != pulito) return rinvio(richiesta, ripulito, bersaglio.query);
        }

        if (pulito == StradaDisinstalla) {
          if (!dalPCStesso(fonti, richiesta)) {
            return rispostaErrore(403,
                                  daLoopback(richiesta) ? messaggioAltroUtente : messaggioNonDalPC);
          }
          if (richiesta.metodo != "POST") return rispostaHTML(200, pagine->conferma);
          // Un altro sito aperto nel browser del PC non deve poter disinstallare con un POST.
          if (!dallaPaginaDelPC(richiesta)) return rispostaErrore(403, messaggioNonDallaPagina);
          const ForseErrore errore = fonti.Disinstalla();
          if (errore) {
            return rispostaHTML(500, Condividi(PaginaFallimento(ProteggiHTML(errore->Testo()))));
          }
          return rispostaHTML(200, pagine->riuscita);
        }
        if (pulito == StradaUso) {
          if (fonti.Letture) fonti.Letture->Annota(richiesta);
          return rispostaDocumento(tipoJSON, fonti.Uso());
        }
        if (pulito == StradaLimiti) {
          if (fonti.Letture) fonti.Letture->Annota(richiesta);
          return rispostaDocumento(tipoJSON, fonti.Limiti());
        }
        if (pulito == StradaMetriche) return rispostaMetriche(fonti);
        if (pulito == StradaGadget && fonti.Gadget) return rispostaGadget(fonti, richiesta);
        if (pulito == StradaDiagnostica) return rispostaDocumento(tipoJSON, fonti.Diagnostica());
        if (pulito == StradaStorico && fonti.Storico) {
          return rispostaDocumento(tipoJSON, fonti.Storico());
        }
        if (decodifica(pulito) == std::optional<std::string>(StradaPagina)) {
          return rispostaHTML(200, pagine->stato);
        }
        return rispostaErrore(404, messaggioNonTrovato);
      };
}

}  // namespace nucleo
