#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ciclo.h"
#include "percorsi.h"
#include "rete/client_http.h"
#include "sonde.h"

namespace pc {

namespace {

constexpr std::chrono::seconds tempoMassimoRichiesta{20};

// USERPROFILE in UTF-8; vuoto se manca. Letta larga: getenv passerebbe dalla code page ANSI.
std::string cartellaUtente() {
  const DWORD serve = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (serve == 0) return {};
  std::wstring largo(serve, L'\0');
  const DWORD scritti = GetEnvironmentVariableW(L"USERPROFILE", largo.data(), serve);
  if (scritti == 0 || scritti >= serve) return {};
  largo.resize(scritti);
  const int n = WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace

void cicloEterno() {
  // Preparazione, una volta sola e in quest'ordine; il primo giro aspetta la sonda di versione.
  const std::string percorso = PercorsoCredenziali(cartellaUtente());
  const std::unique_ptr<lettore::ClientHTTP> client = rete::NuovoClientHTTP(
      std::chrono::duration_cast<std::chrono::milliseconds>(tempoMassimoRichiesta));
  const std::string versione = versioneClaude();
  const Orologio orologio = OrologioDiSistema();
  lettore::Motore motore = MotoreDelCiclo(percorso, *client, TICCHETTO_URL_ENDPOINT, versione,
                                          lavorandoWindows, orologio);
  for (;;) {
    const std::chrono::nanoseconds attesa =
        GiroDelCiclo(motore, FotografiaDelProcesso(), statoIstantaneo, versione, orologio);
    std::this_thread::sleep_for(attesa);
  }
}

}  // namespace pc
