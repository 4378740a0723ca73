#include "programma/firewall_win.h"

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "nucleo/firewall.h"
#include "programma/firewall.h"

namespace programma {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> Parole = {"permesso", "bloccato", "spento", "sconosciuto"};
const std::set<std::string> Reti = {"", "privata", "pubblica", "dominio"};

std::string risposta(const std::optional<bool>& b) {
  return b ? (*b ? "sì" : "no") : "?";
}

// Quel che il sistema ha risposto, nel registro della prova.
void racconta(const nucleo::FattiFirewall& f, std::chrono::microseconds durata) {
  std::printf("lettura in %lld µs; profili correnti %s; regole %s; reti collegate %zu\n",
              static_cast<long long>(durata.count()),
              f.profiliCorrenti ? std::to_string(*f.profiliCorrenti).c_str() : "?",
              f.regole ? std::to_string(f.regole->size()).c_str() : "?", f.reti.size());
  for (const nucleo::ProfiloFirewall& p : f.profili) {
    std::printf("profilo %d: acceso %s, blocca tutto %s, entrata permessa %s\n", p.tipo,
                risposta(p.acceso).c_str(), risposta(p.bloccaTutto).c_str(),
                risposta(p.entrataPermessa).c_str());
  }
}

TEST(FirewallWindows, LaLetturaVeraDaUnaParolaEUnaRete) {
  const auto inizio = std::chrono::steady_clock::now();
  const nucleo::FattiFirewall fatti = LeggiFattiFirewall();
  racconta(fatti, std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - inizio));
  EXPECT_NE(fatti.programma.find("programma_test.exe"), std::string::npos) << fatti.programma;
  EXPECT_FALSE(fatti.ambiente.empty());

  const nucleo::StatoFirewall stato = LeggiFirewall();
  EXPECT_TRUE(Parole.contains(stato.parola)) << stato.parola;
  EXPECT_TRUE(Reti.contains(stato.rete)) << stato.rete;
  std::printf("parola \"%s\", rete \"%s\"\n", stato.parola.c_str(), stato.rete.c_str());
}

// Il thread della barra ha già un appartamento a thread singolo: la lettura si fa lo stesso, e
// dà quel che dà altrove.
TEST(FirewallWindows, SuUnThreadGiaInUnAppartamentoSingolo) {
  const nucleo::StatoFirewall altrove = LeggiFirewall();
  std::optional<nucleo::StatoFirewall> qui;
  std::thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    qui = LeggiFirewall();
    CoUninitialize();
  }).join();
  EXPECT_EQ(qui, altrove);
}

TEST(FirewallWindows, LaGuardiaPubblicaLaPrimaLetturaSubito) {
  ASSERT_EQ(FirewallDelProcesso(), std::nullopt);
  AvviaGuardiaFirewallDelProcesso();
  const auto limite = std::chrono::steady_clock::now() + 20s;
  while (!FirewallDelProcesso() && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(20ms);
  }
  const std::optional<nucleo::StatoFirewall> stato = FirewallDelProcesso();
  ASSERT_TRUE(stato.has_value());
  EXPECT_EQ(*stato, LeggiFirewall());
}

}  // namespace
}  // namespace programma
