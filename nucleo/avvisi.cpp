/*
 * Turns one polling round into the notices to show the user. For each limit of a successful round,
 * the earlier rounds are searched for the highest percentage of the same window, and a notice
 * comes out only when the new value crosses a threshold that the old one was under. The notice
 * body reuses the day and time wording built here. The expired key is handled apart, through a
 * flag that the caller keeps between rounds.
 */
#include "nucleo/avvisi.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "nucleo/documenti.h"
#include "nucleo/ritmo.h"

namespace nucleo {
namespace {

// Starts from Sunday because c_encoding() numbers Sunday 0 and Saturday 6.
constexpr std::array<std::string_view, 7> giorni = {"domenica", "lunedì",  "martedì", "mercoledì",
                                                    "giovedì",  "venerdì", "sabato"};
constexpr std::array<std::string_view, 12> mesi = {"gennaio",   "febbraio", "marzo",    "aprile",
                                                   "maggio",    "giugno",   "luglio",   "agosto",
                                                   "settembre", "ottobre",  "novembre", "dicembre"};

// Drops the time of day, so two instants compare equal when they fall on the same local date.
// Nothing is validated here: GiornoDetto tests ok() before naming a day.
std::chrono::year_month_day dataDi(const OraScomposta& o) {
  return std::chrono::year_month_day{std::chrono::year{o.anno},
                                     std::chrono::month{static_cast<unsigned>(o.mese)},
                                     std::chrono::day{static_cast<unsigned>(o.giorno)}};
}

// No value means the point doesn't name the limit, which is different from a recorded zero.
std::optional<std::int64_t> percentoIn(const Punto& punto, std::string_view chiave) {
  for (const auto& [k, percento] : punto.Percento) {
    if (k == chiave) return percento;
  }
  return std::nullopt;
}

// Il percento più alto del limite nei giri di prima della finestra che comincia a `inizio`
// (ignoto: il solo ultimo giro che lo nomina); zero se lo nominano solo giri di finestre finite,
// niente se non lo nomina nessuno. I punti vanno dal più recente indietro, e ci si ferma al
// primo fuori dalla finestra.
std::optional<std::int64_t> percentoDiPrima(std::span<const Punto> prima, std::string_view chiave,
                                            std::optional<std::int64_t> inizio) {
  std::optional<std::int64_t> trovato;
  for (auto p = prima.rbegin(); p != prima.rend(); ++p) {
    const bool nellaFinestra = !inizio || p->Ora >= *inizio;
    // Older points can't change the result once the window has given a value.
    if (!nellaFinestra && trovato) break;
    const std::optional<std::int64_t> percento = percentoIn(*p, chiave);
    // A round that lacks the limit is skipped, so a gap of one round doesn't make it look new.
    if (!percento) continue;
    // Reached only when the window has no value yet: the limit was known before the reset, so it
    // restarts from zero.
    if (!nellaFinestra) return 0;
    // Keeps the maximum, not the latest: after 80 and then 79, a return to 80 finds 80 and raises
    // nothing.
    trovato = std::max(trovato.value_or(*percento), *percento);
    if (!inizio) break;
  }
  return trovato;
}

// "alle 16:40" oggi, "domani alle 09:00" un altro giorno: come la frase del ritmo della pagina.
std::string quandoDetto(const OraScomposta& quando, const OraScomposta& adesso) {
  std::string testo;
  if (dataDi(quando) != dataDi(adesso)) testo = GiornoDetto(quando, adesso) + " ";
  return testo + "alle " + TestoOraMinuti(quando);
}

// "Si azzera oggi alle 18:00." e la frase del ritmo, come le note della scheda del limite; vuoto
// se l'azzeramento non si legge.
std::string corpoDelLimite(const Limite& limite, const OraScomposta& adesso,
                           const OraLocaleDi& oraLocale) {
  const std::optional<std::int64_t> azzeramento =
      limite.SiAzzera ? SecondiUnixDi(*limite.SiAzzera) : std::nullopt;
  // Without a readable reset the pace sentence is dropped too, but the notice still goes out with
  // its title.
  if (!azzeramento) return {};
  const OraScomposta azzera = oraLocale(*azzeramento);
  std::string corpo =
      "Si azzera " + GiornoDetto(azzera, adesso) + " alle " + TestoOraMinuti(azzera) + ".";
  const std::optional<std::int64_t> alLimite =
      limite.AlLimite ? SecondiUnixDi(*limite.AlLimite) : std::nullopt;
  // Tested before the forecast, since at 100 an arrival time has no more use.
  if (limite.Percento >= 100) {
    corpo += " Sei al limite: si riparte con l'azzeramento.";
  } else if (alLimite) {
    corpo += " A questo ritmo arrivi al limite " + quandoDetto(oraLocale(*alLimite), adesso) + ".";
  }
  return corpo;
}

}  // namespace

std::string GiornoDetto(const OraScomposta& quando, const OraScomposta& adesso) {
  const std::chrono::year_month_day giorno = dataDi(quando);
  const std::chrono::sys_days oggi{dataDi(adesso)};
  if (giorno == dataDi(adesso)) return "oggi";
  // Adding a day on sys_days crosses months and years: 31 December gives 1 January.
  if (std::chrono::sys_days{giorno} == oggi + std::chrono::days{1}) return "domani";
  // An impossible date must stop here, before its month is used as an index.
  if (!giorno.ok()) return {};
  const std::chrono::weekday settimana{std::chrono::sys_days{giorno}};
  return std::string(giorni[settimana.c_encoding()]) + " " + std::to_string(quando.giorno) + " " +
         std::string(mesi[static_cast<std::size_t>(quando.mese - 1)]);
}

std::vector<Avviso> AvvisiDelGiro(const GiroDegliAvvisi& giro, bool& chiaveDetta) {
  std::vector<Avviso> avvisi;
  if (giro.limiti != nullptr) {
    // Any successful round rearms the key notice, even if it raises no limit notice.
    chiaveDetta = false;
    const OraScomposta adesso = giro.oraLocale(giro.adesso);
    for (const Limite& l : giro.limiti->Elenco) {
      const std::optional<std::int64_t> azzeramento =
          l.SiAzzera ? SecondiUnixDi(*l.SiAzzera) : std::nullopt;
      // Every key other than five_hour is measured on seven days, model-specific limits included.
      const std::int64_t durata = l.Chiave == "five_hour" ? SecondiCinqueOre : SecondiSetteGiorni;
      const std::optional<std::int64_t> inizio =
          azzeramento ? std::optional<std::int64_t>(*azzeramento - durata) : std::nullopt;
      const std::optional<std::int64_t> prima = percentoDiPrima(giro.prima, l.Chiave, inizio);
      // No earlier round names the limit, so there is no crossing to report, even at 85.
      if (!prima) continue;
      // The higher threshold goes first, so a jump from 50 to 97 gives one notice and not two.
      if (*prima < SogliaAvvisoGrave && l.Percento >= SogliaAvvisoGrave) {
        avvisi.push_back(
            {l.Etichetta + ": al 95%", corpoDelLimite(l, adesso, giro.oraLocale), true});
      } else if (*prima < SogliaAvviso && l.Percento >= SogliaAvviso) {
        avvisi.push_back(
            {l.Etichetta + ": all'80%", corpoDelLimite(l, adesso, giro.oraLocale), false});
      }
    }
  }
  if (giro.stato == StatoChiaveScaduta && !chiaveDetta) {
    chiaveDetta = true;
    avvisi.push_back({std::string(TitoloAvvisoChiave), std::string(AiutoChiaveScaduta), true});
  }
  return avvisi;
}

}  // namespace nucleo
