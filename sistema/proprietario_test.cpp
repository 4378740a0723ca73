/*
 * Checks the two parts of the ownership decision that need no operating system: the parser that
 * turns request text into a CapoTCP, and the Windows rule that turns PIDs and users into a
 * Proprieta. Both tests walk a table of cases, with SCOPED_TRACE naming the one that fails. The
 * rule gets its system calls as lambdas that answer from the current case, so no real process or
 * connection is involved.
 */
#include "sistema/proprietario.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sistema {
namespace {

TEST(LeggiCapoTCP, LeFormeDellaRichiesta) {
  struct Caso {
    std::string testo;
    std::optional<std::string> ip;  // come lo legge AnalizzaIP
    std::uint16_t porta = 0;
  };
  // The port is split off at the last colon. "::1:8787" therefore gives host "::1", refused
  // because a colon outside brackets is not accepted, while 65536 passes the five-digit limit and
  // fails the range check.
  const std::vector<Caso> casi = {
      {"127.0.0.1:54321", "127.0.0.1", 54321},
      {"[::1]:8787", "::1", 8787},
      {"[::ffff:127.0.0.1]:8787", "::ffff:127.0.0.1", 8787},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:8a", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"::1:8787", std::nullopt},
      {"[127.0.0.1]:8787", std::nullopt},
      {"[::1%lo]:8787", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    const std::optional<CapoTCP> capo = LeggiCapoTCP(c.testo);
    // A case without ip expects a refusal. ASSERT ends the test at a mismatch, so the dereferences
    // below have a value on both sides.
    ASSERT_EQ(capo.has_value(), c.ip.has_value());
    if (!capo) continue;
    EXPECT_EQ(capo->ip, *nucleo::AnalizzaIP(*c.ip));
    EXPECT_EQ(capo->porta, c.porta);
  }
}

// Le due chiamate di Windows finte: la tabella TCP dà i PID dei due capi, l'elenco dei processi
// l'utente del PID.
TEST(ProprietaSuWindows, Regola) {
  const std::vector<std::uint8_t> nostroSID = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 2, 3, 4};
  std::vector<std::uint8_t> altroSID = nostroSID;
  // Only the last byte differs, 4 against 9, so a comparison that stopped short would take the two
  // users for one.
  altroSID.back() = 9;
  const UtenteDelProcesso noi{nostroSID, 1};
  constexpr std::uint32_t pidNostro = 400;
  constexpr std::uint32_t pidCliente = 700;
  struct Caso {
    std::string nome;
    PidDeiCapi pid;
    std::optional<UtenteDelProcesso> cliente;
    nucleo::Proprieta attesa;
  };
  // A PID of 0 and a missing row count the same. With no client PID, our own decides: {0, 400} is
  // AltroUtente, {0, 0} is NonDetta.
  const std::vector<Caso> casi = {
      {"stesso utente, stessa sessione",
       {pidCliente, pidNostro},
       {{nostroSID, 1}},
       nucleo::Proprieta::StessoUtente},
      {"stesso utente, un'altra sessione",
       {pidCliente, pidNostro},
       {{nostroSID, 2}},
       nucleo::Proprieta::StessoUtente},
      {"un altro utente", {pidCliente, pidNostro}, {{altroSID, 1}}, nucleo::Proprieta::AltroUtente},
      {"un altro utente in un'altra sessione",
       {pidCliente, pidNostro},
       {{altroSID, 2}},
       nucleo::Proprieta::AltroUtente},
      {"processo senza SID", {pidCliente, pidNostro}, {{{}, 1}}, nucleo::Proprieta::AltroUtente},
      {"processo già finito",
       {pidCliente, pidNostro},
       std::nullopt,
       nucleo::Proprieta::AltroUtente},
      {"cliente già chiuso: PID 0, il nostro sì",
       {0, pidNostro},
       std::nullopt,
       nucleo::Proprieta::AltroUtente},
      {"riga del cliente sparita",
       {std::nullopt, pidNostro},
       std::nullopt,
       nucleo::Proprieta::AltroUtente},
      {"nessun PID (Wine)", {0, 0}, std::nullopt, nucleo::Proprieta::NonDetta},
      {"nessuna riga", {std::nullopt, std::nullopt}, std::nullopt, nucleo::Proprieta::NonDetta},
  };
  const CapoTCP loro = *LeggiCapoTCP("127.0.0.1:54321");
  const CapoTCP nostro = *LeggiCapoTCP("[::ffff:127.0.0.1]:8787");
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Fresh for each case: it records the PIDs whose user the rule asks for, so the check below
    // also catches a repeated call.
    std::vector<std::uint32_t> chiesti;
    const ChiamateWindows chiamate{
        .Pid =
            [&](const CapoTCP& a, const CapoTCP& b) {
              EXPECT_EQ(a.porta, 54321);
              EXPECT_EQ(b.porta, 8787);
              EXPECT_EQ(b.ip, nostro.ip);
              return c.pid;
            },
        .Utente =
            [&](std::uint32_t pid) {
              chiesti.push_back(pid);
              return c.cliente;
            },
    };
    EXPECT_EQ(ProprietaSuWindows(loro, nostro, noi, chiamate), c.attesa);
    // L'utente si chiede solo per il PID del cliente, mai per il nostro.
    const bool conPid = c.pid.loro.value_or(0) != 0;
    EXPECT_EQ(chiesti,
              conPid ? std::vector<std::uint32_t>{pidCliente} : std::vector<std::uint32_t>{});
  }
}

}  // namespace
}  // namespace sistema
