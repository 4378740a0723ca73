#include "programma/barra_win.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "nucleo/suggerimento.h"
#include "programma/veglia.h"
#include "sistema/processi.h"
#include "sistema/utf16.h"

namespace programma {

using sistema::Utf16DaUtf8;

namespace {

constexpr UINT idIcona = 1;
// Il timer che riprova l'icona quando l'area di notifica non la accetta ancora (all'accesso il
// programma può partire prima della shell), e ogni quanto.
constexpr UINT_PTR timerIcona = 1;
constexpr UINT riprovaIconaMs = 3000;

enum class MessaggioBarra : UINT {
  Icona = WM_APP + 1,   // dall'area di notifica: lParam è l'evento del mouse
  ImpostaIcona,         // lParam: const std::span<const std::uint8_t>*
  ImpostaSuggerimento,  // lParam: const std::wstring*
  Fumetto,              // lParam: const Fumetto*
};

struct Fumetto {
  std::wstring titolo;
  std::wstring testo;
  bool grave = false;
};

constexpr UINT numero(MessaggioBarra m) {
  return static_cast<UINT>(m);
}

UINT messaggioTaskbarCreated() {
  static const UINT messaggio = RegisterWindowMessageW(L"TaskbarCreated");
  return messaggio;
}

std::uint32_t leggi16(std::span<const std::uint8_t> b, std::size_t i) {
  return b[i] | static_cast<std::uint32_t>(b[i + 1]) << 8;
}

std::uint32_t leggi32(std::span<const std::uint8_t> b, std::size_t i) {
  return leggi16(b, i) | leggi16(b, i + 2) << 16;
}

// Dall'ICO l'immagine più piccola non sotto `lato` (o la più grande, se sono tutte più piccole).
HICON iconaDaICO(std::span<const std::uint8_t> ico, int lato) {
  if (ico.size() < 6 || leggi16(ico, 0) != 0 || leggi16(ico, 2) != 1) return nullptr;
  const std::size_t quante = leggi16(ico, 4);
  if (ico.size() < 6 + 16 * quante) return nullptr;
  std::size_t scelta = quante;
  int latoScelto = 0;
  for (std::size_t i = 0; i < quante; ++i) {
    const std::size_t voce = 6 + 16 * i;
    const int largo = ico[voce] == 0 ? 256 : ico[voce];
    const std::size_t dimensione = leggi32(ico, voce + 8);
    const std::size_t posizione = leggi32(ico, voce + 12);
    if (dimensione == 0 || posizione > ico.size() || dimensione > ico.size() - posizione) continue;
    const bool meglio =
        scelta == quante || (largo >= lato ? latoScelto < lato || largo < latoScelto
                                           : latoScelto < lato && largo > latoScelto);
    if (meglio) {
      scelta = i;
      latoScelto = largo;
    }
  }
  if (scelta == quante) return nullptr;
  const std::size_t voce = 6 + 16 * scelta;
  // L'API vuole un puntatore non costante ma non scrive nei byte.
  return CreateIconFromResourceEx(const_cast<BYTE*>(ico.data() + leggi32(ico, voce + 12)),
                                  leggi32(ico, voce + 8), TRUE, 0x00030000, lato, lato,
                                  LR_DEFAULTCOLOR);
}

// Un testo in un campo a misura fissa, terminatore compreso; mai tagliato in mezzo a una coppia
// surrogata.
template <std::size_t N>
void copiaNelCampo(wchar_t (&destinazione)[N], const std::wstring& testo) {
  std::size_t n = std::min(testo.size(), std::size(destinazione) - 1);
  if (n > 0 && n < testo.size() && IS_HIGH_SURROGATE(testo[n - 1])) --n;
  std::copy_n(testo.data(), n, destinazione);
  destinazione[n] = L'\0';
}

// Le voci del menu, nell'ordine di AzioniMenu. Windows non mostra suggerimenti nei menu: il
// suggerimento si tiene accanto al titolo soltanto.
struct Voce {
  const wchar_t* titolo;
  const wchar_t* suggerimento;
  std::function<void()> AzioniMenu::*azione;
};
constexpr Voce vociMenu[] = {
    {L"Apri pagina di stato", L"Mostra numeri e indirizzo per il gadget", &AzioniMenu::ApriPagina},
    {L"Disinstalla\u2026", L"Togli l'avvio automatico e cancella il programma",
     &AzioniMenu::Disinstalla},
    {L"Esci", L"Ferma il Ticchetto su questo PC (riparte al prossimo avvio)", &AzioniMenu::Esci},
};

// Un'azione del menu su un thread suo: la finestra intanto risponde ancora (alla fine della
// sessione, al risveglio, a chi cambia il suggerimento) anche se avviare il browser tarda. Senza
// thread l'azione si fa qui, piuttosto che perdere il clic.
void eseguiAParte(const std::function<void()>& azione) {
  if (!azione) return;
  try {
    std::thread(azione).detach();
  } catch (const std::system_error&) {
    azione();
  }
}

bool shellDiWindows(std::uint32_t azione, const void* dati) {
  return Shell_NotifyIconW(azione, static_cast<NOTIFYICONDATAW*>(const_cast<void*>(dati))) != 0;
}

}  // namespace

struct Barra::Interno {
  explicit Interno(Shell s) : shell(s ? std::move(s) : Shell(shellDiWindows)) {}

  Shell shell;
  // Scritte da Esegui prima che la finestra esista, lette soltanto dal suo thread.
  AzioniMenu azioni;
  std::atomic<HWND> finestra{nullptr};
  std::atomic<HMENU> menu{nullptr};
  // La finestra a cui l'icona appartiene: scritta una volta prima che l'icona ci sia.
  HWND finestraIcona = nullptr;
  // Aggiunta e tolta dell'icona, e il suo stato, sotto muIcona: Esci può arrivare da un altro
  // thread mentre la finestra riprova ad aggiungerla.
  std::mutex muIcona;
  bool iconaPresente = false;
  std::atomic<bool> finita{false};
  std::atomic<bool> inEsecuzione{false};
  std::once_flag unaVolta;

  std::mutex mu;
  std::condition_variable cv;
  bool chiusa = false;
  std::function<void()> allUscita;

  // Soltanto sul thread della barra.
  NOTIFYICONDATAW dati{};
  HICON icona = nullptr;
  bool ciclo = false;

  static bool registraClasse() {
    static const bool registrata = [] {
      WNDCLASSEXW classe{};
      classe.cbSize = sizeof classe;
      classe.lpfnWndProc = Procedura;
      classe.hInstance = GetModuleHandleW(nullptr);
      classe.lpszClassName = ClasseFinestraBarra;
      return RegisterClassExW(&classe) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registrata;
  }

  static LRESULT CALLBACK Procedura(HWND f, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCCREATE) {
      const auto* creazione = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(f, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creazione->lpCreateParams));
    }
    auto* interno = reinterpret_cast<Interno*>(GetWindowLongPtrW(f, GWLP_USERDATA));
    return interno != nullptr ? interno->Messaggio(f, m, w, l) : DefWindowProcW(f, m, w, l);
  }

  bool Prepara() {
    if (!registraClasse()) return false;
    // Di primo livello ma mai mostrata: una finestra solo-messaggi non riceve TaskbarCreated.
    HWND f = CreateWindowExW(WS_EX_TOOLWINDOW, ClasseFinestraBarra, L"Ticchetto", WS_OVERLAPPED, 0,
                             0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (f == nullptr) return false;
    finestra = f;
    HMENU m = CreatePopupMenu();
    if (m == nullptr) return false;
    menu = m;
    // Una voce che non entra manca dal menu, e le altre restano.
    for (UINT i = 0; i < std::size(vociMenu); ++i)
      AppendMenuW(m, MF_STRING, PrimoComandoVoce + i, vociMenu[i].titolo);
    dati = {};
    dati.cbSize = sizeof dati;
    dati.hWnd = f;
    dati.uID = idIcona;
    dati.uFlags = NIF_MESSAGE;
    dati.uCallbackMessage = numero(MessaggioBarra::Icona);
    finestraIcona = f;
    // Senza area di notifica (la shell non è ancora su) la finestra resta e si riprova.
    AggiungiIcona(false);
    return true;
  }

  // Sul thread della barra. Riuscita l'icona, il timer si ferma; altrimenti riprova più tardi.
  // `forse` dice che un NIM_ADD di prima può essere riuscito anche se ha detto di no (la shell
  // occupata risponde tardi): allora un NIM_MODIFY che riesce vuol dire che l'icona c'è.
  void AggiungiIcona(bool forse) {
    bool presente = false;
    {
      std::lock_guard<std::mutex> lk(muIcona);
      if (finita) return;
      presente = iconaPresente || shell(NIM_ADD, &dati) || (forse && shell(NIM_MODIFY, &dati));
      iconaPresente = presente;
    }
    if (presente) {
      KillTimer(finestraIcona, timerIcona);
    } else {
      SetTimer(finestraIcona, timerIcona, riprovaIconaMs, nullptr);
    }
  }

  void ModificaIcona() {
    std::lock_guard<std::mutex> lk(muIcona);
    if (iconaPresente) shell(NIM_MODIFY, &dati);
  }

  // Una copia dei dati dell'icona col solo fumetto: `dati` resta senza, così né i cambi di
  // suggerimento né il ritorno della barra delle applicazioni lo rimostrano.
  bool MostraFumetto(const Fumetto& f) {
    std::lock_guard<std::mutex> lk(muIcona);
    if (!iconaPresente) return false;
    NOTIFYICONDATAW d = dati;
    d.uFlags = NIF_INFO;
    copiaNelCampo(d.szInfoTitle, f.titolo);
    copiaNelCampo(d.szInfo, f.testo);
    d.dwInfoFlags = f.grave ? NIIF_WARNING : NIIF_INFO;
    return shell(NIM_MODIFY, &d);
  }

  void Disfa() {
    if (HWND f = finestra.load()) DestroyWindow(f);
    if (HMENU m = menu.exchange(nullptr)) DestroyMenu(m);
    if (icona != nullptr) DestroyIcon(icona);
    icona = nullptr;
  }

  void TogliIcona() {
    std::lock_guard<std::mutex> lk(muIcona);
    if (!std::exchange(iconaPresente, false)) return;
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = finestraIcona;
    d.uID = idIcona;
    shell(NIM_DELETE, &d);
  }

  void Esci() {
    std::call_once(unaVolta, [this] {
      finita = true;
      TogliIcona();
      if (HWND f = finestra.load()) PostMessageW(f, WM_CLOSE, 0, 0);
      std::function<void()> uscita;
      {
        std::lock_guard<std::mutex> lk(mu);
        chiusa = true;
        uscita = allUscita;
      }
      cv.notify_all();
      if (uscita) uscita();
    });
  }

  void ApriMenu(HWND f) {
    POINT p{};
    GetCursorPos(&p);
    // Senza il primo piano il menu non si chiude quando si clicca altrove.
    SetForegroundWindow(f);
    const UINT lato = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu.load(), lato | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, p.x, p.y, f, nullptr);
    // Il menu chiuso ha bisogno di un messaggio perché il prossimo si apra e si chiuda a dovere.
    PostMessageW(f, WM_NULL, 0, 0);
  }

  LRESULT Messaggio(HWND f, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
      case numero(MessaggioBarra::Icona):
        if (LOWORD(l) == WM_LBUTTONUP || LOWORD(l) == WM_RBUTTONUP) ApriMenu(f);
        return 0;
      case numero(MessaggioBarra::ImpostaIcona): {
        const auto& ico = *reinterpret_cast<const std::span<const std::uint8_t>*>(l);
        HICON nuova = iconaDaICO(ico, GetSystemMetrics(SM_CXSMICON));
        if (nuova == nullptr) return 0;
        HICON vecchia = std::exchange(icona, nuova);
        dati.hIcon = nuova;
        dati.uFlags |= NIF_ICON;
        ModificaIcona();
        if (vecchia != nullptr) DestroyIcon(vecchia);
        return 1;
      }
      case numero(MessaggioBarra::ImpostaSuggerimento):
        copiaNelCampo(dati.szTip, *reinterpret_cast<const std::wstring*>(l));
        dati.uFlags |= NIF_TIP;
        // Anche come titolo della finestra nascosta: chi guida da fuori lo legge di lì.
        SetWindowTextW(f, dati.szTip);
        ModificaIcona();
        return 1;
      case numero(MessaggioBarra::Fumetto):
        return MostraFumetto(*reinterpret_cast<const Fumetto*>(l)) ? 1 : 0;
      case WM_COMMAND: {
        const UINT comando = LOWORD(w);
        if (comando >= PrimoComandoVoce && comando < PrimoComandoVoce + std::size(vociMenu)) {
          eseguiAParte(azioni.*vociMenu[comando - PrimoComandoVoce].azione);
        }
        return 0;
      }
      case WM_TIMER:
        if (w == timerIcona) AggiungiIcona(true);
        return 0;
      case WM_POWERBROADCAST:
        // Al risveglio le attese del ciclo non hanno contato il sonno: il giro si fa ora.
        if (w == PBT_APMRESUMEAUTOMATIC || w == PBT_APMRESUMESUSPEND) SegnalaRipresaDelProcesso();
        return TRUE;
      case WM_ENDSESSION:
        if (w != 0) Esci();
        return 0;
      case WM_DESTROY:
        TogliIcona();
        if (ciclo) PostQuitMessage(0);
        return 0;
      case WM_NCDESTROY:
        finestra = nullptr;
        break;
      default:
        if (m != 0 && m == messaggioTaskbarCreated()) {
          // Una barra delle applicazioni nuova (la prima, o Explorer ripartito) non conosce la
          // nostra icona: va rimessa.
          {
            std::lock_guard<std::mutex> lk(muIcona);
            iconaPresente = false;
          }
          AggiungiIcona(false);
          return 0;
        }
        break;
    }
    return DefWindowProcW(f, m, w, l);
  }
};

Barra::Barra(Shell shell) : s_(std::make_unique<Interno>(std::move(shell))) {}

Barra::~Barra() = default;

void Barra::Esegui(AzioniMenu azioni, std::function<void()> pronto,
                   std::function<void()> allUscita) {
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    if (s_->chiusa) return;
    s_->allUscita = std::move(allUscita);
    s_->azioni = std::move(azioni);
    s_->inEsecuzione = true;
  }
  // Il messaggio si registra prima che la finestra possa riceverlo.
  messaggioTaskbarCreated();
  // Un Esci arrivato durante la preparazione può non aver trovato la finestra da chiudere.
  bool pronta = s_->Prepara() && !s_->finita;
  if (pronta) {
    try {
      std::thread([pronto = std::move(pronto)] {
        if (pronto) pronto();
      }).detach();
    } catch (const std::system_error&) {
      pronta = false;
    }
  }
  if (pronta) {
    s_->ciclo = true;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    s_->ciclo = false;
    s_->Disfa();
  } else {
    s_->Disfa();
    // Senza barra resta soltanto da aspettare che qualcuno chiami Esci.
    std::unique_lock<std::mutex> lk(s_->mu);
    s_->cv.wait(lk, [this] { return s_->chiusa; });
  }
  s_->inEsecuzione = false;
}

void Barra::ImpostaIcona(std::span<const std::uint8_t> ico) {
  if (HWND f = s_->finestra.load()) {
    SendMessageW(f, numero(MessaggioBarra::ImpostaIcona), 0, reinterpret_cast<LPARAM>(&ico));
  }
}

void Barra::ImpostaSuggerimento(std::string_view testo) {
  const std::wstring largo = Utf16DaUtf8(testo);
  if (HWND f = s_->finestra.load()) {
    SendMessageW(f, numero(MessaggioBarra::ImpostaSuggerimento), 0,
                 reinterpret_cast<LPARAM>(&largo));
  }
}

bool Barra::Avvisa(const nucleo::Avviso& avviso) {
  const Fumetto fumetto{Utf16DaUtf8(nucleo::TagliaUtf16(avviso.titolo, nucleo::UnitaTitoloFumetto)),
                        Utf16DaUtf8(nucleo::TagliaUtf16(avviso.corpo, nucleo::UnitaTestoFumetto)),
                        avviso.grave};
  HWND f = s_->finestra.load();
  return f != nullptr && SendMessageW(f, numero(MessaggioBarra::Fumetto), 0,
                                      reinterpret_cast<LPARAM>(&fumetto)) != 0;
}

void Barra::Esci() {
  s_->Esci();
}

void* Barra::FinestraPerProve() const {
  return s_->finestra.load();
}

void* Barra::MenuPerProve() const {
  return s_->menu.load();
}

bool Barra::InEsecuzionePerProve() const {
  return s_->inEsecuzione.load();
}

Barra& LaBarraDelProcesso() {
  // Mai distrutta: il menu e il compito d'uscita possono usarla fino all'ultimo istante.
  static Barra* barra = new Barra();
  return *barra;
}

}  // namespace programma
