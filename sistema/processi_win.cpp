#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sistema/processi.h"
#include "sistema/processi_win.h"
#include "sistema/utf16.h"

namespace sistema {

namespace {

// Una maniglia di Windows chiusa all'uscita da ogni strada.
class Maniglia {
 public:
  Maniglia() = default;
  explicit Maniglia(HANDLE h) : h_(h) {}
  ~Maniglia() { Chiudi(); }
  Maniglia(const Maniglia&) = delete;
  Maniglia& operator=(const Maniglia&) = delete;

  HANDLE Get() const { return h_; }
  bool Valida() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void Chiudi() {
    if (Valida()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

constexpr std::wstring_view estensioniDiRipiego = L".COM;.EXE;.BAT;.CMD";
constexpr DWORD dimensioneTubo = 64 * 1024;
// Dopo la fine del figlio si raccoglie ciò che è già nel tubo, ma non all'infinito: un nipote
// rimasto vivo potrebbe continuare a scriverci.
constexpr int lettureFinali = 16;

std::vector<std::wstring_view> dividi(std::wstring_view testo, wchar_t separatore) {
  std::vector<std::wstring_view> pezzi;
  std::size_t inizio = 0;
  while (inizio <= testo.size()) {
    std::size_t fine = testo.find(separatore, inizio);
    if (fine == std::wstring_view::npos) fine = testo.size();
    pezzi.push_back(testo.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  return pezzi;
}

bool ugualiSenzaMaiuscole(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool eSeparatore(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Assoluta vuol dire "C:\..." o "\\server\...": una voce relativa di PATH ("." o "bin")
// ricondurrebbe alla cartella corrente, da cui non si avvia mai nulla.
bool eAssoluta(std::wstring_view p) {
  if (p.size() >= 3 && p[1] == L':' && eSeparatore(p[2])) return true;
  return p.size() >= 3 && eSeparatore(p[0]) && eSeparatore(p[1]) && !eSeparatore(p[2]);
}

bool eFile(const std::wstring& percorso) {
  const DWORD attributi = GetFileAttributesW(percorso.c_str());
  return attributi != INVALID_FILE_ATTRIBUTES && (attributi & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Il file eseguibile "base" o "base + estensione": se il nome porta già un'estensione di
// PATHEXT solo lui, altrimenti mai il nome nudo (npm mette "claude" senza estensione accanto a
// "claude.cmd", ed è uno script per altre shell).
std::optional<std::wstring> provaEstensioni(const std::wstring& base,
                                            const std::vector<std::wstring_view>& estensioni) {
  const std::size_t ultimoSeparatore = base.find_last_of(L"\\/:");
  const std::size_t punto = base.rfind(L'.');
  if (punto != std::wstring::npos &&
      (ultimoSeparatore == std::wstring::npos || punto > ultimoSeparatore)) {
    const std::wstring_view sua = std::wstring_view(base).substr(punto);
    for (std::wstring_view e : estensioni) {
      if (ugualiSenzaMaiuscole(sua, e)) {
        if (eFile(base)) return base;
        return std::nullopt;
      }
    }
  }
  for (std::wstring_view e : estensioni) {
    std::wstring candidato = base;
    candidato += e;
    if (eFile(candidato)) return candidato;
  }
  return std::nullopt;
}

std::optional<std::wstring> cerca(std::wstring_view nome, std::wstring_view percorsi,
                                  std::wstring_view pathext) {
  if (nome.empty()) return std::nullopt;
  std::vector<std::wstring_view> estensioni;
  for (std::wstring_view e : dividi(pathext.empty() ? estensioniDiRipiego : pathext, L';')) {
    if (e.size() > 1 && e.front() == L'.') estensioni.push_back(e);
  }
  // Un nome con una cartella (o un disco) l'ha scelto chi chiama: niente ricerca.
  if (nome.find_first_of(L"\\/:") != std::wstring_view::npos) {
    return provaEstensioni(std::wstring(nome), estensioni);
  }
  for (std::wstring_view cartella : dividi(percorsi, L';')) {
    if (cartella.size() >= 2 && cartella.front() == L'"' && cartella.back() == L'"') {
      cartella = cartella.substr(1, cartella.size() - 2);
    }
    if (!eAssoluta(cartella)) continue;
    std::wstring base(cartella);
    if (!eSeparatore(base.back())) base += L'\\';
    base += nome;
    if (std::optional<std::wstring> trovato = provaEstensioni(base, estensioni)) return trovato;
  }
  return std::nullopt;
}

std::optional<std::wstring> cercaNelPath(std::string_view programma) {
  return cerca(Utf16DaUtf8(programma), VariabileAmbiente(L"PATH"), VariabileAmbiente(L"PATHEXT"));
}

// Il nome in testa alla riga: fra virgolette se ha spazi, senza altro, perché il primo elemento
// si legge fino alla virgoletta seguente e non conosce le barre rovesce.
std::string nomeInRiga(std::string_view programma) {
  if (!programma.empty() && programma.find_first_of(" \t") == std::string_view::npos) {
    return std::string(programma);
  }
  std::string nome = "\"";
  nome.append(programma);
  nome += '"';
  return nome;
}

void aggiungiArgomento(std::string& riga, std::string_view argomento) {
  const bool virgolette =
      argomento.empty() || argomento.find_first_of(" \t") != std::string_view::npos;
  if (virgolette) riga += '"';
  std::size_t barre = 0;
  for (char c : argomento) {
    if (c == '\\') {
      ++barre;
      continue;
    }
    if (c == '"') {
      riga.append(barre * 2 + 1, '\\');
    } else {
      riga.append(barre, '\\');
    }
    barre = 0;
    riga += c;
  }
  if (virgolette) {
    riga.append(barre * 2, '\\');
    riga += '"';
  } else {
    riga.append(barre, '\\');
  }
}

HANDLE apriNullo() {
  SECURITY_ATTRIBUTES ereditabile{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &ereditabile, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::wstring CartellaDiSistemaDelProcesso() {
  std::wstring cartella(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = GetSystemDirectoryW(cartella.data(), static_cast<UINT>(cartella.size()));
    if (n == 0) return {};
    if (n < cartella.size()) {
      cartella.resize(n);
      return cartella;
    }
    cartella.resize(n);
  }
}

namespace {

// Il nostro ambiente con NoDefaultCurrentDirectoryInExePath in più, al suo posto nell'ordine
// senza maiuscole che Windows si aspetta: cmd allora non cerca i comandi nella cartella
// corrente prima che nel PATH. Un blocco con due terminatori; vuoto se non si legge.
std::vector<wchar_t> ambienteDelFiglio() {
  constexpr std::wstring_view aggiunta = L"NoDefaultCurrentDirectoryInExePath=1";
  const std::wstring_view nome = aggiunta.substr(0, aggiunta.find(L'='));
  std::vector<std::wstring_view> voci;
  wchar_t* blocco = GetEnvironmentStringsW();
  if (blocco == nullptr) return {};
  for (const wchar_t* p = blocco; *p != L'\0';) {
    const std::wstring_view voce(p);
    voci.push_back(voce);
    p += voce.size() + 1;
  }
  // Il nome finisce al primo '=' dopo il primo carattere (le voci "=C:" dei dischi lo hanno in
  // testa).
  const auto nomeDi = [](std::wstring_view voce) { return voce.substr(0, voce.find(L'=', 1)); };
  const auto prima = [](std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  };
  std::vector<wchar_t> risultato;
  bool messa = false;
  const auto metti = [&](std::wstring_view voce) {
    risultato.insert(risultato.end(), voce.begin(), voce.end());
    risultato.push_back(L'\0');
  };
  for (std::wstring_view voce : voci) {
    const std::wstring_view suo = nomeDi(voce);
    if (ugualiSenzaMaiuscole(suo, nome)) continue;  // la nostra sostituisce la sua
    if (!messa && !suo.empty() && suo.front() != L'=' && prima(nome, suo)) {
      metti(aggiunta);
      messa = true;
    }
    metti(voce);
  }
  if (!messa) metti(aggiunta);
  risultato.push_back(L'\0');
  FreeEnvironmentStringsW(blocco);
  return risultato;
}

// Avvia il figlio nascosto, nella cartella di sistema e con l'ambiente di ambienteDelFiglio:
// la cartella da cui ci hanno avviati può contenere file di chiunque. Eredita soltanto le tre
// maniglie standard date: un tubo aperto nel frattempo da un altro filo non deve finire in
// questo figlio, o quel tubo non si chiuderebbe più finché questo figlio vive.
bool creaFiglio(const std::wstring& applicazione, std::wstring riga, HANDLE ingresso, HANDLE uscita,
                HANDLE errore, DWORD flagAggiunti, PROCESS_INFORMATION& pi) {
  std::vector<HANDLE> eredita;
  for (HANDLE h : {ingresso, uscita, errore}) {
    if (std::find(eredita.begin(), eredita.end(), h) == eredita.end()) eredita.push_back(h);
  }
  SIZE_T dimensione = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &dimensione);
  std::vector<std::uint64_t> memoria(dimensione / sizeof(std::uint64_t) + 1);
  auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria.data());
  if (!InitializeProcThreadAttributeList(lista, 1, 0, &dimensione)) return false;
  const bool listaPronta =
      UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, eredita.data(),
                                eredita.size() * sizeof(HANDLE), nullptr, nullptr) != 0;

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = ingresso;
  si.StartupInfo.hStdOutput = uscita;
  si.StartupInfo.hStdError = errore;
  si.lpAttributeList = lista;
  const std::wstring cartella = CartellaDiSistemaDelProcesso();
  std::vector<wchar_t> ambiente = ambienteDelFiglio();
  // Senza cartella di sistema o senza ambiente sicuro non si parte: meglio nessun figlio che
  // uno che può eseguire un file lasciato lì da altri.
  const BOOL riuscito = listaPronta && !cartella.empty() && !ambiente.empty() &&
                        CreateProcessW(applicazione.c_str(), riga.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                           EXTENDED_STARTUPINFO_PRESENT | flagAggiunti,
                                       ambiente.data(), cartella.c_str(), &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(lista);
  return riuscito != 0;
}

// La lettura sovrapposta del tubo d'uscita: si può attendere insieme al figlio e alla
// scadenza, e smettere quando si vuole senza restare appesi a un ReadFile.
class Lettore {
 public:
  Lettore(HANDLE tubo, std::string& dove)
      : tubo_(tubo),
        dove_(dove),
        buffer_(dimensioneTubo),
        evento_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        finito_(!evento_.Valida()) {}
  ~Lettore() { Smetti(); }
  Lettore(const Lettore&) = delete;
  Lettore& operator=(const Lettore&) = delete;

  HANDLE Evento() const { return evento_.Get(); }
  bool Finito() const { return finito_; }

  // Avvia la prossima lettura, se non ce n'è già una in corso.
  void Avvia() {
    if (inCorso_ || finito_) return;
    ov_ = OVERLAPPED{};
    ov_.hEvent = evento_.Get();
    if (ReadFile(tubo_, buffer_.data(), dimensioneTubo, nullptr, &ov_) ||
        GetLastError() == ERROR_IO_PENDING) {
      inCorso_ = true;
    } else {
      finito_ = true;
    }
  }

  // Raccoglie la lettura in corso; con `aspetta` falso solo se è già compiuta. Vero se ha letto.
  bool Raccogli(bool aspetta) {
    if (!inCorso_) return false;
    DWORD letti = 0;
    if (GetOverlappedResult(tubo_, &ov_, &letti, aspetta)) {
      inCorso_ = false;
      dove_.append(buffer_.data(), letti);
      return true;
    }
    const DWORD errore = GetLastError();
    if (errore == ERROR_IO_INCOMPLETE) return false;
    inCorso_ = false;
    if (errore != ERROR_OPERATION_ABORTED) finito_ = true;  // tubo rotto: tutti gli scrittori via
    return false;
  }

  // Ferma la lettura in corso, tenendo i byte se era già compiuta.
  void Smetti() {
    if (!inCorso_) return;
    CancelIoEx(tubo_, &ov_);
    Raccogli(true);
  }

  // Legge ciò che è già nel tubo, senza aspettare chi ancora potrebbe scriverci.
  void Svuota() {
    Smetti();
    for (int i = 0; i < lettureFinali && !finito_; ++i) {
      DWORD disponibili = 0;
      if (!PeekNamedPipe(tubo_, nullptr, 0, nullptr, &disponibili, nullptr) || disponibili == 0) {
        return;
      }
      Avvia();
      if (!Raccogli(true)) return;
    }
  }

 private:
  HANDLE tubo_;
  std::string& dove_;
  std::vector<char> buffer_;
  Maniglia evento_;
  OVERLAPPED ov_{};
  bool inCorso_ = false;
  bool finito_ = false;
};

DWORD millisecondiFino(std::chrono::steady_clock::time_point limite) {
  const auto resto =
      std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
  if (resto.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(resto.count(), INFINITE - 1));
}

}  // namespace

std::string RigaDiComando(std::string_view programma, const std::vector<std::string>& argomenti) {
  std::string riga = nomeInRiga(programma);
  for (const std::string& a : argomenti) {
    riga += ' ';
    aggiungiArgomento(riga, a);
  }
  return riga;
}

std::optional<std::string> CercaProgramma(std::string_view nome, std::string_view percorsi,
                                          std::string_view estensioni) {
  const std::optional<std::wstring> trovato =
      cerca(Utf16DaUtf8(nome), Utf16DaUtf8(percorsi), Utf16DaUtf8(estensioni));
  if (!trovato) return std::nullopt;
  return Utf8DaUtf16(*trovato);
}

EsitoComando EseguiConScadenza(std::string_view programma,
                               const std::vector<std::string>& argomenti,
                               std::chrono::milliseconds scadenza) {
  const auto limite = std::chrono::steady_clock::now() + scadenza;
  EsitoComando esito;
  const std::optional<std::wstring> applicazione = cercaNelPath(programma);
  if (!applicazione) return esito;

  // Un tubo con nome, non anonimo: solo così la nostra parte si legge in modo sovrapposto.
  static std::atomic<unsigned long> contatore{0};
  const std::wstring nomeTubo = L"\\\\.\\pipe\\ticchetto-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++contatore);
  Maniglia lettura(CreateNamedPipeW(
      nomeTubo.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      dimensioneTubo, 0, nullptr));
  if (!lettura.Valida()) return esito;
  SECURITY_ATTRIBUTES ereditabile{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Maniglia scrittura(CreateFileW(nomeTubo.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                 &ereditabile, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Maniglia nullo(apriNullo());
  if (!scrittura.Valida() || !nullo.Valida()) return esito;

  // Il lavoro raccoglie il figlio e ciò che avvia, per ucciderli tutti insieme alla scadenza.
  Maniglia lavoro(CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  if (!creaFiglio(*applicazione, Utf16DaUtf8(RigaDiComando(programma, argomenti)), nullo.Get(),
                  scrittura.Get(), nullo.Get(), CREATE_SUSPENDED, pi)) {
    return esito;
  }
  Maniglia processo(pi.hProcess);
  Maniglia filo(pi.hThread);
  const bool nelLavoro =
      lavoro.Valida() && AssignProcessToJobObject(lavoro.Get(), processo.Get()) != 0;
  ResumeThread(filo.Get());
  filo.Chiudi();
  // Da qui le estremità del figlio le tiene solo lui: quando nessuno scrive più, il tubo è rotto.
  scrittura.Chiudi();
  nullo.Chiudi();

  Lettore lettore(lettura.Get(), esito.uscita);
  lettore.Avvia();
  bool terminato = false;
  for (;;) {
    if (std::chrono::steady_clock::now() >= limite) {
      esito.scaduto = true;
      break;
    }
    const HANDLE attese[2] = {processo.Get(), lettore.Evento()};
    const DWORD r =
        WaitForMultipleObjects(lettore.Finito() ? 1 : 2, attese, FALSE, millisecondiFino(limite));
    if (r == WAIT_OBJECT_0) {
      terminato = true;
      break;
    }
    if (r == WAIT_OBJECT_0 + 1) {
      lettore.Raccogli(false);
      lettore.Avvia();
      continue;
    }
    if (r == WAIT_TIMEOUT) esito.scaduto = true;
    break;
  }
  if (!terminato) {
    if (!nelLavoro || !TerminateJobObject(lavoro.Get(), 1)) TerminateProcess(processo.Get(), 1);
  }
  lettore.Svuota();
  return esito;
}

bool AvviaSenzaAspettare(std::string_view programma, std::string_view rigaIntera) {
  const std::optional<std::wstring> applicazione = cercaNelPath(programma);
  if (!applicazione) return false;
  Maniglia nullo(apriNullo());
  if (!nullo.Valida()) return false;
  const std::wstring riga = Utf16DaUtf8(nomeInRiga(programma) + " " + std::string(rigaIntera));
  PROCESS_INFORMATION pi{};
  // Fuori da un eventuale lavoro di chi ci ha avviati, che morendo potrebbe portarsi via il
  // figlio; se quel lavoro non lo permette, il figlio parte comunque, dentro.
  if (!creaFiglio(*applicazione, riga, nullo.Get(), nullo.Get(), nullo.Get(),
                  CREATE_BREAKAWAY_FROM_JOB, pi) &&
      !creaFiglio(*applicazione, riga, nullo.Get(), nullo.Get(), nullo.Get(), 0, pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace sistema
