/*
 * Turns the records of the nucleus into JSON-like text, so that gtest can show them when a
 * comparison fails. PrintTo hands its record to stampa, which fills one string through the scrivi
 * overloads and then sends it to the stream. The overloads call each other: a record opens an
 * Oggetto, Campo calls scrivi on the field's value, and so on down to texts, booleans and numbers,
 * with templates for optional, vector and Esito. All of them append to the same string, so the
 * order of the calls is the order of the text. Records that already have a document in the nucleus
 * are written with that one.
 */
#include "aiutanti/stampa_prova.h"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "nucleo/avviso.h"
#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/firewall.h"
#include "nucleo/indirizzo_ip.h"
#include "nucleo/letture.h"
#include "nucleo/limiti.h"
#include "nucleo/motore.h"
#include "nucleo/ora.h"
#include "nucleo/risposta.h"
#include "nucleo/schede.h"
#include "nucleo/storico.h"
#include "nucleo/url.h"

namespace nucleo {
namespace {

// Tutti dichiarati prima: i modelli qui sotto li trovano qualunque sia l'ordine delle definizioni.
void scrivi(std::string& u, std::string_view testo);
// Pointer to bool is a standard conversion and beats the user-defined one to string_view: without
// this line a literal would compile and print true.
void scrivi(std::string& u, const char* testo) = delete;  // andrebbe su bool
void scrivi(std::string& u, bool vero);
// An int converts equally well to bool, int64_t and double, so the call would be ambiguous:
// callers bring other integer types to int64_t first.
void scrivi(std::string& u, std::int64_t n);
void scrivi(std::string& u, double x);
void scrivi(std::string& u, const Errore& e);
void scrivi(std::string& u, const Sessione& s);
void scrivi(std::string& u, const Uso& uso);
void scrivi(std::string& u, const Diagnostica& d);
void scrivi(std::string& u, const Finestra& f);
void scrivi(std::string& u, const FinestraNominata& f);
void scrivi(std::string& u, const LimiteDelModello& l);
void scrivi(std::string& u, const UsoExtra& e);
void scrivi(std::string& u, const Risposta& r);
void scrivi(std::string& u, const EsitoChiedi& e);
void scrivi(std::string& u, const Limite& l);
void scrivi(std::string& u, const ExtraUso& e);
void scrivi(std::string& u, const Limiti& l);
void scrivi(std::string& u, const Punto& p);
void scrivi(std::string& u, const OraScomposta& o);
void scrivi(std::string& u, const IndirizzoIP& ip);
void scrivi(std::string& u, const URL& url);
void scrivi(std::string& u, const Scheda& s);
void scrivi(std::string& u, const EsitoGiro& e);
void scrivi(std::string& u, const Avviso& a);
void scrivi(std::string& u, const StatoFirewall& s);
void scrivi(std::string& u, const Lettura& l);

template <class T>
void scrivi(std::string& u, const std::optional<T>& valore) {
  if (valore) {
    scrivi(u, *valore);
  } else {
    // Absent and empty stay distinct: nullopt gives null, an empty text gives a pair of quotes.
    u += "null";
  }
}

template <class T>
void scrivi(std::string& u, const std::vector<T>& elenco) {
  u += '[';
  for (std::size_t i = 0; i < elenco.size(); ++i) {
    if (i > 0) u += ',';
    scrivi(u, elenco[i]);
  }
  u += ']';
}

// The text has no wrapper that names the alternative: an error shows as an object with the key
// Errore, a success as the value itself. ErroreDi is asked first because std::get throws when the
// variant holds the other type.
template <class T>
void scrivi(std::string& u, const Esito<T>& esito) {
  if (const Errore* e = ErroreDi(esito)) {
    scrivi(u, *e);
  } else {
    scrivi(u, std::get<T>(esito));
  }
}

// Un oggetto JSON di un record senza documento suo: le chiavi sono i nomi dei campi, ogni campo
// c'è, un facoltativo vuoto è null.
class Oggetto {
 public:
  // The braces follow the object's lifetime. In Oggetto(u).Campo(...) the temporary dies at the
  // end of the full expression, so the closing brace lands after the last field. A named Oggetto
  // would close only at the end of its scope, after anything else written to the string meanwhile.
  explicit Oggetto(std::string& uscita) : uscita_(uscita) { uscita_ += '{'; }
  ~Oggetto() { uscita_ += '}'; }
  // A copy would write a second closing brace when destroyed.
  Oggetto(const Oggetto&) = delete;
  Oggetto& operator=(const Oggetto&) = delete;

  // Returns the same object so that calls can be chained. A Sessione with Percento 19 and no
  // SiAzzera becomes {"Percento":19,"SiAzzera":null}: the first call finds primo_ true and skips
  // the comma, the second writes it.
  template <class T>
  Oggetto& Campo(std::string_view nome, const T& valore) {
    if (!primo_) uscita_ += ',';
    primo_ = false;
    ScriviStringaJSON(uscita_, nome);
    uscita_ += ':';
    // A nested record opens and closes its own Oggetto within this call, so its braces are already
    // balanced when the next field starts.
    scrivi(uscita_, valore);
    return *this;
  }

 private:
  // A reference to the caller's string, which must outlive this object because the destructor
  // still writes to it.
  std::string& uscita_;
  bool primo_ = true;
};

// Un documento del nucleo senza il suo a capo finale.
void scriviDocumento(std::string& u, std::string documento) {
  // Removes the last character whatever it is, so the document must end with the newline and must
  // not be empty: pop_back on an empty string is undefined.
  documento.pop_back();
  u += documento;
}

void scrivi(std::string& u, std::string_view testo) {
  ScriviStringaJSON(u, testo);
}
void scrivi(std::string& u, bool vero) {
  u += vero ? "true" : "false";
}
void scrivi(std::string& u, std::int64_t n) {
  u += std::to_string(n);
}
// Il più corto che si rilegge uguale: due double diversi non si scrivono mai uguali.
void scrivi(std::string& u, double x) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough. If to_chars failed, the range below would be empty and nothing would be
  // appended.
  char cifre[32];
  const auto [fine, errore] = std::to_chars(cifre, cifre + sizeof cifre, x);
  u.append(cifre, errore == std::errc{} ? fine : cifre);
}

void scrivi(std::string& u, const Errore& e) {
  Oggetto(u).Campo("Errore", e.Testo());
}
void scrivi(std::string& u, const Sessione& s) {
  Oggetto(u).Campo("Percento", s.Percento).Campo("SiAzzera", s.SiAzzera);
}
void scrivi(std::string& u, const Uso& uso) {
  scriviDocumento(u, DocumentoUso(uso));
}
void scrivi(std::string& u, const Diagnostica& d) {
  scriviDocumento(u, DocumentoDiagnostica(d));
}
void scrivi(std::string& u, const Finestra& f) {
  Oggetto(u)
      .Campo("Utilization", f.Utilization)
      .Campo("ResetsAt", f.ResetsAt)
      .Campo("Presente", f.Presente);
}
void scrivi(std::string& u, const FinestraNominata& f) {
  // Valori is a record in turn: key "a" with a window of 0.1, empty text and false gives
  // {"Chiave":"a","Valori":{"Utilization":0.1,"ResetsAt":"","Presente":false}}.
  Oggetto(u).Campo("Chiave", f.Chiave).Campo("Valori", f.Valori);
}
void scrivi(std::string& u, const LimiteDelModello& l) {
  Oggetto(u)
      .Campo("Nome", l.Nome)
      .Campo("Percent", l.Percent)
      .Campo("ResetsAt", l.ResetsAt)
      .Campo("Superficie", l.Superficie)
      .Campo("Gravita", l.Gravita);
}
void scrivi(std::string& u, const UsoExtra& e) {
  Oggetto(u)
      .Campo("Utilization", e.Utilization)
      .Campo("UsedCredits", e.UsedCredits)
      .Campo("MonthlyLimit", e.MonthlyLimit);
}
void scrivi(std::string& u, const Risposta& r) {
  Oggetto(u)
      .Campo("FiveHour", r.FiveHour)
      .Campo("SevenDay", r.SevenDay)
      .Campo("AltreSettimane", r.AltreSettimane)
      .Campo("PerModello", r.PerModello)
      .Campo("Extra", r.Extra)
      .Campo("GravitaSessione", r.GravitaSessione)
      .Campo("GravitaSettimana", r.GravitaSettimana);
}
void scrivi(std::string& u, const EsitoChiedi& e) {
  // The field risposta holds either the answer or the error, and the Esito template chooses;
  // codice and suggerimento are written in both cases.
  Oggetto(u)
      .Campo("risposta", e.risposta)
      .Campo("codice", e.codice)
      .Campo("suggerimento", e.suggerimento);
}
void scrivi(std::string& u, const Limite& l) {
  Oggetto(u)
      .Campo("Chiave", l.Chiave)
      .Campo("Etichetta", l.Etichetta)
      .Campo("Percento", l.Percento)
      .Campo("SiAzzera", l.SiAzzera)
      .Campo("AlLimite", l.AlLimite)
      .Campo("Gravita", l.Gravita);
}
// Gli importi come stringhe: DocumentoLimiti li riscrive nudi, e qui non si presume che siano
// numeri.
void scrivi(std::string& u, const ExtraUso& e) {
  Oggetto(u).Campo("Percento", e.Percento).Campo("Usato", e.Usato).Campo("Tetto", e.Tetto);
}
// Non DocumentoLimiti: quello non scrive `Ora` e vuole accanto l'uso.
void scrivi(std::string& u, const Limiti& l) {
  Oggetto(u).Campo("Elenco", l.Elenco).Campo("Extra", l.Extra).Campo("Ora", l.Ora);
}
void scrivi(std::string& u, const Punto& p) {
  scriviDocumento(u, RigaStorico(p));
}
// Come il testo che il ciclo ne fa: ogni campo vi si legge, lo scarto compreso.
void scrivi(std::string& u, const OraScomposta& o) {
  scrivi(u, TestoAdesso(o));
}
void scrivi(std::string& u, const Avviso& a) {
  Oggetto(u).Campo("titolo", a.titolo).Campo("corpo", a.corpo).Campo("grave", a.grave);
}
void scrivi(std::string& u, const StatoFirewall& s) {
  Oggetto(u).Campo("parola", s.parola).Campo("rete", s.rete);
}
// L'ora in secondi Unix, come la dà /metrics.
void scrivi(std::string& u, const Lettura& l) {
  // Fractions of a second are dropped: 61.9 seconds after the epoch give 61.
  const std::int64_t secondi =
      std::chrono::duration_cast<std::chrono::seconds>(l.Ora.time_since_epoch()).count();
  Oggetto(u)
      .Campo("IP", l.IP)
      .Campo("Verso", l.Verso)
      .Campo("Ora", secondi)
      .Campo("Quante", static_cast<std::int64_t>(l.Quante));
}
// I 16 byte per esteso, in gruppi di due: "0000:…:ffff:7f00:0001".
void scrivi(std::string& u, const IndirizzoIP& ip) {
  static constexpr char esadecimali[] = "0123456789abcdef";
  std::string byte;
  // Two digits per byte, high half first: 0x7f gives 7 and then f. The colon goes before even
  // indices except 0, so 16 bytes make 32 digits and 7 colons, with no shortening of zeros.
  for (std::size_t i = 0; i < ip.Byte.size(); ++i) {
    if (i > 0 && i % 2 == 0) byte += ':';
    byte += esadecimali[ip.Byte[i] >> 4];
    byte += esadecimali[ip.Byte[i] & 0xF];
  }
  // The flag has its own field because two addresses can share the same 16 bytes and differ only
  // in this.
  Oggetto(u).Campo("Byte", byte).Campo("ScrittoIPv4", ip.ScrittoIPv4);
}
void scrivi(std::string& u, const URL& url) {
  // The braces around porta accept only a conversion that cannot lose values; a wider type would
  // stop the build.
  Oggetto(u)
      .Campo("schema", url.schema)
      .Campo("host", url.host)
      .Campo("porta", std::int64_t{url.porta})
      .Campo("percorso", url.percorso);
}
void scrivi(std::string& u, const Scheda& s) {
  Oggetto(u).Campo("Nome", s.Nome).Campo("Indirizzi", s.Indirizzi);
}
void scrivi(std::string& u, const EsitoGiro& e) {
  // The wait is written as its raw count, without rounding to seconds, so a difference of one
  // nanosecond remains visible.
  Oggetto(u)
      .Campo("uso", e.uso)
      .Campo("limiti", e.limiti)
      .Campo("attesa_ns", std::int64_t{e.attesa.count()})
      .Campo("errore", e.errore)
      .Campo("senzaRisposta", e.senzaRisposta);
}

template <class T>
void stampa(const T& record, std::ostream* os) {
  // A string comes first because ScriviStringaJSON and the scrivi overloads append to a string,
  // not to a stream.
  std::string u;
  scrivi(u, record);
  *os << u;
}

}  // namespace

// From here on the functions are outside the unnamed namespace, since the test programs must be
// able to link to them. A new record needs its scrivi declared above and defined, a PrintTo here
// and the matching declaration in the header.
void PrintTo(const Errore& errore, std::ostream* os) {
  stampa(errore, os);
}
void PrintTo(const Sessione& sessione, std::ostream* os) {
  stampa(sessione, os);
}
void PrintTo(const Uso& uso, std::ostream* os) {
  stampa(uso, os);
}
void PrintTo(const Diagnostica& diagnostica, std::ostream* os) {
  stampa(diagnostica, os);
}
void PrintTo(const Finestra& finestra, std::ostream* os) {
  stampa(finestra, os);
}
void PrintTo(const FinestraNominata& finestra, std::ostream* os) {
  stampa(finestra, os);
}
void PrintTo(const LimiteDelModello& limite, std::ostream* os) {
  stampa(limite, os);
}
void PrintTo(const UsoExtra& extra, std::ostream* os) {
  stampa(extra, os);
}
void PrintTo(const Risposta& risposta, std::ostream* os) {
  stampa(risposta, os);
}
void PrintTo(const EsitoChiedi& esito, std::ostream* os) {
  stampa(esito, os);
}
void PrintTo(const Limite& limite, std::ostream* os) {
  stampa(limite, os);
}
void PrintTo(const ExtraUso& extra, std::ostream* os) {
  stampa(extra, os);
}
void PrintTo(const Limiti& limiti, std::ostream* os) {
  stampa(limiti, os);
}
void PrintTo(const Punto& punto, std::ostream* os) {
  stampa(punto, os);
}
void PrintTo(const OraScomposta& ora, std::ostream* os) {
  stampa(ora, os);
}
void PrintTo(const Avviso& avviso, std::ostream* os) {
  stampa(avviso, os);
}
void PrintTo(const StatoFirewall& stato, std::ostream* os) {
  stampa(stato, os);
}
void PrintTo(const Lettura& lettura, std::ostream* os) {
  stampa(lettura, os);
}
void PrintTo(const IndirizzoIP& ip, std::ostream* os) {
  stampa(ip, os);
}
void PrintTo(const URL& url, std::ostream* os) {
  stampa(url, os);
}
void PrintTo(const Scheda& scheda, std::ostream* os) {
  stampa(scheda, os);
}
void PrintTo(const EsitoGiro& esito, std::ostream* os) {
  stampa(esito, os);
}

}  // namespace nucleo
