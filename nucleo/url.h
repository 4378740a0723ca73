// Gli URL che il client HTTP spedisce: lettura stretta di un URL assoluto http o https e
// risoluzione del Location di un rinvio contro l'URL che l'ha mandato.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nucleo {

// Un URL assoluto http o https già controllato; il frammento è tolto.
struct URL {
  std::string schema;       // "http" o "https"
  std::string host;         // in minuscolo; un IPv6 resta tra parentesi quadre
  std::uint16_t porta = 0;  // quella scritta, altrimenti 80 o 443
  std::string percorso;     // percorso e query, comincia sempre con '/'

  bool Sicuro() const { return schema == "https"; }
  // Vero se l'host è un indirizzo IPv4 o IPv6 scritto per esteso, non un nome.
  bool HostIP() const;
  // schema://host[:porta]percorso, con la porta solo se non è quella dello schema.
  std::string Testo() const;
  bool operator==(const URL&) const = default;
};

// Legge un URL assoluto http:// o https://. Rifiuta spazi, caratteri di controllo, byte non
// ASCII, credenziali nell'autorità, porte fuori da 1-65535 e host mal formati.
std::optional<URL> AnalizzaURL(std::string_view testo);

// Il bersaglio di un rinvio: `location` (assoluto, //host/x, /percorso o relativo) risolto
// contro l'URL che l'ha mandato. Vuoto se non porta a un URL http o https valido.
std::optional<URL> RisolviRinvio(const URL& attuale, std::string_view location);

}  // namespace nucleo
