/*
 * Builds the JSON of the usage and diagnostics records by appending to a string in a fixed key
 * order. Each text value goes through ScriviStringaJSON, which does the escaping; keys are written
 * as literals. ComponiDocumenti joins these two with the limits and metrics documents and wraps
 * each one as shared, immutable text.
 */
#include "nucleo/documenti.h"

#include <cstddef>
#include <utility>

#include "nucleo/limiti.h"
#include "nucleo/metriche.h"
#include "nucleo/testo.h"

namespace nucleo {
namespace {

// Absent and empty stay distinct: no value gives null, an empty string gives "".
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
    // The cast matters where char is signed: a byte such as 0xC3 would be negative and pass the
    // ASCII test below.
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
    const CarattereUTF8 car = DecodificaUTF8(testo, i);
    if (car.lunghezza == 0) {
      uscita += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 e U+2029 chiudono la riga in JavaScript: mai in chiaro dentro una pagina.
    if (car.c == 0x2028) {
      uscita += "\\u2028";
    } else if (car.c == 0x2029) {
      uscita += "\\u2029";
    } else {
      uscita.append(testo, i, car.lunghezza);
    }
    i += car.lunghezza;
  }
  uscita += '"';
}

std::string DocumentoUso(const Uso& uso) {
  std::string d;
  // Only a starting capacity; longer texts still grow the string.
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

Documento Condividi(std::string testo) {
  return std::make_shared<const std::string>(std::move(testo));
}

// The usage record feeds three of the four documents, so pass the same one throughout to keep
// their state consistent.
DocumentiDelGiro ComponiDocumenti(const Uso& uso, const Diagnostica& diagnostica,
                                  const Limiti& limiti) {
  return DocumentiDelGiro{
      Condividi(DocumentoUso(uso)), Condividi(DocumentoDiagnostica(diagnostica)),
      Condividi(DocumentoLimiti(limiti, uso)), Condividi(DocumentoMetriche(limiti, uso))};
}

}  // namespace nucleo
