/*
 * Finds who owns the far end of a local TCP connection on Windows. ProprietaDelProcesso parses
 * both addresses, then hands ProprietaSuWindows the two real lookups: pidDeiCapi scans the IPv4
 * and IPv6 TCP tables for the connection's two rows, and utenteDelPid finds the SID for a PID.
 * Addresses are compared as 16-byte keys and users as copied SID bytes. Unreadable addresses, or
 * no SID of our own, give AltroUtente before any lookup.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 prima di windows.h; iphlpapi dopo.
#include <iphlpapi.h>
#include <windows.h>
#include <wtsapi32.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sistema/proprietario.h"

namespace sistema {

namespace {

using Chiave = std::array<std::uint8_t, 16>;

// Un IPv4 si confronta nella forma mappata: una riga IPv4 e una IPv6 doppia dicono lo stesso capo.
Chiave chiaveDi(const nucleo::IndirizzoIP& ip) {
  const auto v4 = nucleo::ComeIPv4(ip);
  if (!v4) return ip.Byte;
  Chiave k{};
  k[10] = k[11] = 0xff;
  for (std::size_t i = 0; i < 4; ++i)
    k[12 + i] = (*v4)[i];
  return k;
}

Chiave chiaveIPv4(DWORD indirizzo) {
  Chiave k{};
  k[10] = k[11] = 0xff;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&indirizzo);  // in ordine di rete
  for (std::size_t i = 0; i < 4; ++i)
    k[12 + i] = b[i];
  return k;
}

Chiave chiaveIPv6(const UCHAR (&indirizzo)[16]) {
  Chiave k{};
  for (std::size_t i = 0; i < 16; ++i)
    k[i] = indirizzo[i];
  return k;
}

// Only the low 16 bits hold the port, in network order; the upper ones may hold garbage. For 8787
// (0x2253) a little-endian machine reads 0x5322 and ntohs swaps it back.
std::uint16_t portaDi(DWORD porta) {
  return ntohs(static_cast<u_short>(porta & 0xffff));
}

// La tabella TCP di una famiglia coi PID; vuota se il sistema non la dà.
std::vector<std::uint8_t> tabellaTCP(ULONG famiglia) {
  std::vector<std::uint8_t> spazio;
  DWORD dimensione = 0;
  // La tabella può crescere fra la domanda della dimensione e la lettura: qualche giro.
  for (int tentativo = 0; tentativo < 4; ++tentativo) {
    // The first round passes nullptr and size 0, so it can only learn the size. Each too-small
    // answer updates dimensione for the next resize.
    spazio.resize(dimensione);
    const DWORD esito = GetExtendedTcpTable(spazio.empty() ? nullptr : spazio.data(), &dimensione,
                                            FALSE, famiglia, TCP_TABLE_OWNER_PID_ALL, 0);
    if (esito == NO_ERROR) return spazio;
    if (esito != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return {};
}

PidDeiCapi pidDeiCapi(const CapoTCP& loro, const CapoTCP& nostro) {
  PidDeiCapi pid;
  const Chiave kLoro = chiaveDi(loro.ip);
  const Chiave kNostro = chiaveDi(nostro.ip);
  // A loopback connection has two mirrored rows, one per end. With client port 54321 and ours
  // 8787, the row local 54321, remote 8787 sets pid.loro and its mirror sets pid.nostro. Both ends
  // must match, or another client of the same server port would be taken.
  const auto guarda = [&](const Chiave& locale, DWORD portaLocale, const Chiave& remoto,
                          DWORD portaRemota, DWORD proprietario) {
    const bool localeLoro = locale == kLoro && portaDi(portaLocale) == loro.porta;
    const bool localeNostro = locale == kNostro && portaDi(portaLocale) == nostro.porta;
    const bool remotoLoro = remoto == kLoro && portaDi(portaRemota) == loro.porta;
    const bool remotoNostro = remoto == kNostro && portaDi(portaRemota) == nostro.porta;
    if (localeLoro && remotoNostro) pid.loro = proprietario;
    if (localeNostro && remotoLoro) pid.nostro = proprietario;
  };
  const std::vector<std::uint8_t> v4 = tabellaTCP(AF_INET);
  if (v4.size() >= sizeof(MIB_TCPTABLE_OWNER_PID)) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    // The buffer bounds the rows as well as dwNumEntries: 1000 bytes, with a 4-byte header and
    // 24-byte rows, allow 41.
    const std::size_t massimo =
        (v4.size() - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
    for (std::size_t i = 0; i < t->dwNumEntries && i < massimo; ++i) {
      const MIB_TCPROW_OWNER_PID& r = t->table[i];
      guarda(chiaveIPv4(r.dwLocalAddr), r.dwLocalPort, chiaveIPv4(r.dwRemoteAddr), r.dwRemotePort,
             r.dwOwningPid);
    }
  }
  const std::vector<std::uint8_t> v6 = tabellaTCP(AF_INET6);
  if (v6.size() >= sizeof(MIB_TCP6TABLE_OWNER_PID)) {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    const std::size_t massimo =
        (v6.size() - offsetof(MIB_TCP6TABLE_OWNER_PID, table)) / sizeof(MIB_TCP6ROW_OWNER_PID);
    for (std::size_t i = 0; i < t->dwNumEntries && i < massimo; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
      guarda(chiaveIPv6(r.ucLocalAddr), r.dwLocalPort, chiaveIPv6(r.ucRemoteAddr), r.dwRemotePort,
             r.dwOwningPid);
    }
  }
  return pid;
}

std::vector<std::uint8_t> bytesDelSID(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  const auto* b = static_cast<const std::uint8_t*>(sid);
  return {b, b + GetLengthSid(sid)};
}

// Dall'elenco dei processi dei Servizi terminal: dà SID e sessione senza aprire il processo, che
// per il processo di rete di un browser, chiuso nella sua sandbox, non si potrebbe. La forma Ex
// dà lo stesso, ma Wine 8 non la fa (ERROR_CALL_NOT_IMPLEMENTED).
std::optional<UtenteDelProcesso> utenteDelPid(std::uint32_t pid) {
  WTS_PROCESS_INFOW* elenco = nullptr;
  DWORD quanti = 0;
  if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &elenco, &quanti)) {
    return std::nullopt;
  }
  std::optional<UtenteDelProcesso> trovato;
  for (DWORD i = 0; i < quanti; ++i) {
    if (elenco[i].ProcessId != pid) continue;
    // The SID is copied here because pUserSid points into the list that WTSFreeMemory releases
    // below. An empty copy still counts as found, and ProprietaSuWindows then answers AltroUtente.
    trovato = UtenteDelProcesso{bytesDelSID(elenco[i].pUserSid), elenco[i].SessionId};
    break;
  }
  WTSFreeMemory(elenco);
  return trovato;
}

UtenteDelProcesso noiStessi() {
  UtenteDelProcesso noi;
  DWORD sessione = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &sessione)) noi.sessione = sessione;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return noi;
  DWORD dimensione = 0;
  // This call is expected to fail: it only stores the size needed for the second one.
  GetTokenInformation(token, TokenUser, nullptr, 0, &dimensione);
  std::vector<std::uint8_t> spazio(dimensione);
  if (dimensione != 0 &&
      GetTokenInformation(token, TokenUser, spazio.data(), dimensione, &dimensione)) {
    // User.Sid points into spazio, so its bytes are copied out before the buffer goes away.
    noi.sid = bytesDelSID(reinterpret_cast<const TOKEN_USER*>(spazio.data())->User.Sid);
  }
  CloseHandle(token);
  return noi;
}

}  // namespace

ChiamateWindows ChiamateDelSistemaPerProve() {
  return {.Pid = pidDeiCapi, .Utente = utenteDelPid};
}

UtenteDelProcesso NoiStessiPerProve() {
  return noiStessi();
}

nucleo::Proprieta ProprietaDelProcesso(const nucleo::RichiestaLocale& richiesta) {
  const std::optional<CapoTCP> loro = LeggiCapoTCP(richiesta.indirizzoRemoto);
  const std::optional<CapoTCP> nostro = LeggiCapoTCP(richiesta.indirizzoLocale);
  if (!loro || !nostro) return nucleo::Proprieta::AltroUtente;
  // Read once, by the first request that gets here, and reused by later ones; C++ makes this
  // initialisation thread-safe.
  static const UtenteDelProcesso noi = noiStessi();
  // Without this check, a system that gives no PIDs would yield NonDetta even when our own user is
  // unknown.
  if (noi.sid.empty()) return nucleo::Proprieta::AltroUtente;
  return ProprietaSuWindows(*loro, *nostro, noi, {.Pid = pidDeiCapi, .Utente = utenteDelPid});
}

}  // namespace sistema
