// Un finto powershell.exe: se riceve esattamente "-NoProfile", "-Command" e l'interrogazione dei
// processi, scrive il contenuto di powershell.txt che sta accanto a lui; se accanto c'è anche
// powershell.dorme, poi resta appeso. Con altri argomenti scrive solo una protesta.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "aiutanti/windows/sostegno.h"
#include "programma/sonde_win.h"

int wmain() {
  const HANDLE uscita = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::vector<std::string> attesi = {"-NoProfile", "-Command",
                                           std::string(programma::InterrogazioneProcessi)};
  int n = 0;
  wchar_t** argomenti = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> ricevuti;
  for (int i = 1; i < n; ++i)
    ricevuti.push_back(sistema::Utf8DaUtf16(argomenti[i]));
  LocalFree(argomenti);
  if (ricevuti != attesi) {
    prova::ScriviTutto(uscita, "argomenti inattesi\n");
    return 1;
  }
  const std::wstring cartella = prova::CartellaEseguibile();
  if (const std::optional<std::string> righe = prova::LeggiFile(cartella + L"powershell.txt")) {
    prova::ScriviTutto(uscita, *righe);
  }
  if (GetFileAttributesW((cartella + L"powershell.dorme").c_str()) != INVALID_FILE_ATTRIBUTES) {
    Sleep(600'000);
  }
  return 0;
}
