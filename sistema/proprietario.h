// Di chi è l'altro capo di una connessione TCP arrivata dal PC stesso. Su Linux l'utente del
// socket come lo dice il kernel (sock_diag), confrontato con l'utente effettivo del processo; su
// Windows il processo che tiene l'altro capo (la tabella TCP coi PID) e il suo utente (l'elenco
// dei processi dei Servizi terminal, senza aprirli), confrontato col nostro.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "nucleo/indirizzo_ip.h"
#include "nucleo/mux.h"

namespace sistema {

// Un capo di una connessione, letto da "127.0.0.1:54321", "[::1]:8787" o
// "[::ffff:127.0.0.1]:8787" (la forma di RichiestaLocale); senza zona IPv6.
struct CapoTCP {
  nucleo::IndirizzoIP ip;
  std::uint16_t porta = 0;
};
std::optional<CapoTCP> LeggiCapoTCP(std::string_view testo);

// Il proprietario dell'altro capo della richiesta per questo processo. Su Linux un proprietario
// che non si sa (connessione già sparita, indirizzi illeggibili) è AltroUtente; su Windows
// NonDetta quando il sistema non dà i PID delle connessioni (Wine li dà tutti 0).
nucleo::Proprieta ProprietaDelProcesso(const nucleo::RichiestaLocale& richiesta);

// La regola di Windows, con le due chiamate del sistema da fuori (finte nelle prove).
struct UtenteDelProcesso {
  std::vector<std::uint8_t> sid;  // il SID binario; vuoto se il sistema non lo dà
  std::uint32_t sessione = 0;
};
struct PidDeiCapi {
  std::optional<std::uint32_t> loro;    // la riga col capo del cliente come locale
  std::optional<std::uint32_t> nostro;  // la riga col nostro capo come locale
};
struct ChiamateWindows {
  std::function<PidDeiCapi(const CapoTCP& loro, const CapoTCP& nostro)> Pid;
  std::function<std::optional<UtenteDelProcesso>(std::uint32_t pid)> Utente;
};
// Lo stesso SID è lo stesso utente in qualunque sessione. Se il sistema dà il PID della nostra
// riga ma non quello dell'altra, quel capo non si sa: AltroUtente.
nucleo::Proprieta ProprietaSuWindows(const CapoTCP& loro, const CapoTCP& nostro,
                                     const UtenteDelProcesso& noi, const ChiamateWindows& chiamate);

#ifdef _WIN32
// Le due chiamate vere di Windows, per guardare che cosa dice il sistema.
ChiamateWindows ChiamateDelSistemaPerProve();
UtenteDelProcesso NoiStessiPerProve();
#endif

}  // namespace sistema
