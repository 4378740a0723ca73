#include "programma/avvio_automatico_win.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "nucleo/testo.h"
#include "programma/avvio_automatico.h"
#include "programma/barra_win.h"
#include "programma/del_processo.h"
#include "programma/storico_file.h"
#include "sistema/errore_sistema.h"
#include "sistema/processi_win.h"
#include "sistema/utf16.h"

namespace programma {

using sistema::ErroreDiSistema;
using sistema::Utf8DaUtf16;

namespace {

constexpr wchar_t chiaveRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t nomeValore[] = L"Ticchetto";
// I percorsi lunghi di Windows arrivano a 32767 caratteri.
constexpr std::size_t percorsoMassimo = 32768;

// La chiave Run aperta, chiusa su ogni strada d'uscita.
class ChiaveRun {
 public:
  ChiaveRun() = default;
  ~ChiaveRun() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  ChiaveRun(const ChiaveRun&) = delete;
  ChiaveRun& operator=(const ChiaveRun&) = delete;

  // Soltanto aperta, mai creata, e col solo diritto di scrivere valori.
  LSTATUS Apri() {
    HKEY h = nullptr;
    const LSTATUS esito = RegOpenKeyExW(HKEY_CURRENT_USER, chiaveRun, 0, KEY_SET_VALUE, &h);
    if (esito == ERROR_SUCCESS) h_ = h;
    return esito;
  }
  HKEY Get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

PercorsoEseguibile TrovaEseguibileDelProcesso() {
  std::wstring percorso(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetModuleFileNameW(nullptr, percorso.data(), static_cast<DWORD>(percorso.size()));
    if (n == 0) return ErroreDiSistema(GetLastError());
    if (n < percorso.size()) {
      percorso.resize(n);
      return percorso;
    }
    // Troncato: si riprova con più spazio.
    if (percorso.size() >= percorsoMassimo) return ErroreDiSistema(ERROR_INSUFFICIENT_BUFFER);
    percorso.resize(percorso.size() * 2);
  }
}

std::string RigaCancellazione(std::string_view ping, std::string_view percorso) {
  return "/c " + std::string(ping) + " 127.0.0.1 -n 5 >nul & del /f /q \"" + std::string(percorso) +
         "\"";
}

std::wstring PingDiSistemaDelProcesso() {
  const std::wstring sistema = sistema::CartellaDiSistemaDelProcesso();
  // Fra virgolette non si può: con quelle del percorso da cancellare, cmd /c toglierebbe la
  // prima e l'ultima della riga.
  if (sistema.empty() ||
      sistema.find_first_of(L" \t\"&()[]{}^=;!'+,`~%<>|") != std::wstring::npos) {
    return {};
  }
  return sistema + L"\\PING.EXE";
}

AmbienteAvvio AmbienteDelProcesso() {
  AmbienteAvvio ambiente;
  ambiente.Eseguibile = TrovaEseguibileDelProcesso;
  ambiente.CartellaStato = CartellaStatoDelProcesso();
  ambiente.Avvia = sistema::AvviaSenzaAspettare;
  ambiente.Ping = PingDiSistemaDelProcesso;
  ambiente.Fine = [] {
    LaBarraDelProcesso().Esci();
    ExitProcess(0);
  };
  return ambiente;
}

void RegistraAvvioIn(const AmbienteAvvio& ambiente) {
  const PercorsoEseguibile eseguibile = ambiente.Eseguibile();
  if (nucleo::ErroreDi(eseguibile)) return;
  ChiaveRun chiave;
  if (chiave.Apri() != ERROR_SUCCESS) return;
  const std::wstring valore = L"\"" + std::get<std::wstring>(eseguibile) + L"\"";
  // REG_SZ col terminatore contato nella dimensione. Se la scrittura fallisce, pazienza.
  RegSetValueExW(chiave.Get(), nomeValore, 0, REG_SZ, reinterpret_cast<const BYTE*>(valore.c_str()),
                 static_cast<DWORD>((valore.size() + 1) * sizeof(wchar_t)));
}

nucleo::ForseErrore DisinstallaIn(const AmbienteAvvio& ambiente) {
  ChiaveRun chiave;
  // Soltanto ERROR_FILE_NOT_FOUND vuol dire "non c'è nulla da togliere".
  const LSTATUS aperta = chiave.Apri();
  if (aperta != ERROR_SUCCESS && aperta != ERROR_FILE_NOT_FOUND) {
    return nucleo::Errore("non riesco ad aprire le impostazioni di avvio",
                          ErroreDiSistema(static_cast<DWORD>(aperta)));
  }
  if (aperta == ERROR_SUCCESS) {
    const LSTATUS tolto = RegDeleteValueW(chiave.Get(), nomeValore);
    if (tolto != ERROR_SUCCESS && tolto != ERROR_FILE_NOT_FOUND) {
      return nucleo::Errore("non riesco a togliere l'avvio automatico",
                            ErroreDiSistema(static_cast<DWORD>(tolto)));
    }
  }
  if (nucleo::ForseErrore e = TogliStorico(ambiente.CartellaStato)) return e;

  const PercorsoEseguibile trovato = ambiente.Eseguibile();
  if (const nucleo::Errore* e = nucleo::ErroreDi(trovato)) {
    return nucleo::Errore("non trovo il file del programma da cancellare", *e);
  }
  const std::wstring& percorso = std::get<std::wstring>(trovato);

  // Dentro le virgolette cmd espande ancora %NOME%: un percorso così farebbe cancellare un altro
  // file. Meglio lasciare il nostro al suo posto.
  if (percorso.find(L'%') != std::wstring::npos) {
    return nucleo::Errore(
        "non riesco a programmare la cancellazione",
        nucleo::Errore("nel percorso c'è un %, che cmd leggerebbe come variabile"));
  }
  const std::wstring ping = ambiente.Ping();
  if (ping.empty()) {
    return nucleo::Errore("non riesco a programmare la cancellazione",
                          nucleo::Errore("non trovo il ping della cartella di sistema"));
  }
  SetLastError(ERROR_SUCCESS);
  if (!ambiente.Avvia("cmd", RigaCancellazione(Utf8DaUtf16(ping), Utf8DaUtf16(percorso)))) {
    const DWORD codice = GetLastError();
    return nucleo::Errore(
        "non riesco a programmare la cancellazione",
        codice != ERROR_SUCCESS ? ErroreDiSistema(codice) : nucleo::Errore("cmd non è partito"));
  }

  // Da qui nulla può più fallire: il compito d'uscita termina sempre il processo.
  FineDopo(ambiente.Fine, ambiente.Ritardo);
  return std::nullopt;
}

void RegistraAvvioAutomaticoDelProcesso() {
  RegistraAvvioIn(AmbienteDelProcesso());
}

nucleo::ForseErrore DisinstallaDelProcesso() {
  return DisinstallaIn(AmbienteDelProcesso());
}

}  // namespace programma
