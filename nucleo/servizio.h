// Il servizio locale: la sua porta e le sue strade, scritte qui soltanto, e gli indirizzi che ne
// derivano.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nucleo {

inline constexpr std::uint16_t PortaServizio = 8787;

namespace dettaglio {
struct Cifre {
  char testo[6]{};
  std::size_t quante = 0;
};
constexpr Cifre InCifre(std::uint16_t n) {
  char rovescio[5]{};
  std::size_t k = 0;
  do {
    rovescio[k++] = static_cast<char>('0' + n % 10);
    n = static_cast<std::uint16_t>(n / 10);
  } while (n != 0);
  Cifre c;
  while (k > 0)
    c.testo[c.quante++] = rovescio[--k];
  return c;
}
inline constexpr Cifre cifrePorta = InCifre(PortaServizio);
}  // namespace dettaglio

// La porta in cifre decimali, per i testi: "8787".
inline constexpr std::string_view TestoPorta{dettaglio::cifrePorta.testo,
                                             dettaglio::cifrePorta.quante};

// Le strade che il router serve: la pagina di stato, i numeri per il gadget, tutti i limiti
// dell'account, le metriche per Prometheus, la diagnostica e la disinstallazione (conferma con
// GET, esecuzione con POST). Le pagine HTML di nucleo/pagine.cpp
// le scrivono ancora per esteso nel loro testo.
inline constexpr std::string_view StradaPagina = "/";
inline constexpr std::string_view StradaUso = "/uso.json";
inline constexpr std::string_view StradaLimiti = "/limiti.json";
inline constexpr std::string_view StradaMetriche = "/metrics";
inline constexpr std::string_view StradaDiagnostica = "/diagnostica";
inline constexpr std::string_view StradaDisinstalla = "/disinstalla";
// La storia delle percentuali dei giri riusciti, per la pagina e per chi la vuole.
inline constexpr std::string_view StradaStorico = "/storico.json";

// "http://<host>:<porta><percorso>"; `host` è un nome, un IPv4 o un IPv6 già tra parentesi.
std::string IndirizzoServizio(std::string_view host, std::string_view percorso = {});

}  // namespace nucleo
