#include "nucleo/storico.h"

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
  // In ordine d'ora, a ora uguale in quello d'arrivo. La storia arriva quasi sempre già in
  // ordine (al più l'ultimo punto fuori posto, se l'orologio è tornato indietro): l'inserimento
  // costa un passaggio, e nell'eseguibile molto meno di std::stable_sort.
  for (std::size_t i = 1; i < storia.size(); ++i) {
    for (std::size_t j = i; j > 0 && storia[j].Ora < storia[j - 1].Ora; --j)
      std::swap(storia[j], storia[j - 1]);
  }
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
