#include "nucleo/suggerimento.h"

#include <optional>
#include <string>
#include <string_view>

#include "nucleo/pagine.h"

namespace nucleo {

namespace {

constexpr std::string_view testa = "Ticchetto \u2014 ";
constexpr std::string_view puntini = "\u2026";

// Il titolo della pagina per uno stato che non è "ok", senza il pittogramma che lo apre.
std::string_view titoloSenzaPittogramma(std::string_view titolo) {
  const auto spazio = titolo.find(' ');
  return spazio == std::string_view::npos ? titolo : titolo.substr(spazio + 1);
}

std::string_view titoloDi(const Uso& uso, bool credenzialiTrovate) {
  if (!credenzialiTrovate) return TitoloSenzaCredenziali;
  if (uso.Stato == StatoAvvio) return TitoloAvvio;
  if (uso.Stato == StatoChiaveScaduta) return TitoloChiaveScaduta;
  if (uso.Stato == StatoTroppeRichieste) return TitoloTroppeRichieste;
  if (uso.Stato == StatoErrore) return TitoloErrore;
  // Come nella pagina, ogni altra parola vale "ok".
  return {};
}

// Come la pagina scrive un numero: "–" dove manca.
std::string numero(const std::optional<std::int64_t>& percento) {
  return percento ? std::to_string(*percento) + "%" : std::string("\u2013");
}

// La lunghezza della sequenza UTF-8 valida che comincia in `i`, 0 se non lo è: le stesse
// regole di chi converte in UTF-16 (niente forme lunghe, surrogati, oltre U+10FFFF).
std::size_t sequenza(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (i + n > t.size()) return 0;
  // Il secondo byte restringe il campo: E0 e F0 escludono le forme lunghe, ED i surrogati, F4
  // quel che va oltre U+10FFFF.
  const unsigned minimo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned massimo = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (b(i + 1) < minimo || b(i + 1) > massimo) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string TagliaUtf16(std::string_view testo, std::size_t unita) {
  // Dove finisce l'ultimo carattere che lascia posto ai puntini, e se tutto il testo ci sta.
  std::size_t contate = 0;
  std::size_t taglio = 0;
  for (std::size_t i = 0; i < testo.size();) {
    const std::size_t n = sequenza(testo, i);
    const std::size_t larghe = n == 4 ? 2 : 1;
    if (contate + larghe > unita) {
      if (unita == 0) return {};
      std::string corto(testo.substr(0, taglio));
      corto += puntini;
      return corto;
    }
    contate += larghe;
    i += n == 0 ? 1 : n;
    if (contate + 1 <= unita) taglio = i;
  }
  return std::string(testo);
}

std::string Suggerimento(const Uso& uso, bool credenzialiTrovate) {
  std::string s(testa);
  const std::string_view titolo = titoloDi(uso, credenzialiTrovate);
  const bool numeri = uso.Sessione5h.Percento || uso.Settimana.Percento;
  if (titolo.empty()) {
    s += "sessione " + numero(uso.Sessione5h.Percento) + ", settimana " +
         numero(uso.Settimana.Percento);
  } else {
    s += titoloSenzaPittogramma(titolo);
    if (numeri) {
      s += " (ultimi numeri: " + numero(uso.Sessione5h.Percento) + ", " +
           numero(uso.Settimana.Percento) + ")";
    }
  }
  return TagliaUtf16(s, UnitaSuggerimento);
}

bool ChiedeAttenzione(const Uso& uso, bool credenzialiTrovate, const Limiti& limiti) {
  // Nella pagina ogni titolo ha la classe "problema", tranne "Sto partendo…" e "Tutto ok".
  const std::string_view titolo = titoloDi(uso, credenzialiTrovate);
  if (!titolo.empty() && titolo != TitoloAvvio) return true;
  for (const Limite& l : limiti.Elenco) {
    if (l.Percento >= PercentoAttenzione) return true;
  }
  return false;
}

}  // namespace nucleo
