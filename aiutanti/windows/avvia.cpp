// "prova_avvia <programma> <riga>": avvia il programma senza aspettarlo, scrive "avviato" o
// "fallito" ed esce subito. Il figlio trova il nostro pid in PROVA_GENITORE.
#include <windows.h>

#include <string>

#include "aiutanti/windows/sostegno.h"
#include "sistema/processi_win.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  SetEnvironmentVariableW(L"PROVA_GENITORE", std::to_wstring(GetCurrentProcessId()).c_str());
  const bool avviato =
      sistema::AvviaSenzaAspettare(sistema::Utf8DaUtf16(argv[1]), sistema::Utf8DaUtf16(argv[2]));
  prova::ScriviTutto(GetStdHandle(STD_OUTPUT_HANDLE), avviato ? "avviato" : "fallito");
  return 0;
}
