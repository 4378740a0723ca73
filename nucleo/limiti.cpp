/*
 * Turns a decoded usage response into the ordered list of limits, then into the JSON document and
 * the history point. LimitiDa does the choosing: it puts the two main windows first, adds the
 * other weekly windows, and then only those list entries that no window already covers.
 * DocumentoLimiti and PuntoDi just read the resulting Limiti, so order, keys and rounding are
 * settled once, in LimitiDa. The functions keep no shared state.
 */
#include "nucleo/limiti.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "nucleo/motore.h"
#include "nucleo/testo.h"

namespace nucleo {
namespace {

constexpr std::string_view prefissoSettimana = "seven_day_";
constexpr std::string_view prefissoModello = "weekly_scoped:";
constexpr std::string_view soloUnModello = "Settimana, solo ";
constexpr std::string_view settimanaDi = "Settimana, ";
// In lower case and compared exactly, so the name passed to diUnModello must already be in lower
// case to match.
constexpr std::string_view modelli[] = {"opus", "sonnet", "haiku"};

// Builds one limit from raw values. An empty reset text leaves SiAzzera unset, which the document
// writes as null, and AlLimite is left unset too.
Limite limite(std::string chiave, std::string etichetta, double utilizzo,
              const std::string& azzeramento, std::optional<std::string> gravita) {
  Limite l;
  l.Chiave = std::move(chiave);
  l.Etichetta = std::move(etichetta);
  l.Percento = PercentoIntero(utilizzo);
  if (!azzeramento.empty()) l.SiAzzera = azzeramento;
  l.Gravita = std::move(gravita);
  return l;
}

// "routines_beta" → "Routines beta": gli spazi al posto dei trattini bassi, l'iniziale maiuscola.
std::string leggibile(std::string_view nome) {
  std::string s(nome);
  std::replace(s.begin(), s.end(), '_', ' ');
  // Only an ASCII letter is raised, so the first byte of a UTF-8 sequence is left alone. The empty
  // check must come first, because front() needs at least one character.
  if (!s.empty() && s.front() >= 'a' && s.front() <= 'z') s.front() -= 'a' - 'A';
  return s;
}

// "sonnet" e "sonnet_4" sono d'un modello; "cowork" e "sonnets" no.
bool diUnModello(std::string_view nome) {
  return std::any_of(std::begin(modelli), std::end(modelli), [&](std::string_view m) {
    // The index is in range: a name that starts with m but is not equal to it has at least one
    // more character.
    return nome == m || (nome.starts_with(m) && nome[m.size()] == '_');
  });
}

// "seven_day_sonnet" → "Settimana, solo Sonnet", "seven_day_cowork" → "Settimana, Cowork".
std::string etichettaSettimana(std::string_view chiave) {
  // The key must begin with the ten characters of the prefix; a shorter key would make substr
  // throw.
  const std::string_view nome = chiave.substr(prefissoSettimana.size());
  // Needs its own case, since the general rule would give "Settimana, Oauth apps".
  if (nome == "oauth_apps") return "Settimana, app OAuth";
  return std::string(diUnModello(nome) ? soloUnModello : settimanaDi) + leggibile(nome);
}

// La finestra settimanale che una voce di `limits` nomina.
std::string copertaDa(const LimiteDelModello& m) {
  // Only letter case is evened out: "Opus" gives "seven_day_opus", while "Opus 5" gives
  // "seven_day_opus 5" with its space, which does not match "seven_day_opus".
  return std::string(prefissoSettimana) + Minuscolo(m.Nome);
}

// Unset gives null, while a set but empty text gives an empty JSON string.
void scriviFacoltativo(std::string& uscita, const std::optional<std::string>& testo) {
  if (testo) {
    ScriviStringaJSON(uscita, *testo);
  } else {
    uscita += "null";
  }
}

}  // namespace

Limiti LimitiDa(const Risposta& r) {
  Limiti l;
  l.Elenco.push_back(limite("five_hour", "Sessione (5 ore)", r.FiveHour.Utilization,
                            r.FiveHour.ResetsAt, r.GravitaSessione));
  l.Elenco.push_back(limite("seven_day", "Settimana", r.SevenDay.Utilization, r.SevenDay.ResetsAt,
                            r.GravitaSettimana));
  for (const FinestraNominata& f : r.AltreSettimane) {
    // Una finestra piatta e la voce che la copre sono lo stesso limite: la gravità sta nella voce.
    const auto voce =
        std::find_if(r.PerModello.begin(), r.PerModello.end(),
                     [&](const LimiteDelModello& m) { return copertaDa(m) == f.Chiave; });
    // Percent and reset time come from the flat window; the matching entry lends only its
    // severity, and the first match counts.
    l.Elenco.push_back(limite(f.Chiave, etichettaSettimana(f.Chiave), f.Valori.Utilization,
                              f.Valori.ResetsAt,
                              voce != r.PerModello.end() ? voce->Gravita : std::nullopt));
  }
  for (const LimiteDelModello& m : r.PerModello) {
    const std::string coperta = copertaDa(m);
    const bool giaElencato =
        std::any_of(r.AltreSettimane.begin(), r.AltreSettimane.end(),
                    [&](const FinestraNominata& f) { return f.Chiave == coperta; });
    // The name keeps its letter case in the key, so "Fable" and "fable" would count as two limits
    // here.
    const std::string chiave = std::string(prefissoModello) + m.Nome;
    // Due voci dello stesso nome darebbero due limiti con la stessa chiave: vale la prima.
    const bool ripetuto = std::any_of(l.Elenco.begin(), l.Elenco.end(),
                                      [&](const Limite& x) { return x.Chiave == chiave; });
    if (giaElencato || ripetuto) continue;
    // A surface name is an identifier and is made readable, "claude_design" becoming "Claude
    // design"; a model name is shown as it came.
    std::string etichetta = m.Superficie ? std::string(settimanaDi) + leggibile(m.Nome)
                                         : std::string(soloUnModello) + m.Nome;
    l.Elenco.push_back(limite(chiave, std::move(etichetta), m.Percent, m.ResetsAt, m.Gravita));
  }
  if (r.Extra) {
    // Extra is set even when its three values are missing, so the document shows an object of
    // nulls, not a plain null.
    ExtraUso e;
    if (r.Extra->Utilization) e.Percento = PercentoIntero(*r.Extra->Utilization);
    if (!r.Extra->UsedCredits.empty()) e.Usato = r.Extra->UsedCredits;
    if (!r.Extra->MonthlyLimit.empty()) e.Tetto = r.Extra->MonthlyLimit;
    l.Extra = std::move(e);
  }
  return l;
}

std::string DocumentoLimiti(const Limiti& limiti, const Uso& uso) {
  std::string d;
  // A size estimate to avoid regrowth, 448 bytes for two limits; longer text still fits because
  // the string grows.
  d.reserve(128 + 160 * limiti.Elenco.size());
  d += "{\"limiti\":[";
  bool primo = true;
  for (const Limite& l : limiti.Elenco) {
    if (!primo) d += ',';
    primo = false;
    d += "{\"chiave\":";
    ScriviStringaJSON(d, l.Chiave);
    d += ",\"etichetta\":";
    ScriviStringaJSON(d, l.Etichetta);
    d += ",\"percento\":";
    d += std::to_string(l.Percento);
    d += ",\"si_azzera\":";
    scriviFacoltativo(d, l.SiAzzera);
    d += ",\"al_limite\":";
    scriviFacoltativo(d, l.AlLimite);
    d += ",\"gravita\":";
    scriviFacoltativo(d, l.Gravita);
    d += '}';
  }
  d += "],\"extra\":";
  if (limiti.Extra) {
    d += "{\"percento\":";
    d += limiti.Extra->Percento ? std::to_string(*limiti.Extra->Percento) : "null";
    // Gli importi sono numeri JSON già controllati dal lettore: si riscrivono tali e quali.
    d += ",\"usato\":";
    d += limiti.Extra->Usato.value_or("null");
    d += ",\"tetto\":";
    d += limiti.Extra->Tetto.value_or("null");
    d += '}';
  } else {
    d += "null";
  }
  d += ",\"aggiornato\":";
  scriviFacoltativo(d, uso.Aggiornato);
  d += ",\"stato\":";
  ScriviStringaJSON(d, uso.Stato);
  d += "}\n";
  return d;
}

Punto PuntoDi(const Limiti& limiti) {
  Punto p;
  // Without a completed round the time falls back to 0.
  p.Ora = limiti.Ora.value_or(0);
  p.Percento.reserve(limiti.Elenco.size());
  for (const Limite& l : limiti.Elenco)
    p.Percento.emplace_back(l.Chiave, l.Percento);
  return p;
}

}  // namespace nucleo
