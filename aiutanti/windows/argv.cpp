// Scrive la propria riga di comando così come l'ha ricevuta, poi gli argomenti come li leggono
// CommandLineToArgvW e il runtime C: ogni pezzo in UTF-8 chiuso da un byte nullo, ogni lista
// preceduta dal numero dei suoi argomenti. Con "--su-file <file>" come primi argomenti aspetta
// che il processo PROVA_GENITORE sia finito e scrive tutto nel file, preceduto dal verdetto.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

#include "aiutanti/windows/sostegno.h"

int wmain(int argc, wchar_t** argv) {
  std::string uscita = sistema::Utf8DaUtf16(GetCommandLineW());
  uscita += '\0';
  int n = 0;
  wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &n);
  uscita += std::to_string(n > 0 ? n - 1 : 0);
  uscita += '\0';
  for (int i = 1; i < n; ++i) {
    uscita += sistema::Utf8DaUtf16(shell[i]);
    uscita += '\0';
  }
  LocalFree(shell);
  uscita += std::to_string(argc - 1);
  uscita += '\0';
  for (int i = 1; i < argc; ++i) {
    uscita += sistema::Utf8DaUtf16(argv[i]);
    uscita += '\0';
  }

  if (argc >= 3 && std::wcscmp(argv[1], L"--su-file") == 0) {
    bool finito = true;
    const std::wstring pid = prova::Variabile(L"PROVA_GENITORE");
    if (!pid.empty()) {
      const HANDLE genitore = OpenProcess(
          SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(pid.c_str(), nullptr, 10)));
      if (genitore != nullptr) {
        finito = WaitForSingleObject(genitore, 60'000) == WAIT_OBJECT_0;
        CloseHandle(genitore);
      }
    }
    const std::string tutto =
        std::string(finito ? "genitore-finito" : "genitore-vivo") + '\0' + uscita;
    // Scritto a parte e poi rinominato: chi aspetta il file lo vede solo intero.
    const std::wstring file = argv[2];
    const std::wstring parziale = file + L".parziale";
    if (!prova::ScriviFile(parziale, tutto)) return 1;
    return MoveFileExW(parziale.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
  }
  return prova::ScriviTutto(GetStdHandle(STD_OUTPUT_HANDLE), uscita) ? 0 : 1;
}
