// Le stampe dei record: ogni campo entra nel testo, o un confronto fallito mostrerebbe due testi
// uguali per due record diversi; e ogni record confrontabile del nucleo ne ha una.
#include "aiutanti/stampa_prova.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <concepts>
#include <functional>
#include <string>
#include <vector>

#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/indirizzo_ip.h"
#include "nucleo/limiti.h"
#include "nucleo/motore.h"
#include "nucleo/ora.h"
#include "nucleo/risposta.h"
#include "nucleo/schede.h"
#include "nucleo/storico.h"
#include "nucleo/url.h"

#ifdef TICCHETTO_SORGENTI
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#endif

namespace nucleo {
namespace {

using testing::PrintToString;

// Ogni cambio tocca un campo solo di `base`; la stampa deve cambiare con lui.
template <class T>
void ogniCampoConta(const T& base, const std::vector<std::function<void(T&)>>& cambi) {
  // Taken once, from the untouched record; each change is measured against this text.
  const std::string testoBase = PrintToString(base);
  // For a type without a printer gtest falls back to a dump that begins like "16-byte object":
  // finding those words means that no PrintTo was chosen.
  EXPECT_EQ(testoBase.find("-byte object"), std::string::npos) << testoBase;
  for (std::size_t i = 0; i < cambi.size(); ++i) {
    // A fresh copy each time, so that changes do not add up and a failure points to one field.
    T altro = base;
    cambi[i](altro);
    // Where the type has ==, this first proves that the change is real: assigning a value the
    // field already had would otherwise look like a fault of the printer. ASSERT leaves only this
    // function, so the remaining changes of that record are skipped and the next records still
    // run.
    if constexpr (std::equality_comparable<T>) {
      ASSERT_NE(altro, base) << "il cambio " << i << " non cambia il record";
    }
    EXPECT_NE(PrintToString(altro), testoBase) << "il cambio " << i << " non si vede";
  }
}

// Nothing here counts the fields: whoever adds one to a record must also add its change to the
// list. The type is given explicitly because it cannot be deduced from bare braces.
TEST(StampaDeiRecord, OgniCampoSiVede) {
  ogniCampoConta<Errore>(Errore("a"), {[](Errore& e) { e = Errore("b"); }});
  // Zero and the empty text are chosen on purpose: they must not look like an absent value, which
  // prints null.
  ogniCampoConta<Sessione>(
      {}, {[](Sessione& s) { s.Percento = 0; }, [](Sessione& s) { s.SiAzzera = ""; }});
  ogniCampoConta<Uso>(
      {}, {[](Uso& u) { u.Sessione5h.Percento = 1; }, [](Uso& u) { u.Settimana.SiAzzera = "x"; },
           [](Uso& u) { u.Lavorando = true; }, [](Uso& u) { u.Aggiornato = ""; },
           [](Uso& u) { u.Stato = StatoOk; }});
  ogniCampoConta<Diagnostica>(
      {}, {[](Diagnostica& d) { d.CredenzialiTrovate = true; }, [](Diagnostica& d) { d.IP = "x"; },
           [](Diagnostica& d) { d.URLGadget = "x"; }, [](Diagnostica& d) { d.Versione = "x"; },
           [](Diagnostica& d) { d.ProssimoTentativo = "x"; }});
  // Due double vicini quanto si può: una stampa a poche cifre li confonderebbe.
  const Finestra finestra{0.1, "", false};
  // The next double after 0.1 prints as 0.10000000000000002, while six digits would give 0.1 for
  // both.
  ogniCampoConta<Finestra>(
      finestra, {[](Finestra& f) { f.Utilization = std::nextafter(0.1, 1.0); },
                 [](Finestra& f) { f.ResetsAt = "x"; }, [](Finestra& f) { f.Presente = true; }});
  ogniCampoConta<FinestraNominata>({"a", finestra},
                                   {[](FinestraNominata& f) { f.Chiave = "b"; },
                                    [](FinestraNominata& f) { f.Valori.Presente = true; }});
  // With a fixed number of decimals 1e-300 and 2e-300 would both read as zero.
  ogniCampoConta<LimiteDelModello>(
      {"a", 1e-300, ""},
      {[](LimiteDelModello& l) { l.Nome = "b"; }, [](LimiteDelModello& l) { l.Percent = 2e-300; },
       [](LimiteDelModello& l) { l.ResetsAt = "x"; },
       [](LimiteDelModello& l) { l.Superficie = true; },
       [](LimiteDelModello& l) { l.Gravita = ""; }});
  ogniCampoConta<UsoExtra>(
      {}, {[](UsoExtra& e) { e.Utilization = 0; }, [](UsoExtra& e) { e.UsedCredits = "1"; },
           [](UsoExtra& e) { e.MonthlyLimit = "1"; }});
  // An element with default values is enough to turn [] into a list with one object, and an
  // emplaced Extra turns null into an object.
  ogniCampoConta<Risposta>(
      {},
      {[](Risposta& r) { r.FiveHour.Presente = true; },
       [](Risposta& r) { r.SevenDay.ResetsAt = "x"; },
       [](Risposta& r) { r.AltreSettimane.push_back({}); },
       [](Risposta& r) { r.PerModello.push_back({}); }, [](Risposta& r) { r.Extra.emplace(); },
       [](Risposta& r) { r.GravitaSessione = ""; }, [](Risposta& r) { r.GravitaSettimana = ""; }});
  // The base holds a success; assigning an Errore switches the variant, so both branches of the
  // Esito template are exercised.
  ogniCampoConta<EsitoChiedi>(
      {Risposta{}, 200, 0},
      {[](EsitoChiedi& e) { e.risposta = Errore("x"); }, [](EsitoChiedi& e) { e.codice = 429; },
       [](EsitoChiedi& e) { e.suggerimento = 60; }});
  ogniCampoConta<Limite>({},
                         {[](Limite& l) { l.Chiave = "x"; }, [](Limite& l) { l.Etichetta = "x"; },
                          [](Limite& l) { l.Percento = 1; }, [](Limite& l) { l.SiAzzera = ""; },
                          [](Limite& l) { l.AlLimite = ""; }, [](Limite& l) { l.Gravita = ""; }});
  // Gli importi sono testi qualsiasi nel record: anche uno che non è un numero si vede intero.
  ogniCampoConta<ExtraUso>(
      {}, {[](ExtraUso& e) { e.Percento = 0; }, [](ExtraUso& e) { e.Usato = "null"; },
           [](ExtraUso& e) { e.Tetto = "\""; }});
  ogniCampoConta<Limiti>({}, {[](Limiti& l) { l.Elenco.push_back({}); },
                              [](Limiti& l) { l.Extra.emplace(); }, [](Limiti& l) { l.Ora = 0; }});
  ogniCampoConta<Punto>(
      {}, {[](Punto& p) { p.Ora = 1; }, [](Punto& p) { p.Percento.emplace_back("", 0); }});
  // The first and the last byte, with a low and a high half: the texts begin with 0100 and end
  // with 0010, so a loop that skipped an end or half a byte would show.
  ogniCampoConta<IndirizzoIP>(
      {}, {[](IndirizzoIP& ip) { ip.Byte[0] = 1; }, [](IndirizzoIP& ip) { ip.Byte[15] = 0x10; },
           [](IndirizzoIP& ip) { ip.ScrittoIPv4 = true; }});
  ogniCampoConta<URL>({}, {[](URL& u) { u.schema = "x"; }, [](URL& u) { u.host = "x"; },
                           [](URL& u) { u.porta = 65535; }, [](URL& u) { u.percorso = "/"; }});
  ogniCampoConta<Scheda>(
      {}, {[](Scheda& s) { s.Nome = "x"; }, [](Scheda& s) { s.Indirizzi.emplace_back(); }});
  // An error with empty text must still differ from no error, and a wait of one nanosecond would
  // vanish if it were rounded.
  ogniCampoConta<EsitoGiro>(
      {},
      {[](EsitoGiro& e) { e.uso.Lavorando = true; }, [](EsitoGiro& e) { e.limiti.emplace(); },
       [](EsitoGiro& e) { e.attesa = std::chrono::nanoseconds(1); },
       [](EsitoGiro& e) { e.errore = Errore(""); }, [](EsitoGiro& e) { e.senzaRisposta = true; }});
  ogniCampoConta<OraScomposta>(
      {}, {[](OraScomposta& o) { o.anno = 2; }, [](OraScomposta& o) { o.mese = 2; },
           [](OraScomposta& o) { o.giorno = 2; }, [](OraScomposta& o) { o.ora = 2; },
           [](OraScomposta& o) { o.minuto = 2; }, [](OraScomposta& o) { o.secondo = 2; },
           [](OraScomposta& o) { o.scartoMinuti = 2; }});
}

// Chi ha già il suo documento si stampa con quello, senza l'a capo finale.
TEST(StampaDeiRecord, IDocumentiDelNucleo) {
  // The expected text comes from the document function and not from a literal, so the test follows
  // the format if it changes. The < covers a character that some JSON writers escape.
  Uso uso;
  uso.Sessione5h = {19, "x<y"};
  EXPECT_EQ(PrintToString(uso) + "\n", DocumentoUso(uso));
  Diagnostica diagnostica;
  diagnostica.IP = "192.168.1.2";
  EXPECT_EQ(PrintToString(diagnostica) + "\n", DocumentoDiagnostica(diagnostica));
  const Punto punto{60, {{"five_hour", 19}}};
  EXPECT_EQ(PrintToString(punto) + "\n", RigaStorico(punto));
  // A bare optional is printed by gtest itself and not by scrivi, hence (nullopt) here and null
  // inside a record.
  EXPECT_EQ(PrintToString(std::optional<Uso>{}), "(nullopt)");
}

#ifdef TICCHETTO_SORGENTI
// Un record nuovo del nucleo che si confronta ha la sua stampa, o i suoi confronti falliti
// tornerebbero ai byte.
TEST(StampaDeiRecord, OgniRecordConfrontabileDelNucleo) {
  const std::filesystem::path radice = TICCHETTO_SORGENTI;
  // A file that cannot be opened gives an empty text, not an error: for the header of the prints
  // this makes all the types found look missing.
  const auto leggi = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string stampe = leggi(radice / "aiutanti" / "stampa_prova.h");
  // Recognises only a defaulted member == spelled exactly like this, spaces included, and captures
  // the type name; one written otherwise is not counted.
  const std::regex confronto(R"(bool operator==\(const (\w+)&\) const = default;)");
  std::set<std::string> senza;
  std::size_t trovati = 0;
  // Does not descend into subfolders: only headers directly in nucleo count.
  for (const auto& voce : std::filesystem::directory_iterator(radice / "nucleo")) {
    if (voce.path().extension() != ".h") continue;
    const std::string testo = leggi(voce.path());
    // The iterators point into testo, which therefore has a name and lives through the loop; fine,
    // default-built, marks the end.
    for (std::sregex_iterator m(testo.begin(), testo.end(), confronto), fine; m != fine; ++m) {
      ++trovati;
      const std::string tipo = (*m)[1];
      // The "& " after the name keeps types with a common beginning apart: the declaration for
      // UsoExtra does not satisfy the search for Uso.
      if (stampe.find("void PrintTo(const " + tipo + "& ") == std::string::npos) senza.insert(tipo);
    }
  }
  // Without this minimum, a wrong folder or a pattern that no longer matches would leave senza
  // empty and the test would pass without having checked anything.
  EXPECT_GE(trovati, 15u);
  EXPECT_TRUE(senza.empty()) << "senza stampa: " << PrintToString(senza);
}
#endif

}  // namespace
}  // namespace nucleo
