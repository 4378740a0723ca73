// winsock2 prima di windows.h, e iphlpapi dopo entrambi: l'ordine conta.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nucleo/indirizzo_ip.h"
#include "nucleo/percorsi.h"
#include "nucleo/riconoscitori.h"
#include "nucleo/schede.h"
#include "programma/sonde.h"
#include "programma/sonde_win.h"
#include "sistema/processi.h"
#include "sistema/utf16.h"

namespace programma {

using sistema::Utf16DaUtf8;
using sistema::Utf8DaUtf16;
using sistema::VariabileAmbiente;

namespace {

static_assert(InterrogazioneProcessi.size() == 137);

bool winsockPronto() {
  static const bool pronto = [] {
    WSADATA dati;
    return WSAStartup(MAKEWORD(2, 2), &dati) == 0;
  }();
  return pronto;
}

class Presa {
 public:
  explicit Presa(SOCKET s) : s_(s) {}
  ~Presa() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Presa(const Presa&) = delete;
  Presa& operator=(const Presa&) = delete;
  SOCKET Get() const { return s_; }

 private:
  SOCKET s_;
};

std::string testoDaSockaddr(const SOCKADDR* indirizzo, int lunghezza) {
  if (indirizzo == nullptr) return {};
  if (indirizzo->sa_family == AF_INET && lunghezza >= static_cast<int>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(indirizzo);
    return nucleo::DecimalePuntato(
        std::span(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), sizeof(v4->sin_addr)));
  }
  if (indirizzo->sa_family == AF_INET6 && lunghezza >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(indirizzo);
    return nucleo::DecimalePuntato(
        std::span(reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr), sizeof(v6->sin6_addr)));
  }
  return {};
}

}  // namespace

std::string VersioneClaudeEntro(std::chrono::milliseconds scadenza) {
  // Né l'avvio, né il codice d'uscita, né la scadenza contano: solo ciò che è stato scritto.
  return nucleo::EstraiVersione(
      sistema::EseguiConScadenza("cmd", {"/c", "claude --version"}, scadenza).uscita);
}

bool LavorandoWindowsEntro(std::chrono::milliseconds scadenza) {
  const sistema::EsitoComando esito = sistema::EseguiConScadenza(
      "powershell", {"-NoProfile", "-Command", std::string(InterrogazioneProcessi)}, scadenza);
  if (esito.scaduto) return false;
  // Si taglia ai soli a capo: i ritorni carrello restano, e il pezzo dopo l'ultimo conta.
  std::vector<std::string> righe;
  std::size_t inizio = 0;
  for (;;) {
    const std::size_t fine = esito.uscita.find('\n', inizio);
    if (fine == std::string::npos) break;
    righe.push_back(esito.uscita.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  righe.push_back(esito.uscita.substr(inizio));
  return nucleo::FiltraProcessi(righe, static_cast<std::int64_t>(GetCurrentProcessId()));
}

bool LavorandoWindowsDelProcesso() {
  return LavorandoWindowsEntro(ScadenzaAttivita);
}

std::vector<nucleo::Scheda> SchedeLocaliDelProcesso() {
  constexpr ULONG flag = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG dimensione = 16 * 1024;
  std::vector<std::uint64_t> memoria;  // allineata come la struttura vuole
  ULONG esito = ERROR_BUFFER_OVERFLOW;
  // Fra una chiamata e l'altra le schede possono cambiare: qualche tentativo, non infiniti.
  for (int tentativo = 0; tentativo < 4 && esito == ERROR_BUFFER_OVERFLOW; ++tentativo) {
    memoria.assign(dimensione / sizeof(std::uint64_t) + 1, 0);
    dimensione = static_cast<ULONG>(memoria.size() * sizeof(std::uint64_t));
    esito =
        GetAdaptersAddresses(AF_UNSPEC, flag, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(memoria.data()), &dimensione);
  }
  if (esito != NO_ERROR) return {};

  std::vector<nucleo::Scheda> schede;
  for (const IP_ADAPTER_ADDRESSES* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(memoria.data());
       a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    nucleo::Scheda scheda;
    if (a->FriendlyName != nullptr) scheda.Nome = Utf8DaUtf16(a->FriendlyName);
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      std::string testo = testoDaSockaddr(u->Address.lpSockaddr, u->Address.iSockaddrLength);
      if (!testo.empty()) scheda.Indirizzi.push_back(std::move(testo));
    }
    if (!scheda.Indirizzi.empty()) schede.push_back(std::move(scheda));
  }
  return schede;
}

std::string IpDiUscitaVerso(std::string_view ipv4) {
  if (!winsockPronto()) return {};
  sockaddr_in destinazione{};
  destinazione.sin_family = AF_INET;
  destinazione.sin_port = htons(80);
  if (inet_pton(AF_INET, std::string(ipv4).c_str(), &destinazione.sin_addr) != 1) return {};
  const Presa presa(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (presa.Get() == INVALID_SOCKET) return {};
  // Collegare una presa UDP non spedisce nulla: fa solo scegliere al sistema la strada.
  if (connect(presa.Get(), reinterpret_cast<const sockaddr*>(&destinazione),
              sizeof(destinazione)) != 0) {
    return {};
  }
  sockaddr_storage locale{};
  int lunghezza = sizeof(locale);
  if (getsockname(presa.Get(), reinterpret_cast<sockaddr*>(&locale), &lunghezza) != 0) return {};
  return testoDaSockaddr(reinterpret_cast<const SOCKADDR*>(&locale), lunghezza);
}

bool SembraVirtualeDelProcesso(std::string_view nome) {
  return nucleo::SembraVirtuale(nome);
}

}  // namespace programma
