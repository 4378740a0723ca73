#include "nucleo/ritmo.h"

#include <algorithm>
#include <cmath>

#include "nucleo/ascii.h"

namespace nucleo {
namespace {

// `quante` cifre ASCII da `testo[da]`, o -1.
int cifre(std::string_view testo, std::size_t da, std::size_t quante) {
  if (testo.size() < da + quante) return -1;
  int n = 0;
  for (std::size_t i = da; i < da + quante; ++i) {
    if (!CifraASCII(testo[i])) return -1;
    n = n * 10 + (testo[i] - '0');
  }
  return n;
}

bool bisestile(int anno) {
  return (anno % 4 == 0 && anno % 100 != 0) || anno % 400 == 0;
}

int giorniDelMese(int anno, int mese) {
  static constexpr int giorni[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mese == 2 && bisestile(anno) ? 29 : giorni[mese - 1];
}

// I giorni dal 1970-01-01 del calendario gregoriano (l'algoritmo di Howard Hinnant).
std::int64_t giorniDaEpoca(int anno, int mese, int giorno) {
  const std::int64_t a = anno - (mese <= 2 ? 1 : 0);
  const std::int64_t era = (a >= 0 ? a : a - 399) / 400;
  const std::int64_t annoEra = a - era * 400;
  const std::int64_t giornoAnno = (153 * (mese + (mese > 2 ? -3 : 9)) + 2) / 5 + giorno - 1;
  const std::int64_t giornoEra = annoEra * 365 + annoEra / 4 - annoEra / 100 + giornoAnno;
  return era * 146097 + giornoEra - 719468;
}

}  // namespace

std::optional<std::int64_t> SecondiUnixDi(std::string_view t) {
  const int anno = cifre(t, 0, 4);
  const int mese = cifre(t, 5, 2);
  const int giorno = cifre(t, 8, 2);
  const int ora = cifre(t, 11, 2);
  const int minuto = cifre(t, 14, 2);
  const int secondo = cifre(t, 17, 2);
  if (anno < 0 || mese < 0 || giorno < 0 || ora < 0 || minuto < 0 || secondo < 0) {
    return std::nullopt;
  }
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  if (mese < 1 || mese > 12 || giorno < 1 || giorno > giorniDelMese(anno, mese) || ora > 23 ||
      minuto > 59 || secondo > 60) {
    return std::nullopt;
  }
  std::size_t p = 19;
  if (p < t.size() && t[p] == '.') {
    ++p;
    const std::size_t inizio = p;
    while (p < t.size() && CifraASCII(t[p]))
      ++p;
    if (p == inizio) return std::nullopt;
  }
  std::int64_t scarto = 0;
  if (p < t.size() && (t[p] == 'Z' || t[p] == 'z')) {
    ++p;
  } else if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
    const int scartoOre = cifre(t, p + 1, 2);
    const int scartoMinuti = cifre(t, p + 4, 2);
    if (scartoOre < 0 || scartoMinuti < 0 || t[p + 3] != ':' || scartoOre > 23 ||
        scartoMinuti > 59) {
      return std::nullopt;
    }
    scarto = (scartoOre * 60 + scartoMinuti) * 60;
    if (t[p] == '-') scarto = -scarto;
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != t.size()) return std::nullopt;
  return giorniDaEpoca(anno, mese, giorno) * 86400 + ora * 3600 + minuto * 60 + secondo - scarto;
}

std::optional<std::int64_t> OraAlLimite(const Storia& storia, std::string_view chiave,
                                        std::int64_t azzeramento, std::int64_t durata) {
  const std::int64_t inizio = azzeramento - durata;
  const Punto* primo = nullptr;
  const Punto* ultimo = nullptr;
  std::int64_t percentoPrimo = 0;
  std::int64_t percentoUltimo = 0;
  for (const Punto& p : storia) {
    if (p.Ora < inizio || p.Ora > azzeramento) continue;
    const auto trovato = std::find_if(
        p.Percento.begin(), p.Percento.end(),
        [&](const std::pair<std::string, std::int64_t>& x) { return x.first == chiave; });
    if (trovato == p.Percento.end()) continue;
    if (primo == nullptr || p.Ora < primo->Ora) {
      primo = &p;
      percentoPrimo = trovato->second;
    }
    if (ultimo == nullptr || p.Ora >= ultimo->Ora) {
      ultimo = &p;
      percentoUltimo = trovato->second;
    }
  }
  if (primo == nullptr || ultimo == primo || ultimo->Ora <= primo->Ora) return std::nullopt;
  const double crescita = static_cast<double>(percentoUltimo) - static_cast<double>(percentoPrimo);
  if (!(crescita > 0)) return std::nullopt;
  const double secondiPerPunto = static_cast<double>(ultimo->Ora - primo->Ora) / crescita;
  const double quando = static_cast<double>(ultimo->Ora) +
                        std::ceil((100.0 - static_cast<double>(percentoUltimo)) * secondiPerPunto);
  // Il confronto in double viene prima della conversione: nessun trabocco.
  if (!(quando < static_cast<double>(azzeramento))) return std::nullopt;
  return static_cast<std::int64_t>(quando);
}

void AggiungiRitmo(Limiti& limiti, const Storia& storia,
                   const std::function<std::string(std::int64_t)>& testoOra) {
  for (Limite& l : limiti.Elenco) {
    l.AlLimite.reset();
    if (!l.SiAzzera) continue;
    const std::optional<std::int64_t> azzeramento = SecondiUnixDi(*l.SiAzzera);
    if (!azzeramento) continue;
    const std::int64_t durata = l.Chiave == "five_hour" ? SecondiCinqueOre : SecondiSetteGiorni;
    const std::optional<std::int64_t> quando = OraAlLimite(storia, l.Chiave, *azzeramento, durata);
    if (quando) l.AlLimite = testoOra(*quando);
  }
}

void AccorciaStoria(Storia& storia, std::int64_t adesso) {
  // Adesso dentro le ore possibili: i confini non escono dall'intero.
  adesso = std::clamp(adesso, OraMinimaStorico, OraMassimaStorico);
  const std::int64_t limite = adesso - SecondiDellaStoria;
  const std::int64_t futuro = adesso + StoricoFuturo;
  storia.erase(std::remove_if(storia.begin(), storia.end(),
                              [&](const Punto& p) { return p.Ora < limite || p.Ora > futuro; }),
               storia.end());
}

}  // namespace nucleo
