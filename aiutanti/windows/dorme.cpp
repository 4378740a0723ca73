// "prova_dorme <ms> [nipote]": scrive "prima", dorme, scrive "dopo". Con "nipote" avvia prima
// una copia di sé, che eredita le stesse uscite, e ne scrive il pid.
#include <windows.h>

#include <cwchar>
#include <string>

#include "aiutanti/windows/sostegno.h"

int wmain(int argc, wchar_t** argv) {
  const HANDLE uscita = GetStdHandle(STD_OUTPUT_HANDLE);
  prova::ScriviTutto(uscita, "prima\n");
  const DWORD ms = argc > 1 ? static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) : 0;
  if (argc > 2 && std::wcscmp(argv[2], L"nipote") == 0) {
    wchar_t io[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, io, MAX_PATH * 4);
    std::wstring riga = L"\"" + std::wstring(io) + L"\" " + argv[1];
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = uscita;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(io, riga.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      prova::ScriviTutto(uscita, "nipote=" + std::to_string(pi.dwProcessId) + "\n");
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  Sleep(ms);
  prova::ScriviTutto(uscita, "dopo\n");
  return 0;
}
