#include "nucleo/limiti.h"

#include <algorithm>
#include <utility>

#include "nucleo/motore.h"
#include "nucleo/testo.h"

namespace nucleo {
namespace {

constexpr std::string_view prefissoSettimana = "seven_day_";
constexpr std::string_view prefissoModello = "weekly_scoped:";
constexpr std::string_view soloUnModello = "Settimana, solo ";

Limite limite(std::string chiave, std::string etichetta, double utilizzo,
              const std::string& azzeramento) {
  Limite l{std::move(chiave), std::move(etichetta), PercentoIntero(utilizzo), std::nullopt,
           std::nullopt};
  if (!azzeramento.empty()) l.SiAzzera = azzeramento;
  return l;
}

// "seven_day_sonnet" → "Settimana, solo Sonnet": la parte dopo il prefisso con l'iniziale
// maiuscola e gli spazi al posto dei trattini bassi.
std::string etichettaSettimana(std::string_view chiave) {
  std::string nome(chiave.substr(prefissoSettimana.size()));
  if (nome == "oauth_apps") return "Settimana, app OAuth";
  std::replace(nome.begin(), nome.end(), '_', ' ');
  if (!nome.empty() && nome.front() >= 'a' && nome.front() <= 'z') nome.front() -= 'a' - 'A';
  return std::string(soloUnModello) + nome;
}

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
  l.Elenco.push_back(
      limite("five_hour", "Sessione (5 ore)", r.FiveHour.Utilization, r.FiveHour.ResetsAt));
  l.Elenco.push_back(limite("seven_day", "Settimana", r.SevenDay.Utilization, r.SevenDay.ResetsAt));
  for (const FinestraNominata& f : r.AltreSettimane) {
    l.Elenco.push_back(
        limite(f.Chiave, etichettaSettimana(f.Chiave), f.Valori.Utilization, f.Valori.ResetsAt));
  }
  for (const LimiteDelModello& m : r.PerModello) {
    const std::string coperta = std::string(prefissoSettimana) + Minuscolo(m.Nome);
    const bool giaElencato =
        std::any_of(r.AltreSettimane.begin(), r.AltreSettimane.end(),
                    [&](const FinestraNominata& f) { return f.Chiave == coperta; });
    const std::string chiave = std::string(prefissoModello) + m.Nome;
    // Due voci dello stesso modello darebbero due limiti con la stessa chiave: vale la prima.
    const bool ripetuto = std::any_of(l.Elenco.begin(), l.Elenco.end(),
                                      [&](const Limite& x) { return x.Chiave == chiave; });
    if (giaElencato || ripetuto) continue;
    l.Elenco.push_back(limite(chiave, std::string(soloUnModello) + m.Nome, m.Percent, m.ResetsAt));
  }
  if (r.Extra) {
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
  p.Ora = limiti.Ora.value_or(0);
  p.Percento.reserve(limiti.Elenco.size());
  for (const Limite& l : limiti.Elenco)
    p.Percento.emplace_back(l.Chiave, l.Percento);
  return p;
}

}  // namespace nucleo
