/*
 * Checks how RegistroLetture turns local HTTP requests into a short list of reads made by other
 * devices, and how DocumentoGadget writes such a list as JSON. The requests come from richiesta,
 * Annota decides whether one counts, and Elenco and Ultima show what was kept. The registry takes
 * its clock as a function, so most tests move time through a captured variable and can expect
 * exact instants. The JSON test needs no registry and passes Lettura values directly.
 */
#include "nucleo/letture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nucleo {
namespace {

using std::chrono::system_clock;

// Midnight UTC, so the JSON test at the end, with an offset of 60 minutes, expects
// 2026-01-01T01:00:00+01:00 for it.
const system_clock::time_point inizio = system_clock::from_time_t(1'767'225'600);  // 2026-01-01

// L'indirizzo locale è un testo di chi chiama: qui vive fino alla fine dell'espressione.
RichiestaLocale richiesta(std::string remoto, std::string_view locale,
                          std::vector<IntestazioneHTTP> intestazioni = {}) {
  RichiestaLocale r;
  r.metodo = "GET";
  r.target = "/uso.json";
  r.intestazioni = std::move(intestazioni);
  r.indirizzoRemoto = std::move(remoto);
  r.indirizzoLocale = locale;
  return r;
}

// Chi è un altro dispositivo e chi no, e come si scrivono i due indirizzi.
TEST(RegistroLetture, AnnotaSoloGliAltriDispositivi) {
  // When annotata is false, ip and verso stay empty and are not compared.
  struct Caso {
    std::string remoto, locale;
    std::vector<IntestazioneHTTP> intestazioni;
    bool annotata;
    std::string ip, verso;
  };
  const std::vector<Caso> casi = {
      {"192.168.1.50:40000", "192.168.1.20:8787", {}, true, "192.168.1.50", "192.168.1.20"},
      {"[::ffff:192.168.1.50]:40000",
       "[::ffff:192.168.1.20]:8787",
       {},
       true,
       "192.168.1.50",
       "192.168.1.20"},
      {"[::FFFF:10.0.0.7]:1", "[::ffff:10.0.0.1]:8787", {}, true, "10.0.0.7", "10.0.0.1"},
      {"[fe80::2]:5000", "[fe80::1]:8787", {}, true, "fe80::2", "fe80::1"},
      {"[2001:db8::5]:5000",
       "[2001:db8::1]:8787",
       {{"User-Agent", "ESP32"}},
       true,
       "2001:db8::5",
       "2001:db8::1"},
      // Il loopback, in ogni forma.
      {"127.0.0.1:40000", "127.0.0.1:8787", {}, false, "", ""},
      {"127.0.0.2:40000", "192.168.1.20:8787", {}, false, "", ""},
      {"[::1]:40000", "[::1]:8787", {}, false, "", ""},
      {"[::ffff:127.0.0.1]:40000", "[::ffff:192.168.1.20]:8787", {}, false, "", ""},
      {"[0:0:0:0:0:0:0:1]:40000", "[fe80::1]:8787", {}, false, "", ""},
      // Il PC stesso, che si chiama col suo indirizzo di rete.
      {"192.168.1.20:40000", "192.168.1.20:8787", {}, false, "", ""},
      {"[::ffff:192.168.1.20]:40000", "192.168.1.20:8787", {}, false, "", ""},
      {"[FE80::1]:40000", "[fe80::1]:8787", {}, false, "", ""},
      // La pagina di stato aperta su un telefono.
      {"192.168.1.50:40000",
       "192.168.1.20:8787",
       {{"sec-fetch-site", "same-origin"}},
       false,
       "",
       ""},
      {"192.168.1.50:40000", "192.168.1.20:8787", {{"Sec-Fetch-Mode", "cors"}}, false, "", ""},
      // Quel che non si legge non è un gadget.
      {"", "", {}, false, "", ""},
      {"pippo:80", "192.168.1.20:8787", {}, false, "", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.remoto + " -> " + c.locale);
    // A fresh registry for each row keeps the expected count at 1 and the list empty after a
    // refusal.
    RegistroLetture registro([] { return inizio; });
    EXPECT_EQ(registro.Annota(richiesta(c.remoto, c.locale, c.intestazioni)), c.annotata);
    const std::vector<Lettura> elenco = registro.Elenco();
    if (!c.annotata) {
      EXPECT_TRUE(elenco.empty());
      EXPECT_FALSE(registro.Ultima());
      continue;
    }
    EXPECT_EQ(elenco, (std::vector<Lettura>{{c.ip, c.verso, inizio, 1}}));
    EXPECT_EQ(registro.Ultima(), inizio);
  }
}

// Il conto per indirizzo, l'ordine dal più recente, l'ultimo `verso`, e oltre otto indirizzi
// si perde quello letto meno di recente, anche se letto più volte.
TEST(RegistroLetture, ContaOrdinaEPerdeIlMenoRecente) {
  system_clock::time_point adesso = inizio;
  RegistroLetture registro([&adesso] { return adesso; });
  auto leggi = [&](const std::string& ip, const std::string& verso = "192.168.1.20") {
    // The clock moves before the read, so the first read falls at second 1 and the n-th at second
    // n.
    adesso += std::chrono::seconds(1);
    // ASSERT_TRUE leaves only this lambda on failure, not the whole test, and it compiles because
    // the lambda returns void.
    ASSERT_TRUE(registro.Annota(richiesta(ip + ":4000", verso + ":8787")));
  };
  leggi("192.168.1.1");
  leggi("192.168.1.1");
  leggi("192.168.1.1");
  // Addresses .2 to .8 are read at seconds 4 to 10, which fills the eight places together with .1.
  for (int i = 2; i <= 8; ++i)
    leggi("192.168.1." + std::to_string(i));
  // A known address is read through another local address: no place is used up, the count goes to
  // 2 and verso is replaced.
  leggi("192.168.1.5", "10.0.0.20");
  ASSERT_EQ(registro.Elenco().size(), MassimoLetture);
  EXPECT_EQ(registro.Elenco().front(),
            (Lettura{"192.168.1.5", "10.0.0.20", inizio + std::chrono::seconds(11), 2}));
  // Three reads do not move .1 forward: its last one was at second 3, so it stands at the end.
  EXPECT_EQ(registro.Elenco().back(),
            (Lettura{"192.168.1.1", "192.168.1.20", inizio + std::chrono::seconds(3), 3}));

  leggi("192.168.1.9");  // fuori il .1, il meno recente
  const std::vector<Lettura> elenco = registro.Elenco();
  ASSERT_EQ(elenco.size(), MassimoLetture);
  std::vector<std::string> ordine;
  // The prefix "192.168.1." is 10 characters long, so the cut leaves just the final number.
  for (const Lettura& l : elenco)
    ordine.push_back(l.IP.substr(10));
  EXPECT_EQ(ordine, (std::vector<std::string>{"9", "5", "8", "7", "6", "4", "3", "2"}));
  EXPECT_EQ(registro.Ultima(), inizio + std::chrono::seconds(12));

  // The new count is 1, not 4: dropping an address also forgets its earlier reads.
  leggi("192.168.1.1");  // torna da capo, e fuori il .2
  EXPECT_EQ(registro.Elenco().front(),
            (Lettura{"192.168.1.1", "192.168.1.20", inizio + std::chrono::seconds(13), 1}));
  EXPECT_EQ(registro.Elenco().back().IP, "192.168.1.3");
}

// L'orologio che torna indietro non cambia chi è il più recente.
TEST(RegistroLetture, IlPiuRecenteNonDipendeDallOrologio) {
  system_clock::time_point adesso = inizio;
  RegistroLetture registro([&adesso] { return adesso; });
  registro.Annota(richiesta("10.0.0.5:1", "10.0.0.1:8787"));
  adesso -= std::chrono::hours(1);
  registro.Annota(richiesta("10.0.0.6:1", "10.0.0.1:8787"));
  EXPECT_EQ(registro.Elenco().front().IP, "10.0.0.6");
  // Ultima gives the time of the latest recorded read, even though the first one carries a later
  // time.
  EXPECT_EQ(registro.Ultima(), inizio - std::chrono::hours(1));
}

// Otto indirizzi letti da quattro fili: nessuna lettura si perde.
TEST(RegistroLetture, DaPiuFiliInsieme) {
  RegistroLetture registro;
  std::vector<std::thread> fili;
  for (int f = 0; f < 4; ++f) {
    fili.emplace_back([&registro, f] {
      for (int i = 0; i < 1000; ++i) {
        registro.Annota(
            richiesta("10.0.0." + std::to_string(10 + (i + f) % 8) + ":1", "10.0.0.1:8787"));
      }
    });
  }
  for (std::thread& t : fili)
    t.join();
  std::uint64_t totale = 0;
  for (const Lettura& l : registro.Elenco())
    totale += l.Quante;
  EXPECT_EQ(registro.Elenco().size(), MassimoLetture);
  EXPECT_EQ(totale, 4000U);
}

TEST(DocumentoGadget, LetturePoiIndirizzoEFirewall) {
  // Fixes the offset at +60 minutes, so the expected text does not depend on the time zone of the
  // machine.
  const OraLocale piuUno = [](system_clock::time_point t) { return ScomponiConScarto(t, 60); };
  const std::vector<Lettura> letture = {
      {"192.168.1.50", "192.168.1.20", inizio + std::chrono::seconds(65), 42},
      {"fe80::2", "fe80::1", inizio, 1}};
  EXPECT_EQ(DocumentoGadget(letture, "192.168.1.20", std::nullopt, piuUno),
            "{\"letture\":[{\"ip\":\"192.168.1.50\",\"verso\":\"192.168.1.20\","
            "\"ora\":\"2026-01-01T01:01:05+01:00\",\"quante\":42},"
            "{\"ip\":\"fe80::2\",\"verso\":\"fe80::1\",\"ora\":\"2026-01-01T01:00:00+01:00\","
            "\"quante\":1}],\"indirizzo\":\"192.168.1.20\",\"firewall\":null,\"rete\":null}\n");
  // An empty profile becomes a null rete in the last case, while an empty address stays an empty
  // string here.
  EXPECT_EQ(
      DocumentoGadget({}, "", StatoFirewall{"bloccato", "pubblica"}, piuUno),
      "{\"letture\":[],\"indirizzo\":\"\",\"firewall\":\"bloccato\",\"rete\":\"pubblica\"}\n");
  EXPECT_EQ(DocumentoGadget({}, "10.0.0.1", StatoFirewall{"sconosciuto", ""}, piuUno),
            "{\"letture\":[],\"indirizzo\":\"10.0.0.1\",\"firewall\":\"sconosciuto\","
            "\"rete\":null}\n");
}

}  // namespace
}  // namespace nucleo
