/*
 * Tries the firewall reading on the real system and the guard with a fake reading that counts
 * itself. The real answer depends on the machine, so the first test checks that it belongs to the
 * known words and prints the facts to the log. The guard tests recognise a reading by its number
 * and choose very short or hour-long times to bring out one trigger and keep the others away. The
 * last test starts the guard of the process, which stays alive until the process ends.
 */
#include "programma/firewall_win.h"

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

// Three answers: an empty optional prints "?", distinct from a real no.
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
  // programma is the path of the running process, so this holds only while the test executable
  // keeps this name.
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
  // The apartment belongs to the thread, so a new thread leaves the one running the tests as it
  // was. A failed ASSERT leaves only the lambda: qui then stays empty and the comparison below
  // fails too.
  std::thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    qui = LeggiFirewall();
    CoUninitialize();
  }).join();
  EXPECT_EQ(qui, altrove);
}

// Una guardia con una lettura finta che conta: le letture si vedono dal loro numero.
class GuardiaDelFirewall : public ::testing::Test {
 protected:
  // Runs on the guard's thread while the test reads the counter, hence the atomic. The first
  // reading gives "privata1", the second "privata2".
  nucleo::StatoFirewall leggi() {
    const int n = ++letture_;
    return {"permesso", "privata" + std::to_string(n)};
  }
  // Aspetta che la guardia abbia pubblicato la lettura numero `n`.
  bool aspettaLettura(const GuardiaFirewall& g, int n) {
    // The 20 seconds are a ceiling for slow machines, not an expected duration: the loop returns
    // as soon as the reading shows up.
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limite) {
      if (g.Ultima() == nucleo::StatoFirewall{"permesso", "privata" + std::to_string(n)}) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::function<nucleo::StatoFirewall()> lettore() {
    return [this] { return leggi(); };
  }
  std::atomic<int> letture_{0};
};

TEST_F(GuardiaDelFirewall, LeggeSubitoEPoiUnaVoltaSeNessunGadgetHaLetto) {
  struct Caso {
    bool gadget;
    int dopo;
  };
  // If no gadget has read, the check adds a second reading; if one has, the count stays at 1.
  for (const Caso c : {Caso{false, 2}, Caso{true, 1}}) {
    letture_ = 0;
    std::atomic<bool> chiesto{false};
    // Declared after chiesto so that it is destroyed first: its destructor joins the thread that
    // writes that variable.
    GuardiaFirewall g(lettore(),
                      [&] {
                        chiesto = true;
                        return c.gadget;
                      },
                      {.primoGadget = 100ms, .pausaRiletture = 1h});
    ASSERT_TRUE(aspettaLettura(g, 1));
    ASSERT_TRUE(aspettaLettura(g, c.dopo)) << c.gadget;
    const auto limite = std::chrono::steady_clock::now() + 20s;
    // With gadget true the reading awaited above is already there, so the wait ends at once.
    // Before counting, the test must see that the guard has put its question.
    while (!chiesto && std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(chiesto);
    // Il controllo è uno solo.
    std::this_thread::sleep_for(300ms);
    // The 300 ms just waited are three times primoGadget: a check that repeated itself would have
    // shown up in the count.
    EXPECT_EQ(letture_, c.dopo) << c.gadget;
  }
}

TEST_F(GuardiaDelFirewall, UnaRiletturaChiestaRispettaLaPausa) {
  // With no pause each request is honoured, and the check an hour away cannot supply the second
  // reading in its place.
  GuardiaFirewall subito(lettore(), {}, {.primoGadget = 1h, .pausaRiletture = 0ms});
  ASSERT_TRUE(aspettaLettura(subito, 1));
  subito.Rileggi();
  EXPECT_TRUE(aspettaLettura(subito, 2));

  letture_ = 0;
  GuardiaFirewall tardi(lettore(), {}, {.primoGadget = 1h, .pausaRiletture = 1h});
  ASSERT_TRUE(aspettaLettura(tardi, 1));
  tardi.Rileggi();
  // Nothing signals a dropped request, so the guard is given time to make the reading that must
  // not happen.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(letture_, 1);
}

TEST(FirewallWindows, LaGuardiaDelProcessoPubblicaLaLetturaVera) {
  // Holds only if nothing in this process has started the guard before, since it is never taken
  // down.
  ASSERT_EQ(FirewallDelProcesso(), std::nullopt);
  AvviaGuardiaFirewallDelProcesso();
  const auto limite = std::chrono::steady_clock::now() + 20s;
  while (!FirewallDelProcesso() && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(20ms);
  }
  const std::optional<nucleo::StatoFirewall> stato = FirewallDelProcesso();
  ASSERT_TRUE(stato.has_value());
  // The guard read on its own thread and this call reads again here: equal results also need a
  // system that has not changed in between.
  EXPECT_EQ(*stato, LeggiFirewall());
}

}  // namespace
}  // namespace programma
