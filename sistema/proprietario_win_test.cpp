/*
 * Runs the Windows ownership lookup against the real system, with the listener, the client and the
 * accepted socket all in this one process. The test first calls the two system lookups directly
 * and prints what they say, then uses the client PID they found to choose the answer expected from
 * ProprietaDelProcesso. The sockets stay open until after that check, since the lookup needs the
 * connection still in the TCP table.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 prima di windows.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sistema/proprietario.h"

namespace sistema {
namespace {

std::string testoDi(const sockaddr_in6& a) {
  char ip[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a.sin6_addr, ip, sizeof ip);
  std::string testo = "[";
  testo.append(ip).append("]:").append(std::to_string(ntohs(a.sin6_port)));
  return testo;
}

// Una connessione di questo stesso processo su ::1: il sistema o dice che l'altro capo è nostro,
// o non dice nulla (Wine: PID 0 per ogni riga) e decide il loopback; mai un altro utente.
TEST(ProprietaDelProcesso, UnaConnessioneNostra) {
  WSADATA dati;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &dati), 0);
  const SOCKET ascolto = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in6 dove{};
  dove.sin6_family = AF_INET6;
  dove.sin6_addr = in6addr_loopback;
  int lunghezza = sizeof dove;
  ASSERT_EQ(bind(ascolto, reinterpret_cast<sockaddr*>(&dove), lunghezza), 0);
  ASSERT_EQ(listen(ascolto, 1), 0);
  // bind was given port 0, so the system picked a free one; reading it back gives connect the real
  // port.
  getsockname(ascolto, reinterpret_cast<sockaddr*>(&dove), &lunghezza);
  const SOCKET cliente = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  // The system completes the handshake through the listen queue, so connect can return before
  // accept is called and one thread is enough.
  ASSERT_EQ(connect(cliente, reinterpret_cast<sockaddr*>(&dove), lunghezza), 0);
  sockaddr_in6 remoto{}, locale{};
  int l1 = sizeof remoto, l2 = sizeof locale;
  const SOCKET connessione = accept(ascolto, reinterpret_cast<sockaddr*>(&remoto), &l1);
  getsockname(connessione, reinterpret_cast<sockaddr*>(&locale), &l2);
  nucleo::RichiestaLocale r;
  r.indirizzoRemoto = testoDi(remoto);
  const std::string testoLocale = testoDi(locale);
  r.indirizzoLocale = testoLocale;

  const ChiamateWindows sistema = ChiamateDelSistemaPerProve();
  const PidDeiCapi pid =
      sistema.Pid(*LeggiCapoTCP(r.indirizzoRemoto), *LeggiCapoTCP(r.indirizzoLocale));
  const UtenteDelProcesso noi = NoiStessiPerProve();
  const auto nostro = sistema.Utente(GetCurrentProcessId());
  // In this output -1 marks a missing row, kept apart from a PID of 0.
  std::printf(
      "%s > %s: PID loro %ld, nostro %ld (processo %lu); SID nostro %zu byte, sessione %u; "
      "elenco dei processi: %s, SID %zu byte (uguale: %d), sessione %u\n",
      r.indirizzoRemoto.c_str(), testoLocale.c_str(), pid.loro ? static_cast<long>(*pid.loro) : -1L,
      pid.nostro ? static_cast<long>(*pid.nostro) : -1L, GetCurrentProcessId(), noi.sid.size(),
      noi.sessione, nostro ? "c'è" : "manca", nostro ? nostro->sid.size() : 0U,
      nostro && nostro->sid == noi.sid, nostro ? nostro->sessione : 0U);
  EXPECT_FALSE(noi.sid.empty());
  const bool conPid = pid.loro.value_or(0) != 0;
  if (conPid) {
    EXPECT_EQ(*pid.loro, GetCurrentProcessId());
  }
  // NonDetta needs our own row to lack a PID too: if only the client's were missing, the rule
  // would give AltroUtente and this check would fail.
  EXPECT_EQ(ProprietaDelProcesso(r),
            conPid ? nucleo::Proprieta::StessoUtente : nucleo::Proprieta::NonDetta);
  closesocket(connessione);
  closesocket(cliente);
  closesocket(ascolto);
  WSACleanup();
}

}  // namespace
}  // namespace sistema
