// guida: muove da fuori la barra di un ticchetto.exe che gira nello stesso prefisso Wine, come
// farebbe una persona col mouse e la tastiera, e fa da orologio ai finti comandi delle prove.
// Comandi (uno per volta; stato d'uscita 0 se riesce, 1 se no, 2 se usato male):
//   finestra SECONDI   aspetta la finestra nascosta della barra
//   icona              l'area di notifica conosce l'icona (NIM_MODIFY senza cambiare nulla)
//   suggerimento       scrive in UTF-8 il suggerimento dell'icona (il titolo della finestra)
//   menu               apre il menu come un clic destro sull'icona e aspetta che si veda
//   schermata FILE     tutto lo schermo in un BMP a 24 bit
//   ultima-voce        sceglie col tasto freccia su e Invio l'ultima voce del menu aperto
//   comando N          manda alla barra WM_COMMAND N
//   ripresa            manda alla barra WM_POWERBROADCAST con PBT_APMRESUMEAUTOMATIC, come
//                      Windows quando il PC si risveglia (Wine non lo manda mai)
//   dormi MS           aspetta MS millisecondi (Wine non ha un comando per dormire)
//   area SECONDI FILE CANCELLO
//                      fa da area di notifica per SECONDI secondi, davanti a quella di Wine
//                      (che non si chiude): rifiuta ogni icona, come una shell non ancora
//                      pronta, finché non esiste il file CANCELLO; allora annuncia
//                      TaskbarCreated e le accetta. Scrive in FILE una riga per richiesta:
//                      azione NIM_*, finestra dell'icona, 1 se accettata
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Quel che il programma usa per la sua icona: il messaggio di ritorno è il primo dopo WM_APP,
// l'identificativo dell'icona è 1.
constexpr UINT messaggioIcona = WM_APP + 1;
constexpr UINT idIcona = 1;

HWND finestraBarra() {
  return FindWindowW(L"TicchettoBarra", nullptr);
}

// Il menu a comparsa aperto (classe di sistema #32768), se visibile.
HWND menuAperto() {
  HWND m = FindWindowW(L"#32768", nullptr);
  return m != nullptr && IsWindowVisible(m) ? m : nullptr;
}

template <typename F>
bool aspetta(F&& condizione, DWORD millisecondi) {
  const ULONGLONG fine = GetTickCount64() + millisecondi;
  for (;;) {
    if (condizione()) return true;
    if (GetTickCount64() >= fine) return false;
    Sleep(50);
  }
}

int finestra(const wchar_t* secondi) {
  const DWORD ms = static_cast<DWORD>(_wtoi(secondi)) * 1000;
  return aspetta([] { return finestraBarra() != nullptr; }, ms) ? 0 : 1;
}

int icona() {
  HWND f = finestraBarra();
  if (f == nullptr) return 1;
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = f;
  d.uID = idIcona;
  d.uFlags = 0;
  return Shell_NotifyIconW(NIM_MODIFY, &d) ? 0 : 1;
}

int suggerimento() {
  HWND f = finestraBarra();
  if (f == nullptr) return 1;
  wchar_t testo[128] = {};
  const int n = GetWindowTextW(f, testo, 128);
  char utf8[512] = {};
  const int m = WideCharToMultiByte(CP_UTF8, 0, testo, n, utf8, sizeof utf8, nullptr, nullptr);
  return std::fwrite(utf8, 1, static_cast<std::size_t>(m), stdout) == static_cast<std::size_t>(m)
             ? 0
             : 1;
}

int menu() {
  HWND f = finestraBarra();
  if (f == nullptr) return 1;
  // Il puntatore sull'angolo della barra delle applicazioni, dove stanno le icone: il menu si
  // apre lì, come dopo un clic vero.
  RECT r{};
  HWND barraApplicazioni = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (barraApplicazioni != nullptr && GetWindowRect(barraApplicazioni, &r)) {
    SetCursorPos(r.right - 12, r.bottom - 12);
  } else {
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 12, GetSystemMetrics(SM_CYSCREEN) - 12);
  }
  PostMessageW(f, messaggioIcona, idIcona, MAKELPARAM(WM_RBUTTONUP, 0));
  return aspetta([] { return menuAperto() != nullptr; }, 10000) ? 0 : 1;
}

int ultimaVoce() {
  HWND m = menuAperto();
  if (m == nullptr) return 1;
  // Il ciclo del menu legge i tasti dalla coda del thread della barra, a cui la finestra del
  // menu appartiene.
  PostMessageW(m, WM_KEYDOWN, VK_UP, 1);
  PostMessageW(m, WM_KEYUP, VK_UP, 0xC0000001);
  Sleep(200);
  PostMessageW(m, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(m, WM_KEYUP, VK_RETURN, 0xC0000001);
  return 0;
}

int comando(const wchar_t* n) {
  HWND f = finestraBarra();
  if (f == nullptr) return 1;
  return PostMessageW(f, WM_COMMAND, static_cast<WPARAM>(_wtoi(n)), 0) ? 0 : 1;
}

int ripresa() {
  HWND f = finestraBarra();
  if (f == nullptr) return 1;
  return PostMessageW(f, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) ? 0 : 1;
}

int schermata(const wchar_t* percorso) {
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int largo = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int alto = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (largo <= 0 || alto <= 0) return 1;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = largo;
  info.bmiHeader.biHeight = alto;  // dal basso in alto, come vuole il BMP
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;

  HDC schermo = GetDC(nullptr);
  HDC memoria = CreateCompatibleDC(schermo);
  void* pixel = nullptr;
  HBITMAP bitmap = CreateDIBSection(schermo, &info, DIB_RGB_COLORS, &pixel, nullptr, 0);
  bool ok = bitmap != nullptr && memoria != nullptr;
  if (ok) {
    HGDIOBJ prima = SelectObject(memoria, bitmap);
    ok = BitBlt(memoria, 0, 0, largo, alto, schermo, x, y, SRCCOPY) != 0;
    GdiFlush();
    SelectObject(memoria, prima);
  }
  if (ok) {
    const std::uint32_t riga = (static_cast<std::uint32_t>(largo) * 3 + 3) & ~3u;
    const std::uint32_t dati = riga * static_cast<std::uint32_t>(alto);
    BITMAPFILEHEADER testa{};
    testa.bfType = 0x4D42;
    testa.bfOffBits = sizeof testa + sizeof info.bmiHeader;
    testa.bfSize = testa.bfOffBits + dati;
    FILE* f = _wfopen(percorso, L"wb");
    ok = f != nullptr;
    if (ok) {
      ok = fwrite(&testa, sizeof testa, 1, f) == 1 &&
           fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
           fwrite(pixel, dati, 1, f) == 1;
      ok = fclose(f) == 0 && ok;
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memoria != nullptr) DeleteDC(memoria);
  ReleaseDC(nullptr, schermo);
  return ok ? 0 : 1;
}

// Lo stato dell'area finta: le finestre che hanno un'icona, e il file delle richieste.
struct AreaFinta {
  std::vector<HWND> icone;
  FILE* registro = nullptr;
  bool pronta = false;
};
AreaFinta areaFinta;

// Shell_NotifyIconW manda le richieste come WM_COPYDATA: dwData è l'azione NIM_*, e (in Wine)
// wParam la finestra dell'icona. Si risponde come un'area vera: NIM_ADD una volta sola per
// finestra, NIM_MODIFY e NIM_DELETE solo per un'icona che c'è.
LRESULT CALLBACK proceduraArea(HWND f, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_COPYDATA) return DefWindowProcW(f, m, w, l);
  const auto* dati = reinterpret_cast<const COPYDATASTRUCT*>(l);
  const HWND icona = reinterpret_cast<HWND>(w);
  auto& icone = areaFinta.icone;
  const auto dove = std::find(icone.begin(), icone.end(), icona);
  bool riesce = false;
  switch (areaFinta.pronta ? dati->dwData : ~ULONG_PTR{0}) {
    case NIM_ADD:
      riesce = dove == icone.end();
      if (riesce) icone.push_back(icona);
      break;
    case NIM_MODIFY:
      riesce = dove != icone.end();
      break;
    case NIM_DELETE:
      riesce = dove != icone.end();
      if (riesce) icone.erase(dove);
      break;
    default:
      break;
  }
  std::fprintf(areaFinta.registro, "%lu %llu %d\n", static_cast<unsigned long>(dati->dwData),
               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(icona)),
               riesce ? 1 : 0);
  std::fflush(areaFinta.registro);
  return riesce ? TRUE : FALSE;
}

int area(const wchar_t* secondi, const wchar_t* file, const wchar_t* cancello) {
  areaFinta.registro = _wfopen(file, L"w");
  if (areaFinta.registro == nullptr) return 1;
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof classe;
  classe.lpfnWndProc = proceduraArea;
  classe.hInstance = GetModuleHandleW(nullptr);
  classe.lpszClassName = L"Shell_TrayWnd";
  if (RegisterClassExW(&classe) == 0) return 1;
  // In cima: Shell_NotifyIconW prende la prima Shell_TrayWnd che trova, e sarà questa.
  HWND f = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, classe.lpszClassName, L"", WS_POPUP, 0,
                           0, 0, 0, nullptr, nullptr, classe.hInstance, nullptr);
  if (f == nullptr || FindWindowW(L"Shell_TrayWnd", nullptr) != f) return 1;
  std::fputs("su\n", stdout);
  std::fflush(stdout);
  const ULONGLONG fine = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(secondi)) * 1000;
  while (GetTickCount64() < fine) {
    if (!areaFinta.pronta && GetFileAttributesW(cancello) != INVALID_FILE_ATTRIBUTES) {
      areaFinta.pronta = true;
      // Come Explorer quando parte: chi aveva un'icona la rimette.
      PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DestroyWindow(f);
  std::fclose(areaFinta.registro);
  return 0;
}

int dormi(const wchar_t* ms) {
  Sleep(static_cast<DWORD>(_wtoi(ms)));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring cosa = argc > 1 ? argv[1] : L"";
  if (cosa == L"finestra" && argc == 3) return finestra(argv[2]);
  if (cosa == L"icona" && argc == 2) return icona();
  if (cosa == L"suggerimento" && argc == 2) return suggerimento();
  if (cosa == L"menu" && argc == 2) return menu();
  if (cosa == L"schermata" && argc == 3) return schermata(argv[2]);
  if (cosa == L"ultima-voce" && argc == 2) return ultimaVoce();
  if (cosa == L"comando" && argc == 3) return comando(argv[2]);
  if (cosa == L"ripresa" && argc == 2) return ripresa();
  if (cosa == L"dormi" && argc == 3) return dormi(argv[2]);
  if (cosa == L"area" && argc == 5) return area(argv[2], argv[3], argv[4]);
  std::fputs(
      "uso: guida finestra SECONDI | icona | suggerimento | menu | schermata FILE | ultima-voce |"
      " comando N | ripresa | dormi MS | area SECONDI FILE CANCELLO\n",
      stderr);
  return 2;
}
