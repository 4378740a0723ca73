#include "lettore/documenti.h"

#include <cstddef>

namespace lettore {
namespace {

bool continuazione(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Lunghezza della sequenza UTF-8 valida che comincia in `i`, o 0 se il byte in `i` non ne apre
// una: niente forme troppo lunghe, surrogati o punti oltre U+10FFFF, niente sequenze troncate.
std::size_t lunghezzaUTF8(std::string_view t, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = byte(i);
  const std::size_t resto = t.size() - i;
  unsigned char minimo = 0x80, massimo = 0xBF;  // limiti del secondo byte
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) minimo = 0xA0;
    if (c == 0xED) massimo = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) minimo = 0x90;
    if (c == 0xF4) massimo = 0x8F;
  } else {
    return 0;
  }
  if (resto < n) return 0;
  if (byte(i + 1) < minimo || byte(i + 1) > massimo) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (!continuazione(byte(i + k))) return 0;
  }
  return n;
}

void scriviFacoltativo(std::string& uscita, const std::optional<std::string>& testo) {
  if (testo) {
    ScriviStringaJSON(uscita, *testo);
  } else {
    uscita += "null";
  }
}

void scriviSessione(std::string& uscita, const Sessione& s) {
  uscita += "{\"percento\":";
  uscita += s.Percento ? std::to_string(*s.Percento) : "null";
  uscita += ",\"si_azzera\":";
  scriviFacoltativo(uscita, s.SiAzzera);
  uscita += '}';
}

}  // namespace

Uso UsoIniziale() {
  return Uso{};
}

void ScriviStringaJSON(std::string& uscita, std::string_view testo) {
  static constexpr char esadecimali[] = "0123456789abcdef";
  uscita += '"';
  std::size_t i = 0;
  while (i < testo.size()) {
    const auto c = static_cast<unsigned char>(testo[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          uscita += "\\\"";
          break;
        case '\\':
          uscita += "\\\\";
          break;
        case '\b':
          uscita += "\\b";
          break;
        case '\f':
          uscita += "\\f";
          break;
        case '\n':
          uscita += "\\n";
          break;
        case '\r':
          uscita += "\\r";
          break;
        case '\t':
          uscita += "\\t";
          break;
        case '<':
          uscita += "\\u003c";
          break;
        case '>':
          uscita += "\\u003e";
          break;
        case '&':
          uscita += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            uscita += "\\u00";
            uscita += esadecimali[c >> 4];
            uscita += esadecimali[c & 0xF];
          } else {
            uscita += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = lunghezzaUTF8(testo, i);
    if (n == 0) {
      uscita += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 e U+2029 chiudono la riga in JavaScript: mai in chiaro dentro una pagina.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(testo[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(testo[i + 2]) & 0xFE) == 0xA8) {
      uscita += static_cast<unsigned char>(testo[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      uscita.append(testo, i, n);
    }
    i += n;
  }
  uscita += '"';
}

std::string DocumentoUso(const Uso& uso) {
  std::string d;
  d.reserve(192);
  d += "{\"sessione_5h\":";
  scriviSessione(d, uso.Sessione5h);
  d += ",\"settimana\":";
  scriviSessione(d, uso.Settimana);
  d += ",\"lavorando\":";
  d += uso.Lavorando ? "true" : "false";
  d += ",\"aggiornato\":";
  scriviFacoltativo(d, uso.Aggiornato);
  d += ",\"stato\":";
  ScriviStringaJSON(d, uso.Stato);
  d += "}\n";
  return d;
}

std::string DocumentoDiagnostica(const Diagnostica& diagnostica) {
  std::string d;
  d.reserve(160);
  d += "{\"credenziali_trovate\":";
  d += diagnostica.CredenzialiTrovate ? "true" : "false";
  d += ",\"ip\":";
  ScriviStringaJSON(d, diagnostica.IP);
  d += ",\"url_gadget\":";
  ScriviStringaJSON(d, diagnostica.URLGadget);
  d += ",\"versione\":";
  ScriviStringaJSON(d, diagnostica.Versione);
  d += ",\"prossimo_tentativo\":";
  ScriviStringaJSON(d, diagnostica.ProssimoTentativo);
  d += "}\n";
  return d;
}

}  // namespace lettore
