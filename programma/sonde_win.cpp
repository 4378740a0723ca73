// winsock2 prima di windows.h, e iphlpapi dopo entrambi: l'ordine conta.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <psapi.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

using NtQueryInformationProcessFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG,
                                                     PULONG);

// Da ntdll a runtime: l'exe parte anche dove l'entrata mancasse.
NtQueryInformationProcessFn ntQueryInformationProcess() {
  static const auto funzione = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<NtQueryInformationProcessFn>(reinterpret_cast<void*>(
                                  GetProcAddress(ntdll, "NtQueryInformationProcess")));
  }();
  return funzione;
}

constexpr auto classeRigaDiComando = static_cast<PROCESSINFOCLASS>(60);
constexpr auto statoClasseInvalida = static_cast<NTSTATUS>(0xC0000003L);

class Maniglia {
 public:
  explicit Maniglia(HANDLE h) : h_(h) {}
  ~Maniglia() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  Maniglia(const Maniglia&) = delete;
  Maniglia& operator=(const Maniglia&) = delete;
  HANDLE Get() const { return h_; }

 private:
  HANDLE h_;
};

std::vector<std::uint32_t> elencaPid() {
  std::vector<DWORD> pid(1024);
  for (;;) {
    DWORD byte = 0;
    if (!EnumProcesses(pid.data(), static_cast<DWORD>(pid.size() * sizeof(DWORD)), &byte)) {
      return {};
    }
    // Pieno fino all'orlo: forse ce n'erano altri.
    if (byte < pid.size() * sizeof(DWORD)) {
      pid.resize(byte / sizeof(DWORD));
      return {pid.begin(), pid.end()};
    }
    pid.resize(pid.size() * 2);
  }
}

RigaDiProcesso leggiRiga(std::uint32_t pid) {
  const NtQueryInformationProcessFn chiedi = ntQueryInformationProcess();
  if (chiedi == nullptr) return {LetturaRiga::ClasseRifiutata, {}};
  const Maniglia processo(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (processo.Get() == nullptr) return {};
  // Una UNICODE_STRING seguita dai suoi caratteri; allineata come la struttura vuole.
  std::vector<std::uint64_t> memoria(512);
  for (int tentativo = 0; tentativo < 3; ++tentativo) {
    ULONG serve = 0;
    const NTSTATUS stato =
        chiedi(processo.Get(), classeRigaDiComando, memoria.data(),
               static_cast<ULONG>(memoria.size() * sizeof(std::uint64_t)), &serve);
    if (stato == statoClasseInvalida) return {LetturaRiga::ClasseRifiutata, {}};
    // Troppo piccola, con qualunque dei codici che il sistema usa per dirlo: quanto serve.
    if (stato < 0 && serve > memoria.size() * sizeof(std::uint64_t)) {
      memoria.assign(serve / sizeof(std::uint64_t) + 1, 0);
      continue;
    }
    if (stato < 0) return {};
    const auto* riga = reinterpret_cast<const UNICODE_STRING*>(memoria.data());
    if (riga->Buffer == nullptr || riga->Length == 0) return {LetturaRiga::Letta, {}};
    return {LetturaRiga::Letta,
            Utf8DaUtf16(std::wstring_view(riga->Buffer, riga->Length / sizeof(wchar_t)))};
  }
  return {};
}

std::optional<std::string> leggiRigaDalBlocco(std::uint32_t pid) {
  const NtQueryInformationProcessFn chiedi = ntQueryInformationProcess();
  if (chiedi == nullptr) return std::nullopt;
  const Maniglia processo(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  if (processo.Get() == nullptr) return std::nullopt;
  PROCESS_BASIC_INFORMATION base{};
  if (chiedi(processo.Get(), ProcessBasicInformation, &base, sizeof(base), nullptr) < 0 ||
      base.PebBaseAddress == nullptr) {
    return std::nullopt;
  }
  const auto leggi = [&](const void* da, void* in, std::size_t quanti) {
    SIZE_T letti = 0;
    return ReadProcessMemory(processo.Get(), da, in, quanti, &letti) != 0 && letti == quanti;
  };
  const auto* indirizzo = reinterpret_cast<const std::byte*>(base.PebBaseAddress);
  RTL_USER_PROCESS_PARAMETERS* parametri = nullptr;
  if (!leggi(indirizzo + offsetof(PEB, ProcessParameters), &parametri, sizeof(parametri)) ||
      parametri == nullptr) {
    return std::nullopt;
  }
  UNICODE_STRING riga{};
  if (!leggi(reinterpret_cast<const std::byte*>(parametri) +
                 offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine),
             &riga, sizeof(riga))) {
    return std::nullopt;
  }
  if (riga.Buffer == nullptr || riga.Length == 0) return std::string();
  std::wstring testo(riga.Length / sizeof(wchar_t), L'\0');
  if (!leggi(riga.Buffer, testo.data(), testo.size() * sizeof(wchar_t))) return std::nullopt;
  return Utf8DaUtf16(testo);
}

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

bool LavorandoSecondoPerProve(const MosseProcessi& mosse, std::uint32_t pidProprio,
                              std::chrono::milliseconds scadenza) {
  const auto fine = mosse.Adesso() + scadenza;
  const auto proprio = static_cast<std::int64_t>(pidProprio);
  // Un sistema che rifiuta la classe la rifiuta a tutti: non si torna a chiederla.
  bool rifiutata = false;
  std::vector<std::string> riga(1);
  for (const std::uint32_t pid : mosse.ElencaPid()) {
    if (mosse.Adesso() >= fine) return false;
    if (pid == pidProprio) continue;
    std::optional<std::string> comando;
    if (!rifiutata) {
      RigaDiProcesso letta = mosse.LeggiRiga(pid);
      if (letta.Esito == LetturaRiga::Letta) comando = std::move(letta.Riga);
      rifiutata = letta.Esito == LetturaRiga::ClasseRifiutata;
    }
    if (rifiutata) comando = mosse.LeggiRigaDalBlocco(pid);
    if (!comando) continue;
    riga[0] = std::to_string(pid) + "|" + *comando;
    // Una lettura finita oltre la scadenza non conta più.
    if (nucleo::FiltraProcessi(riga, proprio)) return mosse.Adesso() < fine;
  }
  return false;
}

MosseProcessi MosseDelProcesso() {
  return {elencaPid, leggiRiga, leggiRigaDalBlocco, std::chrono::steady_clock::now};
}

bool LavorandoWindowsEntro(std::chrono::milliseconds scadenza) {
  static const MosseProcessi mosse = MosseDelProcesso();
  return LavorandoSecondoPerProve(mosse, GetCurrentProcessId(), scadenza);
}

bool LavorandoWindowsDelProcesso() {
  return LavorandoWindowsEntro(ScadenzaAttivita);
}

std::vector<std::uint64_t> LeggiSchedeDiRete(unsigned long flag) {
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
  if (esito != NO_ERROR) memoria.clear();
  return memoria;
}

std::vector<nucleo::Scheda> SchedeLocaliDelProcesso() {
  const std::vector<std::uint64_t> memoria =
      LeggiSchedeDiRete(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER);
  if (memoria.empty()) return {};

  std::vector<nucleo::Scheda> schede;
  for (auto a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(memoria.data()); a != nullptr;
       a = a->Next) {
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
