// "banco_sonda [giri]": quanto costa la sonda dei processi a ogni giro, contro un EnumProcesses
// nudo e contro la domanda a PowerShell di una volta (stessi argomenti). Tutto gira in un job,
// che conta i figli e, su Windows, anche il loro tempo di CPU (Wine 8 lo lascia a zero: lì vale
// solo quello di questo processo).
#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "programma/sonde_win.h"
#include "sistema/processi.h"

namespace {

struct Conto {
  double cpuMs = 0;     // utente più nucleo di questo processo
  double cpuJobMs = 0;  // lo stesso, figli compresi
  double muroMs = 0;    // tempo vero
  long long figli = 0;
};

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION contabilita(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr);
  return info;
}

std::int64_t cpuProprio() {
  FILETIME creato;
  FILETIME finito;
  FILETIME nucleo;
  FILETIME utente;
  GetProcessTimes(GetCurrentProcess(), &creato, &finito, &nucleo, &utente);
  const auto valore = [](FILETIME f) {
    return (static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return valore(nucleo) + valore(utente);
}

Conto misura(HANDLE job, int giri, const std::function<void()>& giro) {
  LARGE_INTEGER frequenza;
  LARGE_INTEGER inizio;
  LARGE_INTEGER fine;
  QueryPerformanceFrequency(&frequenza);
  const JOBOBJECT_BASIC_ACCOUNTING_INFORMATION prima = contabilita(job);
  const std::int64_t cpuPrima = cpuProprio();
  QueryPerformanceCounter(&inizio);
  for (int i = 0; i < giri; ++i)
    giro();
  QueryPerformanceCounter(&fine);
  const std::int64_t cpuDopo = cpuProprio();
  const JOBOBJECT_BASIC_ACCOUNTING_INFORMATION dopo = contabilita(job);
  // In centinaia di nanosecondi, come i FILETIME.
  const auto tempoJob = (dopo.TotalUserTime.QuadPart + dopo.TotalKernelTime.QuadPart) -
                        (prima.TotalUserTime.QuadPart + prima.TotalKernelTime.QuadPart);
  Conto c;
  c.cpuMs = static_cast<double>(cpuDopo - cpuPrima) / 1e4 / giri;
  c.cpuJobMs = static_cast<double>(tempoJob) / 1e4 / giri;
  c.muroMs = static_cast<double>(fine.QuadPart - inizio.QuadPart) * 1e3 /
             static_cast<double>(frequenza.QuadPart) / giri;
  c.figli = static_cast<long long>(dopo.TotalProcesses - prima.TotalProcesses);
  return c;
}

void stampa(const char* nome, int giri, const Conto& c) {
  std::printf(
      "%-22s %4d giri: CPU %8.3f ms/giro (con i figli %8.3f), tempo %8.3f ms/giro, "
      "processi avviati %lld\n",
      nome, giri, c.cpuMs, c.cpuJobMs, c.muroMs, c.figli);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int giri = argc > 1 ? static_cast<int>(std::wcstol(argv[1], nullptr, 10)) : 100;
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr || !AssignProcessToJobObject(job, GetCurrentProcess())) {
    std::printf("job non disponibile\n");
    return 1;
  }
  std::vector<DWORD> pid(4096);
  DWORD byte = 0;
  EnumProcesses(pid.data(), static_cast<DWORD>(pid.size() * sizeof(DWORD)), &byte);
  std::printf("processi elencati: %lu\n", static_cast<unsigned long>(byte / sizeof(DWORD)));

  bool lavorando = false;
  stampa("EnumProcesses nudo", giri, misura(job, giri, [&] {
           EnumProcesses(pid.data(), static_cast<DWORD>(pid.size() * sizeof(DWORD)), &byte);
         }));
  stampa("sonda", giri,
         misura(job, giri, [&] { lavorando = programma::LavorandoWindowsDelProcesso(); }));
  std::printf("sonda: %s\n", lavorando ? "al lavoro" : "non al lavoro");
  // La domanda di una volta, per confronto: pochi giri, costa un processo ciascuno.
  const int giriPowershell = giri < 5 ? giri : 5;
  stampa("powershell (com'era)", giriPowershell, misura(job, giriPowershell, [] {
           sistema::EseguiConScadenza(
               "powershell",
               {"-NoProfile", "-Command",
                "Get-CimInstance Win32_Process | Where-Object { $_.CommandLine -like '*claude*' } "
                "| ForEach-Object { \"$($_.ProcessId)|$($_.CommandLine)\" }"},
               std::chrono::seconds(15));
         }));
  return 0;
}
