// Attrezzi delle prove dei processi figli sotto Windows (o Wine): cartelle temporanee,
// variabili d'ambiente e cartella corrente cambiate per la durata di una prova, file letti e
// scritti per intero. Solo per le prove e per i loro programmi d'aiuto; i testi larghi sono
// quelli del programma (sistema/utf16.h).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sistema/utf16.h"

namespace prova {

inline bool ScriviTutto(HANDLE h, std::string_view byte) {
  while (!byte.empty()) {
    DWORD scritti = 0;
    const DWORD quanti = static_cast<DWORD>(std::min<std::size_t>(byte.size(), 1 << 20));
    if (!WriteFile(h, byte.data(), quanti, &scritti, nullptr)) return false;
    byte.remove_prefix(scritti);
  }
  return true;
}

inline bool ScriviFile(const std::wstring& percorso, std::string_view byte) {
  const HANDLE h = CreateFileW(percorso.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ScriviTutto(h, byte);
  CloseHandle(h);
  return ok;
}

// Il contenuto del file, o niente se non si apre.
inline std::optional<std::string> LeggiFile(const std::wstring& percorso) {
  const HANDLE h = CreateFileW(percorso.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string s;
  char buffer[4096];
  DWORD letti = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &letti, nullptr) && letti > 0)
    s.append(buffer, letti);
  CloseHandle(h);
  return s;
}

inline std::wstring Variabile(const wchar_t* nome, bool* presente = nullptr) {
  std::wstring valore(32767, L'\0');
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(nome, valore.data(), static_cast<DWORD>(valore.size()));
  if (presente != nullptr) *presente = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  valore.resize(n < valore.size() ? n : 0);
  return valore;
}

// La cartella dell'eseguibile che gira, con la barra finale.
inline std::wstring CartellaEseguibile() {
  std::wstring percorso(MAX_PATH * 4, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, percorso.data(), static_cast<DWORD>(percorso.size()));
  percorso.resize(n);
  return percorso.substr(0, percorso.find_last_of(L"\\/") + 1);
}

// Il percorso di un programma d'aiuto di aiutanti/windows, che la build mette nella cartella prova
// accanto all'eseguibile delle prove.
inline std::wstring ProgrammaDiProva(std::wstring_view nome) {
  return CartellaEseguibile() + L"prova\\" + std::wstring(nome) + L".exe";
}

inline void CancellaAlbero(const std::wstring& cartella) {
  WIN32_FIND_DATAW dati;
  const HANDLE ricerca = FindFirstFileW((cartella + L"\\*").c_str(), &dati);
  if (ricerca != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring nome = dati.cFileName;
      if (nome == L"." || nome == L"..") continue;
      const std::wstring pieno = cartella + L"\\" + nome;
      if (dati.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CancellaAlbero(pieno);
      } else {
        SetFileAttributesW(pieno.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(pieno.c_str());
      }
    } while (FindNextFileW(ricerca, &dati));
    FindClose(ricerca);
  }
  RemoveDirectoryW(cartella.c_str());
}

// Una cartella nuova sotto la cartella temporanea, cancellata con tutto il contenuto alla fine.
class CartellaTemporanea {
 public:
  explicit CartellaTemporanea(std::wstring_view nome = L"ticchetto-prova") {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static unsigned contatore = 0;
    for (;;) {
      percorso_ = std::wstring(base) + std::wstring(nome) + L"-" +
                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++contatore);
      if (CreateDirectoryW(percorso_.c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  ~CartellaTemporanea() { CancellaAlbero(percorso_); }
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

  const std::wstring& Percorso() const { return percorso_; }
  std::wstring operator/(std::wstring_view nome) const {
    return percorso_ + L"\\" + std::wstring(nome);
  }

 private:
  std::wstring percorso_;
};

// Una variabile d'ambiente di questo processo (e dei figli) cambiata fino alla distruzione;
// `nullptr` la toglie.
class VariabileTemporanea {
 public:
  VariabileTemporanea(const wchar_t* nome, const wchar_t* valore) : nome_(nome) {
    vecchio_ = Variabile(nome, &cEra_);
    SetEnvironmentVariableW(nome, valore);
  }
  ~VariabileTemporanea() { SetEnvironmentVariableW(nome_, cEra_ ? vecchio_.c_str() : nullptr); }
  VariabileTemporanea(const VariabileTemporanea&) = delete;
  VariabileTemporanea& operator=(const VariabileTemporanea&) = delete;

 private:
  const wchar_t* nome_;
  std::wstring vecchio_;
  bool cEra_ = false;
};

// La cartella corrente cambiata fino alla distruzione.
class CartellaCorrenteTemporanea {
 public:
  explicit CartellaCorrenteTemporanea(const std::wstring& cartella) {
    wchar_t vecchia[MAX_PATH * 4];
    vecchia_.assign(vecchia, GetCurrentDirectoryW(MAX_PATH * 4, vecchia));
    SetCurrentDirectoryW(cartella.c_str());
  }
  ~CartellaCorrenteTemporanea() { SetCurrentDirectoryW(vecchia_.c_str()); }
  CartellaCorrenteTemporanea(const CartellaCorrenteTemporanea&) = delete;
  CartellaCorrenteTemporanea& operator=(const CartellaCorrenteTemporanea&) = delete;

 private:
  std::wstring vecchia_;
};

// I pezzi di un testo separati da byte nulli (l'ultimo nullo chiude, non apre un pezzo vuoto).
inline std::vector<std::string> PezziNulli(std::string_view testo) {
  std::vector<std::string> pezzi;
  while (!testo.empty()) {
    const std::size_t fine = testo.find('\0');
    pezzi.emplace_back(testo.substr(0, fine));
    if (fine == std::string_view::npos) break;
    testo.remove_prefix(fine + 1);
  }
  return pezzi;
}

}  // namespace prova
