#include "nucleo/storico.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "nucleo/documenti.h"
#include "nucleo/json_lettore.h"

namespace nucleo {

namespace {

// Il quarto d'ora di un'ora Unix, anche prima del 1970.
std::int64_t quarto(std::int64_t ora) {
  const std::int64_t q = ora / PassoStoricoRado;
  return (ora % PassoStoricoRado < 0) ? q - 1 : q;
}

void scriviPercenti(std::string& uscita, const Punto& punto) {
  for (const auto& [chiave, percento] : punto.Percento) {
    uscita += ',';
    ScriviStringaJSON(uscita, chiave);
    uscita += ':';
    uscita += std::to_string(percento);
  }
}

}  // namespace

Storia Compatta(Storia storia, std::int64_t adesso) {
  // Con adesso e ogni ora dentro le ore possibili, nessuna differenza esce dall'intero.
  adesso = std::clamp(adesso, OraMinimaStorico, OraMassimaStorico);
  const std::int64_t futuro = adesso + StoricoFuturo;
  std::erase_if(storia, [futuro](const Punto& p) {
    return p.Ora < OraMinimaStorico || p.Ora > OraMassimaStorico || p.Ora > futuro;
  });
  // In ordine d'ora, a ora uguale in quello d'arrivo. Quasi sempre è già così, e basta
  // guardarlo; un file scritto a rovescio costa comunque n log n, non n².
  const auto primaDi = [](const Punto& a, const Punto& b) { return a.Ora < b.Ora; };
  if (!std::is_sorted(storia.begin(), storia.end(), primaDi))
    std::stable_sort(storia.begin(), storia.end(), primaDi);
  // Prima si dirada tutto ciò che ha più di 6 ore, poi si toglie ciò che ha più di 8 giorni:
  // nell'ordine inverso un quarto d'ora a cavallo degli 8 giorni terrebbe un punto diverso a
  // seconda di quando si è compattato prima.
  Storia tenuti;
  tenuti.reserve(storia.size());
  bool primo = true;
  std::int64_t ultimoQuarto = 0;
  for (Punto& punto : storia) {
    const std::int64_t eta = adesso - punto.Ora;
    if (eta > StoricoFitto) {
      const std::int64_t q = quarto(punto.Ora);
      if (!primo && q == ultimoQuarto) continue;
      primo = false;
      ultimoQuarto = q;
      if (eta > StoricoMassimo) continue;
    }
    tenuti.push_back(std::move(punto));
  }
  return tenuti;
}

std::chrono::system_clock::time_point IstanteDi(std::int64_t secondi) {
  using Orologio = std::chrono::system_clock;
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Gli estremi dell'orologio in secondi interi, presi per difetto: convertiti non escono.
  constexpr std::int64_t minimo = duration_cast<seconds>(Orologio::duration::min()).count() + 1;
  constexpr std::int64_t massimo = duration_cast<seconds>(Orologio::duration::max()).count() - 1;
  const seconds s(std::clamp(secondi, minimo, massimo));
  return Orologio::time_point(duration_cast<Orologio::duration>(s));
}

std::string RigaStorico(const Punto& punto) {
  std::string riga = "{\"ora\":";
  riga += std::to_string(punto.Ora);
  riga += ",\"percento\":{";
  std::string percenti;
  scriviPercenti(percenti, punto);
  if (!percenti.empty()) riga.append(percenti, 1);  // senza la prima virgola
  riga += "}}\n";
  return riga;
}

StoriaLetta LeggiStoria(std::string_view testo) {
  StoriaLetta letta;
  letta.aCapoInFondo = testo.empty() || testo.back() == '\n';
  while (!testo.empty()) {
    const std::size_t fine = testo.find('\n');
    const std::string_view riga = testo.substr(0, fine);
    testo.remove_prefix(fine == std::string_view::npos ? testo.size() : fine + 1);
    if (riga.empty()) continue;
    Esito<Punto> punto = DecodificaRigaStorico(riga);
    if (ErroreDi(punto)) {
      ++letta.scartate;
    } else {
      letta.punti.push_back(std::move(std::get<Punto>(punto)));
    }
  }
  return letta;
}

std::string DocumentoStorico(const Storia& storia,
                             const std::function<std::string(std::int64_t ora)>& testoOra) {
  std::string d = "{\"punti\":[";
  bool primo = true;
  for (const Punto& punto : storia) {
    if (!primo) d += ',';
    primo = false;
    d += "{\"ora\":";
    ScriviStringaJSON(d, testoOra(punto.Ora));
    scriviPercenti(d, punto);
    d += '}';
  }
  d += "]}\n";
  return d;
}

}  // namespace nucleo
