// Un finto powershell.exe: annota ogni sua partenza in powershell.avviato, accanto a sé, e non
// scrive nulla. Nessun giro deve avviarlo.
#include <windows.h>

#include <string>

#include "aiutanti/windows/sostegno.h"

int wmain() {
  const std::wstring segno = prova::CartellaEseguibile() + L"powershell.avviato";
  const HANDLE h = CreateFileW(segno.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    prova::ScriviTutto(h, std::to_string(GetCurrentProcessId()) + "\n");
    CloseHandle(h);
  }
  return 0;
}
