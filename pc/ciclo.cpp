#include "ciclo.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "lettore/endpoint.h"

namespace pc {

namespace {

// Accoda `valore` in decimale, con zeri davanti fino a `larghezza` cifre.
void cifre(std::string& uscita, int valore, std::size_t larghezza) {
  std::string s = std::to_string(valore);
  if (s.size() < larghezza) uscita.append(larghezza - s.size(), '0');
  uscita += s;
}

}  // namespace

// --- Ora scomposta e testi ---

OraScomposta ScomponiConScarto(std::chrono::system_clock::time_point t, int scartoMinuti) {
  using namespace std::chrono;
  const sys_seconds locale = floor<seconds>(t) + minutes(scartoMinuti);
  const sys_days giorno = floor<days>(locale);
  const year_month_day data{giorno};
  const hh_mm_ss<seconds> ora{locale - giorno};
  OraScomposta o;
  o.anno = static_cast<int>(data.year());
  o.mese = static_cast<int>(static_cast<unsigned>(data.month()));
  o.giorno = static_cast<int>(static_cast<unsigned>(data.day()));
  o.ora = static_cast<int>(ora.hours().count());
  o.minuto = static_cast<int>(ora.minutes().count());
  o.secondo = static_cast<int>(ora.seconds().count());
  o.scartoMinuti = scartoMinuti;
  return o;
}

std::string TestoAdesso(const OraScomposta& o) {
  std::string t;
  t.reserve(25);
  cifre(t, o.anno, 4);
  t += '-';
  cifre(t, o.mese, 2);
  t += '-';
  cifre(t, o.giorno, 2);
  t += 'T';
  cifre(t, o.ora, 2);
  t += ':';
  cifre(t, o.minuto, 2);
  t += ':';
  cifre(t, o.secondo, 2);
  // Il segno viene dallo scarto intero: -00:30 resta negativo.
  t += o.scartoMinuti < 0 ? '-' : '+';
  const int scarto = std::abs(o.scartoMinuti);
  cifre(t, scarto / 60, 2);
  t += ':';
  cifre(t, scarto % 60, 2);
  return t;
}

std::string TestoOraMinuti(const OraScomposta& o) {
  std::string t;
  cifre(t, o.ora, 2);
  t += ':';
  cifre(t, o.minuto, 2);
  return t;
}

// --- Fotografia condivisa ---

Fotografia::Fotografia() : usoAttuale(lettore::UsoIniziale()) {}

lettore::Uso Fotografia::LeggiUso() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return usoAttuale;
}

lettore::Diagnostica Fotografia::LeggiDiagnostica() const {
  const std::lock_guard<std::mutex> presa(muStato);
  return diagAttuale;
}

void Fotografia::ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  lettore::Diagnostica nuova;
  nuova.CredenzialiTrovate = stato.credenzialiTrovate;
  nuova.IP = stato.ip;
  nuova.URLGadget = stato.urlGadget;
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(diagAttuale, nuova);
  }
  // Il record sostituito si distrugge qui, fuori dal mutex.
}

void Fotografia::Pubblica(lettore::Uso uso, lettore::Diagnostica diagnostica) {
  {
    const std::lock_guard<std::mutex> presa(muStato);
    std::swap(usoAttuale, uso);
    std::swap(diagAttuale, diagnostica);
  }
  // I record sostituiti si distruggono qui, fuori dal mutex.
}

Fotografia& FotografiaDelProcesso() {
  static Fotografia fotografia;
  return fotografia;
}

lettore::Uso leggiUso() {
  return FotografiaDelProcesso().LeggiUso();
}

lettore::Diagnostica leggiDiagnostica() {
  return FotografiaDelProcesso().LeggiDiagnostica();
}

void ImpostaDiagnosticaIniziale(const StatoIstantaneo& stato) {
  FotografiaDelProcesso().ImpostaDiagnosticaIniziale(stato);
}

// --- Il giro ---

Orologio OrologioDiSistema() {
  return Orologio{[] { return std::chrono::system_clock::now(); }, OraLocaleDi};
}

lettore::Motore MotoreDelCiclo(std::string percorsoCredenziali, lettore::ClientHTTP& client,
                               std::string url, std::string versione,
                               std::function<bool()> lavorando, Orologio orologio) {
  lettore::Motore motore;
  motore.Chiave = [percorso = std::move(percorsoCredenziali)] {
    return lettore::LeggiChiave(percorso);
  };
  motore.Versione = [versione = std::move(versione)] { return versione; };
  motore.Chiedi = [&client, url = std::move(url)](const std::string& chiave,
                                                  const std::string& versioneClaude) {
    return lettore::ChiediUso(client, url, chiave, versioneClaude);
  };
  motore.Lavorando = std::move(lavorando);
  motore.Adesso = [orologio = std::move(orologio)] {
    return TestoAdesso(orologio.OraLocale(orologio.Adesso()));
  };
  return motore;
}

std::chrono::nanoseconds GiroDelCiclo(lettore::Motore& motore, Fotografia& fotografia,
                                      const std::function<StatoIstantaneo()>& statoIstantaneo,
                                      const std::string& versione, const Orologio& orologio) {
  const std::optional<lettore::Uso> precedente = fotografia.LeggiUso();
  lettore::EsitoGiro esito = motore.Giro(precedente);
  StatoIstantaneo stato = statoIstantaneo();

  // L'ora del prossimo giro si calcola prima del mutex: la conversione nel fuso locale può
  // prendere lock della libreria di sistema, e sotto `muStato` non se ne prende nessuno.
  const auto prossimo =
      orologio.Adesso() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(esito.attesa);
  lettore::Diagnostica diagnostica;
  diagnostica.CredenzialiTrovate = stato.credenzialiTrovate;
  diagnostica.IP = std::move(stato.ip);
  diagnostica.URLGadget = std::move(stato.urlGadget);
  diagnostica.Versione = versione;
  diagnostica.ProssimoTentativo = TestoOraMinuti(orologio.OraLocale(prossimo));

  fotografia.Pubblica(std::move(esito.uso), std::move(diagnostica));
  return esito.attesa;
}

}  // namespace pc
