#include "nucleo/riconoscitori.h"

#include <cstddef>

#include "nucleo/testo.h"

namespace nucleo {

std::string EstraiVersione(std::string_view uscita) {
  const std::vector<std::string_view> campi = Campi(uscita);
  if (campi.empty() || campi.front().front() < '0' || campi.front().front() > '9') {
    return std::string(VersioneDiRipiego);
  }
  return std::string(campi.front());
}

bool FiltraProcessi(const std::vector<std::string>& righe, std::int64_t pidProprio) {
  const std::string idProprio = std::to_string(pidProprio);
  for (const std::string& grezza : righe) {
    const std::string_view riga = Rifila(grezza);
    const std::size_t barra = riga.find('|');
    if (barra == std::string_view::npos) continue;
    if (riga.substr(0, barra) == idProprio) continue;
    const std::string comando = Minuscolo(riga.substr(barra + 1));
    if (comando.find("ticchetto") != std::string::npos) continue;
    if (comando.find("get-ciminstance") != std::string::npos) continue;
    if (comando.find("claude") != std::string::npos) return true;
  }
  return false;
}

}  // namespace nucleo
