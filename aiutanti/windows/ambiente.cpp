// Scrive, una per riga, come è stato avviato: la richiesta di finestra nascosta, che cosa c'è
// sull'ingresso e sull'errore standard, la cartella corrente, la variabile PROVA_AMBIENTE e
// NoDefaultCurrentDirectoryInExePath.
// Con un numero come argomento segnala l'evento con quella maniglia, se l'ha ereditato.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "aiutanti/windows/sostegno.h"

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) {
    SetEvent(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10))));
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  GetStartupInfoW(&si);
  std::string uscita = "mostra=" + std::to_string((si.dwFlags & STARTF_USESHOWWINDOW) ? 1 : 0) +
                       "," + std::to_string(si.wShowWindow) + "\n";

  // Il dispositivo nullo dà subito la fine; un ingresso ereditato potrebbe non darla mai.
  const HANDLE ingresso = GetStdHandle(STD_INPUT_HANDLE);
  std::size_t letti = 0;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(ingresso, buffer, sizeof(buffer), &n, nullptr) && n > 0)
    letti += n;
  uscita +=
      "ingresso=" + std::to_string(GetFileType(ingresso)) + "," + std::to_string(letti) + "\n";
  uscita += "errore=" + std::to_string(GetFileType(GetStdHandle(STD_ERROR_HANDLE))) + "\n";

  wchar_t cartella[MAX_PATH * 4];
  const DWORD lunga = GetCurrentDirectoryW(MAX_PATH * 4, cartella);
  uscita += "cartella=" + sistema::Utf8DaUtf16(std::wstring_view(cartella, lunga)) + "\n";
  uscita += "console=" + std::to_string(GetConsoleWindow() != nullptr ? 1 : 0) + "\n";
  uscita += "variabile=" + sistema::Utf8DaUtf16(prova::Variabile(L"PROVA_AMBIENTE")) + "\n";
  bool presente = false;
  const std::wstring noCorrente =
      prova::Variabile(L"NoDefaultCurrentDirectoryInExePath", &presente);
  uscita +=
      "nocorrente=" + (presente ? sistema::Utf8DaUtf16(noCorrente) : std::string("assente")) + "\n";
  return prova::ScriviTutto(GetStdHandle(STD_OUTPUT_HANDLE), uscita) ? 0 : 1;
}
