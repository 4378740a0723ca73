#include "nucleo/schede.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nucleo {
namespace {

TEST(SchedeTest, SembraVirtuale) {
  struct Caso {
    std::string nome;
    bool virtuale;
  };
  const std::vector<Caso> casi = {
      {"vEthernet (WSL)", true},
      {"VirtualBox Host-Only Network", true},
      {"Bluetooth Network Connection", true},
      {"Tailscale", true},
      {"VMware Network Adapter VMnet8", true},
      {"Hyper-V Virtual Ethernet Adapter", true},
      {"DockerNAT", true},
      {"WSL", true},
      {"TAP-Windows Adapter V9", true},
      {"ZeroTier One [8056c2e21c000001]", true},
      {"Npcap Loopback Adapter", true},
      {"Loopback Pseudo-Interface 1", true},
      {"Doc\u212Aer", true},  // il segno Kelvin diventa una k minuscola
      {"Ethernet", false},
      {"Wi-Fi", false},
      {"Ethernet 2", false},
      {"Connessione alla rete locale (LAN)", false},
      {"W S L", false},
      {"", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(SembraVirtuale(c.nome), c.virtuale);
  }
}

TEST(SchedeTest, SembraVirtualeSuLinux) {
  struct Caso {
    std::string nome;
    bool virtuale;
  };
  const std::vector<Caso> casi = {
      // Come Linux e i programmi che le creano chiamano davvero le interfacce virtuali.
      {"docker0", true},
      {"docker_gwbridge", true},
      {"veth1a2b3c4", true},
      {"br-3f2a1b4c5d6e", true},
      {"virbr0", true},
      {"virbr0-nic", true},
      {"vmnet1", true},
      {"vmnet8", true},
      {"lxcbr0", true},
      {"podman0", true},
      {"cni0", true},
      {"cni-podman0", true},
      {"flannel.1", true},
      {"tailscale0", true},
      {"ztc3q6qjqs", true},
      {"wg0", true},
      {"tun0", true},
      {"tap0", true},
      {"Docker0", true},
      // Le schede vere: i nomi classici, quelli stabili di systemd, i ponti fatti a mano, i
      // modem e le chiavette USB.
      {"eth0", false},
      {"enp3s0", false},
      {"wlp2s0", false},
      {"wlan0", false},
      {"eno1", false},
      {"ens33", false},
      {"enx00e04c680001", false},
      {"br0", false},
      {"bond0", false},
      {"wwan0", false},
      {"usb0", false},
      // Nomi ipotetici che contengono un prefisso a metà: non contano.
      {"casa-tap0", false},
      {"lan-wg", false},
      {"enzt0", false},
      {"mybr-lan", false},
      {"ethdocker", false},
      // I nomi di Windows non valgono qui, né il vuoto.
      {"VirtualBox Host-Only Network", false},
      {"", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(SembraVirtualeSuLinux(c.nome), c.virtuale);
  }
}

TEST(SchedeTest, SoloIPv4Privati) {
  struct Caso {
    std::string testo;
    bool privato;
  };
  const std::vector<Caso> casi = {
      {"10.0.0.0", true},           {"10.255.255.255", true},  {"9.255.255.255", false},
      {"11.0.0.0", false},          {"172.15.255.255", false}, {"172.16.0.0", true},
      {"172.31.255.255", true},     {"172.32.0.0", false},     {"192.167.255.255", false},
      {"192.168.0.0", true},        {"192.168.255.255", true}, {"192.169.0.0", false},
      {"100.64.0.1", false},        {"203.0.113.5", false},    {"127.0.0.1", false},
      {"169.254.1.1", false},       {"::ffff:10.1.2.3", true}, {"::ffff:172.16.0.1", true},
      {"::FFFF:a00:1", true},  // 10.0.0.1 mappato, in esadecimale
      {"::ffff:172.32.0.1", false}, {"::ffff:8.8.8.8", false}, {"::10.0.0.1", false},
      {"fe80::1", false},           {"fd00::1", false},        {"010.0.0.1", false},
      {"10.0.0.1 ", false},         {"192.168.1", false},      {"", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    EXPECT_EQ(ScegliIP({c.testo}), c.privato ? c.testo : "");
  }
}

TEST(SchedeTest, ScegliIP) {
  struct Caso {
    const char* nome;
    std::vector<std::string> testi;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"192.168 batte 10 e 172, vince il primo",
       {"172.16.0.5", "10.0.0.7", "192.168.1.9", "192.168.1.10"},
       "192.168.1.9"},
      {"a parità vince il primo", {"172.20.1.1", "172.16.0.1"}, "172.20.1.1"},
      {"un 10 dopo un 172 lo sostituisce, un 172 dopo un 10 no",
       {"172.16.0.1", "10.0.0.1", "172.17.0.1"},
       "10.0.0.1"},
      {"niente di adatto",
       {"203.0.113.5", "fe80::1", "192.168.001.2", "172.32.0.1", "100.64.0.1", ""},
       ""},
      {"mappato da solo", {"::ffff:192.168.1.5"}, "::ffff:192.168.1.5"},
      {"mappato vale 1, un 10 dopo vince", {"::ffff:192.168.1.5", "10.0.0.1"}, "10.0.0.1"},
      {"mappato vale 1, a parità resta il primo",
       {"::ffff:192.168.1.5", "172.16.0.1"},
       "::ffff:192.168.1.5"},
      {"restituito così com'è scritto", {"::FFFF:C0A8:0105"}, "::FFFF:C0A8:0105"},
      {"il prefisso conta solo se il testo è un indirizzo",
       {"192.168.1", "192.168.1.2 ", "10.0.0.1"},
       "10.0.0.1"},
      {"lista vuota", {}, ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ScegliIP(c.testi), c.atteso);
  }
}

TEST(SchedeTest, ScegliIPDaSchede) {
  struct Caso {
    const char* nome;
    std::vector<Scheda> schede;
    std::string preferito;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"la scheda reale batte una virtuale di rango migliore",
       {{"Ethernet", {"172.16.0.5"}}, {"VirtualBox Host-Only Network", {"192.168.56.1"}}},
       "",
       "172.16.0.5"},
      {"senza schede reali va bene una virtuale",
       {{"vEthernet (WSL)", {"172.28.0.1"}}},
       "",
       "172.28.0.1"},
      {"la virtuale se la reale ha solo indirizzi pubblici",
       {{"Ethernet", {"203.0.113.5"}}, {"VirtualBox Host-Only Network", {"192.168.56.1"}}},
       "",
       "192.168.56.1"},
      {"il preferito di una VPN non vince sulla rete di casa",
       {{"Wi-Fi", {"192.168.1.20"}}, {"Tailscale", {"100.100.1.2"}}},
       "100.100.1.2",
       "192.168.1.20"},
      {"il preferito di una VPN privata non vince neppure col rango migliore",
       {{"Ethernet", {"10.0.0.5"}}, {"TAP-Windows Adapter V9", {"192.168.200.2"}}},
       "192.168.200.2",
       "10.0.0.5"},
      {"il preferito virtuale, da solo, passa per il rango",
       {{"vEthernet (WSL)", {"172.28.0.1"}}},
       "172.28.0.1",
       "172.28.0.1"},
      {"il preferito virtuale e non privato, da solo, passa perché è l'uscita",
       {{"Tailscale", {"100.100.1.2"}}},
       "100.100.1.2",
       "100.100.1.2"},
      {"lo stesso indirizzo su una virtuale e su una reale: conta la reale",
       {{"ZeroTier One", {"192.168.1.7"}}, {"Ethernet", {"192.168.0.9", "192.168.1.7"}}},
       "192.168.1.7",
       "192.168.1.7"},
      {"il preferito reale vince sul rango migliore",
       {{"Ethernet", {"192.168.1.2"}}, {"Wi-Fi", {"10.1.2.3"}}},
       "10.1.2.3",
       "10.1.2.3"},
      {"preferito assente: si sceglie per rango",
       {{"Ethernet", {"172.16.0.5", "10.0.0.3"}}, {"Wi-Fi", {"192.168.1.20"}}},
       "192.168.1.99",
       "192.168.1.20"},
      {"il preferito deve coincidere byte per byte",
       {{"Ethernet", {"10.0.0.5", "192.168.1.20"}}},
       "10.0.0.05",
       "192.168.1.20"},
      {"un preferito vuoto non coincide con un indirizzo vuoto",
       {{"Ethernet", {"", "10.0.0.1"}}},
       "",
       "10.0.0.1"},
      {"nessuna scheda", {}, "", ""},
      {"nessuna scheda, con preferito", {}, "192.168.1.2", ""},
      // Tutte virtuali: con uno switch esterno di Hyper-V la scheda vera è "vEthernet (...)".
      {"Hyper-V: lo switch esterno, unica scheda, porta l'uscita",
       {{"vEthernet (External)", {"10.0.0.30"}}},
       "10.0.0.30",
       "10.0.0.30"},
      {"Hyper-V: l'uscita sullo switch esterno batte il Default Switch di rango migliore",
       {{"vEthernet (Default Switch)", {"192.168.240.1"}}, {"vEthernet (External)", {"10.0.0.30"}}},
       "10.0.0.30",
       "10.0.0.30"},
      {"Hyper-V: l'uscita anche se pubblica, fra sole virtuali",
       {{"vEthernet (WSL)", {"172.28.0.1"}}, {"vEthernet (External)", {"203.0.113.7"}}},
       "203.0.113.7",
       "203.0.113.7"},
      {"sole virtuali senza uscita nota: il rango su tutte",
       {{"vEthernet (WSL)", {"172.28.0.1"}}, {"vEthernet (External)", {"10.0.0.30"}}},
       "",
       "10.0.0.30"},
      {"sole virtuali, l'uscita non è di nessuna: il rango su tutte",
       {{"vEthernet (WSL)", {"172.28.0.1"}}, {"VirtualBox Host-Only Network", {"192.168.56.1"}}},
       "10.9.9.9",
       "192.168.56.1"},
      {"la reale con solo un pubblico: l'uscita virtuale batte il rango di tutte",
       {{"Ethernet", {"203.0.113.5"}},
        {"VirtualBox Host-Only Network", {"192.168.56.1"}},
        {"vEthernet (External)", {"10.0.0.30"}}},
       "10.0.0.30",
       "10.0.0.30"},
      {"solo un pubblico", {{"Ethernet", {"203.0.113.5"}}}, "", ""},
      {"solo un pubblico, che è il preferito",
       {{"Ethernet", {"203.0.113.5"}}},
       "203.0.113.5",
       "203.0.113.5"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ScegliIPDaSchede(c.schede, c.preferito), c.atteso);
  }
}

TEST(SchedeTest, ScegliIPDaSchedeConINomiDiLinux) {
  struct Caso {
    const char* nome;
    std::vector<Scheda> schede;
    std::string preferito;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"la scheda vera batte il ponte di Docker di rango migliore",
       {{"docker0", {"192.168.99.1"}}, {"enp3s0", {"172.16.0.5"}}},
       "",
       "172.16.0.5"},
      {"l'uscita su WireGuard non vince sulla rete di casa",
       {{"wlp2s0", {"192.168.1.20"}}, {"wg0", {"10.8.0.2"}}},
       "10.8.0.2",
       "192.168.1.20"},
      {"l'uscita su una scheda vera vince sul rango",
       {{"eth0", {"192.168.1.2"}}, {"br0", {"10.1.2.3"}}},
       "10.1.2.3",
       "10.1.2.3"},
      {"senza schede vere va bene una virtuale",
       {{"virbr0", {"192.168.122.1"}}},
       "",
       "192.168.122.1"},
      {"sole virtuali: l'uscita batte il rango",
       {{"docker0", {"172.17.0.1"}}, {"virbr0", {"192.168.122.1"}}, {"tap0", {"10.0.0.30"}}},
       "10.0.0.30",
       "10.0.0.30"},
      {"sole virtuali senza uscita: il rango su tutte",
       {{"docker0", {"172.17.0.1"}}, {"virbr0", {"192.168.122.1"}}, {"tap0", {"10.0.0.30"}}},
       "",
       "192.168.122.1"},
      {"sole virtuali, uscita pubblica su WireGuard",
       {{"wg0", {"100.64.0.2"}}, {"docker0", {"172.17.0.1"}}},
       "100.64.0.2",
       "100.64.0.2"},
      {"la vera con solo un pubblico: l'uscita su una virtuale batte il rango",
       {{"eth0", {"203.0.113.5"}}, {"virbr0", {"192.168.122.1"}}, {"tun0", {"10.8.0.2"}}},
       "10.8.0.2",
       "10.8.0.2"},
      // Per il riconoscitore di Windows wg0 non è virtuale: qui la scelta si vede nel risultato.
      {"wg0 è virtuale solo per Linux",
       {{"wg0", {"192.168.200.2"}}, {"eno1", {"10.0.0.5"}}},
       "192.168.200.2",
       "10.0.0.5"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ScegliIPDaSchede(c.schede, c.preferito, SembraVirtualeSuLinux), c.atteso);
  }
  // Gli stessi nomi letti con il riconoscitore di Windows: wg0 sembra vera e il suo indirizzo,
  // preferito, vince.
  EXPECT_EQ(ScegliIPDaSchede({{"wg0", {"192.168.200.2"}}, {"eno1", {"10.0.0.5"}}}, "192.168.200.2"),
            "192.168.200.2");
}

}  // namespace
}  // namespace nucleo
