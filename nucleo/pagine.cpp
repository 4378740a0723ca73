#include "nucleo/pagine.h"

#include <span>
#include <string>

#include "nucleo/servizio.h"

// I file di nucleo/pagine/, coi fogli di stile e gli script già dentro: li scrive la build.
namespace nucleo::modelli {
extern const std::string_view stato, conferma, riuscita, fallimento;
}

namespace nucleo {

namespace {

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

enum class Protezione { nessuna, html, script };

// Un segnaposto {{nome}} dei modelli: il testo che prende il suo posto e come va protetto.
struct Segnaposto {
  std::string_view nome;
  std::string_view testo;
  Protezione protezione;
};

// In un passo solo: il testo messo al posto di un segnaposto non si rilegge, anche se contiene
// "{{". Un nome sconosciuto resta scritto com'è, e le prove lo vedono.
std::string riempi(std::string_view modello, std::span<const Segnaposto> segnaposti) {
  constexpr auto npos = std::string_view::npos;
  std::string pagina;
  pagina.reserve(modello.size());
  for (;;) {
    const auto apre = modello.find("{{");
    const auto chiude = apre == npos ? npos : modello.find("}}", apre + 2);
    if (chiude == npos) break;
    pagina.append(modello.substr(0, apre));
    const std::string_view marca = modello.substr(apre, chiude + 2 - apre);
    modello.remove_prefix(chiude + 2);
    std::string_view nome = marca.substr(2, marca.size() - 4);
    const char segno = nome.empty() ? '\0' : nome.front();
    if (segno == '#' || segno == '^' || segno == '/') nome.remove_prefix(1);
    const Segnaposto* trovato = nullptr;
    for (const Segnaposto& s : segnaposti) {
      if (s.nome == nome) trovato = &s;
    }
    if (trovato == nullptr) {
      pagina.append(marca);
    } else if (segno == '#' || segno == '^') {
      if (trovato->testo.empty() == (segno == '#')) {
        const std::string fine = "{{/" + std::string(nome) + "}}";
        const auto dopo = modello.find(fine);
        modello.remove_prefix(dopo == npos ? modello.size() : dopo + fine.size());
      }
    } else if (segno != '/') {
      switch (trovato->protezione) {
        case Protezione::nessuna:
          pagina.append(trovato->testo);
          break;
        case Protezione::html:
          aggiungiTestoHTML(pagina, trovato->testo);
          break;
        case Protezione::script:
          aggiungiTestoScript(pagina, trovato->testo);
          break;
      }
    }
  }
  pagina.append(modello);
  return pagina;
}

}  // namespace

PagineFisse ComponiPagine(const ParolePiattaforma& parole) {
  const Segnaposto segnaposti[] = {
      {"doveGira", parole.doveGira, Protezione::html},
      {"comeRiavviare", parole.comeRiavviare, Protezione::script},
      {"porta", TestoPorta, Protezione::nessuna},
      {"quandoParte", parole.quandoParte, Protezione::html},
      {"cartellaStato", parole.cartellaStato, Protezione::html},
      {"fileProgramma", parole.fileProgramma, Protezione::html},
      {"quandoSiCancella", parole.quandoSiCancella, Protezione::html},
      {"comeTogliereIlPacchetto", parole.comeTogliereIlPacchetto, Protezione::html},
      {"comeReinstallare", parole.comeReinstallare, Protezione::html},
      {"fatto", parole.fatto, Protezione::html},
      {"titoloSenzaCredenziali", TitoloSenzaCredenziali, Protezione::script},
      {"titoloAvvio", TitoloAvvio, Protezione::script},
      {"titoloChiaveScaduta", TitoloChiaveScaduta, Protezione::script},
      {"titoloTroppeRichieste", TitoloTroppeRichieste, Protezione::script},
      {"titoloErrore", TitoloErrore, Protezione::script},
      {"bloccoFirewall", parole.bloccoFirewall, Protezione::script},
  };
  return {riempi(modelli::stato, segnaposti), riempi(modelli::conferma, segnaposti),
          riempi(modelli::riuscita, segnaposti)};
}

namespace {
const PagineFisse pagineWindows = ComponiPagine(ParoleWindows());
}  // namespace

ParolePiattaforma ParoleWindows() {
  ParolePiattaforma p;
  p.doveGira =
      "Il programma gira vicino all'orologio di Windows (icona del ragnetto) e parte da solo "
      "all'accensione del PC.";
  p.comeRiavviare = "chiudi il programma dall'icona del ragnetto e riaprilo";
  p.bloccoFirewall =
      "Il firewall di Windows blocca il Ticchetto su questa rete<rete>: in «Consenti app tramite "
      "Windows Firewall» spunta il Ticchetto, oppure imposta questa rete come privata.";
  p.quandoParte = "all'accensione del PC";
  p.cartellaStato = "%LOCALAPPDATA%\\Ticchetto";
  p.fileProgramma = "ticchetto.exe";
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

// These views must stay below pagineWindows: within one source file, globals are initialised from
// top to bottom. The order between different source files is not fixed, so another global's
// initialiser may still find them empty.
const std::string_view PaginaStato = pagineWindows.stato;
const std::string_view PaginaConferma = pagineWindows.conferma;
const std::string_view PaginaRiuscita = pagineWindows.riuscita;

std::string PaginaFallimento(std::string_view testoProtetto) {
  const Segnaposto errore[] = {{"errore", testoProtetto, Protezione::nessuna}};
  return riempi(modelli::fallimento, errore);
}

}  // namespace nucleo
