#include "nucleo/schede.h"

#include <array>
#include <cstdint>

#include "nucleo/indirizzo_ip.h"
#include "nucleo/testo.h"

namespace nucleo {

namespace {

constexpr std::array<std::string_view, 12> nomiVirtuali = {
    "virtualbox",  "vmware",    "hyper-v",  "vethernet", "docker",    "wsl",
    "tap-windows", "tailscale", "zerotier", "loopback",  "bluetooth", "npcap",
};

// I nomi che Linux, o chi le crea, dà alle interfacce virtuali: docker0 e docker_gwbridge,
// veth1a2b3c, br-3f2a1b4c5d6e (le reti di Docker), virbr0 (libvirt), vmnet8 (VMware), lxcbr0,
// podman0, cni0 e cni-podman0, flannel.1, tailscale0, ztc3q6qjqs (ZeroTier), wg0, tun0, tap0.
constexpr std::array<std::string_view, 14> prefissiVirtualiLinux = {
    "docker", "veth",    "br-",       "virbr", "vmnet", "lxc", "podman",
    "cni",    "flannel", "tailscale", "zt",    "wg",    "tun", "tap",
};

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
bool privato(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168);
}

// Il rango guarda il testo, non l'indirizzo: le forme mappate IPv6 finiscono quindi a 1.
int rango(std::string_view testo) {
  if (testo.starts_with("192.168.")) return 3;
  if (testo.starts_with("10.")) return 2;
  return 1;
}

}  // namespace

bool SembraVirtuale(std::string_view nome) {
  const std::string minuscolo = Minuscolo(nome);
  for (const std::string_view frammento : nomiVirtuali) {
    if (minuscolo.find(frammento) != std::string::npos) return true;
  }
  return false;
}

bool SembraVirtualeSuLinux(std::string_view nome) {
  const std::string minuscolo = Minuscolo(nome);
  for (const std::string_view prefisso : prefissiVirtualiLinux) {
    if (minuscolo.starts_with(prefisso)) return true;
  }
  return false;
}

std::string ScegliIP(const std::vector<std::string>& testi) {
  int migliore = 0;
  std::string scelto;
  for (const std::string& testo : testi) {
    const auto ip = AnalizzaIP(testo);
    if (!ip) continue;
    const auto v4 = ComeIPv4(*ip);
    if (!v4 || !privato(*v4)) continue;
    const int r = rango(testo);
    if (r > migliore) {
      migliore = r;
      scelto = testo;
    }
  }
  return scelto;
}

std::string ScegliIPDaSchede(const std::vector<Scheda>& schede, std::string_view preferito) {
  return ScegliIPDaSchede(schede, preferito, SembraVirtuale);
}

std::string ScegliIPDaSchede(const std::vector<Scheda>& schede, std::string_view preferito,
                             bool (*sembraVirtuale)(std::string_view)) {
  std::vector<std::string> tutti;
  std::vector<std::string> reali;
  bool preferitoSuVirtuale = false;
  for (const Scheda& scheda : schede) {
    const bool virtuale = sembraVirtuale(scheda.Nome);
    for (const std::string& indirizzo : scheda.Indirizzi) {
      tutti.push_back(indirizzo);
      const bool uscita = !preferito.empty() && indirizzo == preferito;
      if (virtuale) {
        preferitoSuVirtuale = preferitoSuVirtuale || uscita;
        continue;
      }
      // L'uscita verso internet di una VPN (o di un'altra scheda virtuale) non è la rete di
      // casa: il gadget non ci arriverebbe. Conta solo quella di una scheda reale.
      if (uscita) return std::string(preferito);
      reali.push_back(indirizzo);
    }
  }
  if (std::string scelto = ScegliIP(reali); !scelto.empty()) return scelto;
  // Nessuna scheda reale serve: con uno switch esterno di Hyper-V la scheda di rete vera si
  // presenta come "vEthernet (...)", e allora l'uscita, anche se virtuale, è la rete di casa
  // più probabile.
  if (preferitoSuVirtuale) return std::string(preferito);
  return ScegliIP(tutti);
}

}  // namespace nucleo
