#include "nucleo/motore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nucleo {
namespace {

using std::chrono::seconds;

constexpr seconds attesaNormale{60};
constexpr seconds attesaMassima{900};
constexpr int raddoppiMassimi = 10;
constexpr std::int64_t margineRiprova = 30;    // secondi aggiunti al Retry-After
constexpr std::int64_t riprovaMassima = 3600;  // mai più di un'ora
constexpr seconds riprovaSenzaIndizio{300};

}  // namespace

std::int64_t PercentoIntero(double utilizzo) {
  // Metà lontano da zero senza std::round: quello di MinGW somma 0.5 e porta
  // 0.49999999999999994 a 1. La parte frazionaria x - trunc(x) è sempre esatta.
  double r = std::trunc(utilizzo);
  if (std::fabs(utilizzo - r) >= 0.5) r += std::copysign(1.0, utilizzo);
  // Il confronto viene prima della conversione, che fuori intervallo sarebbe indefinita;
  // NaN non passa nessuno dei due confronti.
  if (r >= -9.223372036854775808e18 && r < 9.223372036854775808e18) {
    return static_cast<std::int64_t>(r);
  }
  return std::numeric_limits<std::int64_t>::min();
}

namespace {

// Una finestra non cominciata non ha un'ora d'azzeramento: null nel documento.
Sessione sessione(const Finestra& f) {
  Sessione s{PercentoIntero(f.Utilization), std::nullopt};
  if (!f.ResetsAt.empty()) s.SiAzzera = f.ResetsAt;
  return s;
}

std::string_view statoDa(std::int64_t status) {
  if (status == 401) return StatoChiaveScaduta;
  if (status == 429) return StatoTroppeRichieste;
  return StatoErrore;
}

}  // namespace

Uso Costruisci(const Risposta& risposta, bool lavorando, const std::string& adesso) {
  Uso u;
  u.Sessione5h = sessione(risposta.FiveHour);
  u.Settimana = sessione(risposta.SevenDay);
  u.Lavorando = lavorando;
  u.Aggiornato = adesso;
  u.Stato = StatoOk;
  return u;
}

EsitoGiro Motore::Giro(const std::optional<Uso>& precedente) {
  // L'attività si legge per prima, così è fresca anche quando il giro fallisce.
  const bool lavorando = Lavorando();

  const Esito<std::string> chiave = Chiave();
  if (const Errore* e = ErroreDi(chiave)) return male(precedente, lavorando, StatoErrore, 0, *e);

  const std::string versione = Versione();
  const EsitoChiedi esito = Chiedi(std::get<std::string>(chiave), versione);
  if (const Errore* e = ErroreDi(esito.risposta)) {
    return male(precedente, lavorando, statoDa(esito.codice), esito.suggerimento, *e);
  }

  erroriDiFila_ = 0;
  const Risposta& risposta = std::get<Risposta>(esito.risposta);
  return EsitoGiro{Costruisci(risposta, lavorando, Adesso()), LimitiDa(risposta), attesaNormale,
                   std::nullopt};
}

EsitoGiro Motore::Interrotto(const std::optional<Uso>& precedente, const Errore& errore) {
  // L'attività non si rilegge: il collaboratore può essere proprio quello che si è rotto.
  return male(precedente, precedente && precedente->Lavorando, StatoErrore, 0, errore);
}

EsitoGiro Motore::male(const std::optional<Uso>& precedente, bool lavorando, std::string_view stato,
                       std::int64_t suggerimento, const Errore& errore) {
  ++erroriDiFila_;

  // Tutto resta come nel record precedente, tranne attività e parola di stato.
  EsitoGiro e{precedente.value_or(Uso{}), std::nullopt, {}, errore};
  e.uso.Lavorando = lavorando;
  e.uso.Stato = stato;

  if (stato == StatoTroppeRichieste) {
    // Si confronta prima di sommare: un suggerimento enorme non deve traboccare.
    if (suggerimento <= 0) {
      e.attesa = riprovaSenzaIndizio;
    } else if (suggerimento >= riprovaMassima - margineRiprova) {
      e.attesa = seconds{riprovaMassima};
    } else {
      e.attesa = seconds{suggerimento + margineRiprova};
    }
    return e;
  }

  const auto raddoppi =
      static_cast<int>(std::min<std::int64_t>(erroriDiFila_ - 1, raddoppiMassimi));
  e.attesa = std::min<std::chrono::nanoseconds>(attesaNormale * (std::int64_t{1} << raddoppi),
                                                attesaMassima);
  return e;
}

}  // namespace nucleo
