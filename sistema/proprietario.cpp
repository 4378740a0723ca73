#include "sistema/proprietario.h"

#include <string_view>

namespace sistema {

std::optional<CapoTCP> LeggiCapoTCP(std::string_view testo) {
  const std::size_t duePunti = testo.rfind(':');
  if (duePunti == std::string_view::npos) return std::nullopt;
  std::string_view host = testo.substr(0, duePunti);
  const std::string_view porta = testo.substr(duePunti + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  if (porta.empty() || porta.size() > 5) return std::nullopt;
  std::uint32_t numero = 0;
  for (const char c : porta) {
    if (c < '0' || c > '9') return std::nullopt;
    numero = numero * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (numero > 65535) return std::nullopt;
  const std::optional<nucleo::IndirizzoIP> ip = nucleo::AnalizzaIP(host);
  if (!ip) return std::nullopt;
  return CapoTCP{*ip, static_cast<std::uint16_t>(numero)};
}

nucleo::Proprieta ProprietaSuWindows(const CapoTCP& loro, const CapoTCP& nostro,
                                     const UtenteDelProcesso& noi,
                                     const ChiamateWindows& chiamate) {
  const PidDeiCapi pid = chiamate.Pid(loro, nostro);
  if (!pid.loro || *pid.loro == 0) {
    // Un cliente che chiude subito lascia una riga senza PID: vale solo dove nemmeno la nostra,
    // che è viva finché rispondiamo, ne ha uno.
    const bool ilSistemaLiDa = pid.nostro && *pid.nostro != 0;
    return ilSistemaLiDa ? nucleo::Proprieta::AltroUtente : nucleo::Proprieta::NonDetta;
  }
  const std::optional<UtenteDelProcesso> suo = chiamate.Utente(*pid.loro);
  if (!suo || suo->sid.empty() || suo->sid != noi.sid) return nucleo::Proprieta::AltroUtente;
  // Un'altra sessione dello stesso utente è ancora lui: la voce d'avvio e il file che la
  // disinstallazione toglie sono suoi in ogni sessione.
  return nucleo::Proprieta::StessoUtente;
}

}  // namespace sistema
