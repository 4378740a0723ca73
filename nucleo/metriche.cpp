#include "nucleo/metriche.h"

#include <array>
#include <optional>
#include <string_view>

#include "nucleo/ritmo.h"

namespace nucleo {
namespace {

// Il valore di un'etichetta: \ " e l'a capo in escape, il resto (UTF-8) com'è.
void scriviEtichetta(std::string& uscita, std::string_view valore) {
  uscita += '"';
  for (const char c : valore) {
    if (c == '\\') {
      uscita += "\\\\";
    } else if (c == '"') {
      uscita += "\\\"";
    } else if (c == '\n') {
      uscita += "\\n";
    } else {
      uscita += c;
    }
  }
  uscita += '"';
}

void intestazione(std::string& uscita, std::string_view nome, std::string_view aiuto) {
  uscita.append("# HELP ").append(nome).append(" ").append(aiuto).append("\n");
  uscita.append("# TYPE ").append(nome).append(" gauge\n");
}

constexpr std::array<std::string_view, 5> paroleDiStato = {StatoAvvio, StatoOk, StatoChiaveScaduta,
                                                           StatoTroppeRichieste, StatoErrore};

}  // namespace

std::string DocumentoMetriche(const Limiti& limiti, const Uso& uso) {
  std::string d;
  d.reserve(768 + 128 * limiti.Elenco.size());
  if (!limiti.Elenco.empty()) {
    intestazione(d, "ticchetto_limite_percento",
                 "Percento usato di ciascun limite dell'account all'ultimo giro riuscito.");
    for (const Limite& l : limiti.Elenco) {
      d += "ticchetto_limite_percento{limite=";
      scriviEtichetta(d, l.Chiave);
      d += "} ";
      d += std::to_string(l.Percento);
      d += '\n';
    }
  }
  bool azzeramenti = false;
  for (const Limite& l : limiti.Elenco) {
    const std::optional<std::int64_t> secondi =
        l.SiAzzera ? SecondiUnixDi(*l.SiAzzera) : std::nullopt;
    if (!secondi) continue;
    if (!azzeramenti) {
      intestazione(d, "ticchetto_limite_azzeramento_secondi",
                   "Ora di azzeramento di ciascun limite, in secondi Unix.");
      azzeramenti = true;
    }
    d += "ticchetto_limite_azzeramento_secondi{limite=";
    scriviEtichetta(d, l.Chiave);
    d += "} ";
    d += std::to_string(*secondi);
    d += '\n';
  }
  if (limiti.Ora) {
    intestazione(d, "ticchetto_ultimo_giro_riuscito_secondi",
                 "Ora dell'ultimo giro riuscito, in secondi Unix.");
    d += "ticchetto_ultimo_giro_riuscito_secondi ";
    d += std::to_string(*limiti.Ora);
    d += '\n';
  }
  intestazione(d, "ticchetto_stato", "Parola di stato dell'ultimo giro: 1 quella attuale.");
  for (const std::string_view parola : paroleDiStato) {
    d += "ticchetto_stato{stato=";
    scriviEtichetta(d, parola);
    d += "} ";
    d += parola == uso.Stato ? '1' : '0';
    d += '\n';
  }
  return d;
}

std::string MetricaUltimaLettura(std::chrono::sys_seconds ora) {
  std::string d;
  intestazione(d, "ticchetto_gadget_ultima_lettura_secondi",
               "Ora dell'ultima lettura dei numeri da un altro dispositivo, in secondi Unix.");
  d += "ticchetto_gadget_ultima_lettura_secondi ";
  d += std::to_string(ora.time_since_epoch().count());
  d += '\n';
  return d;
}

}  // namespace nucleo
