#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "sistema/errore_sistema.h"
#include "sistema/file.h"
#include "sistema/utf16.h"

namespace sistema {

namespace {

// I codici di Windows che LeggiFile distingue, nei valori di errno che conosce.
int errnoDa(DWORD codice) {
  switch (codice) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

struct Chiudi {
  HANDLE h;
  ~Chiudi() { CloseHandle(h); }
};

nucleo::Errore ultimoErrore() {
  return sistema::ErroreDiSistema(GetLastError());
}

// Scrive tutto `testo` sul file aperto.
bool scriviTutto(HANDLE h, std::string_view testo) {
  while (!testo.empty()) {
    const auto quanti = static_cast<DWORD>(std::min<std::size_t>(testo.size(), 1u << 30));
    DWORD scritti = 0;
    if (!WriteFile(h, testo.data(), quanti, &scritti, nullptr)) return false;
    testo.remove_prefix(scritti);
  }
  return true;
}

// Toglie `percorso`: un file direttamente, una cartella dopo il suo contenuto. Un punto di
// rianalisi (collegamento, giunzione) si toglie senza entrarci. Vero se è tolto o non c'era.
bool togliAlbero(const std::wstring& percorso) {
  const DWORD attributi = GetFileAttributesW(percorso.c_str());
  if (attributi == INVALID_FILE_ATTRIBUTES) {
    const DWORD codice = GetLastError();
    return codice == ERROR_FILE_NOT_FOUND || codice == ERROR_PATH_NOT_FOUND;
  }
  // Un file in sola lettura non si cancella.
  if ((attributi & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(percorso.c_str(), attributi & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if ((attributi & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return DeleteFileW(percorso.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  if ((attributi & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW dati;
    const HANDLE ricerca = FindFirstFileW((percorso + L"\\*").c_str(), &dati);
    if (ricerca != INVALID_HANDLE_VALUE) {
      bool tutto = true;
      do {
        const std::wstring_view nome = dati.cFileName;
        if (nome == L"." || nome == L"..") continue;
        tutto = togliAlbero(percorso + L"\\" + dati.cFileName);
      } while (tutto && FindNextFileW(ricerca, &dati));
      const DWORD codice = GetLastError();
      FindClose(ricerca);
      if (!tutto) {
        SetLastError(codice);
        return false;
      }
    }
  }
  return RemoveDirectoryW(percorso.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

LettoDalSistema LeggiDalSistema(std::string_view percorso, std::size_t massimo,
                                bool seguiCollegamenti) {
  LettoDalSistema letto;
  const std::wstring p = Utf16DaUtf8(percorso);
  // Il primo sguardo evita di aprire ciò che non si leggerà.
  const DWORD attributi = GetFileAttributesW(p.c_str());
  if (!seguiCollegamenti && attributi != INVALID_FILE_ATTRIBUTES &&
      (attributi & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    letto.tipo = TipoFile::collegamento;
    return letto;
  }
  if (attributi == INVALID_FILE_ATTRIBUTES) {
    // Una pipe non ha attributi da dare (Wine risponde ERROR_BAD_DEV_TYPE): che cosa sia lo
    // dice il tipo del file aperto, più sotto, e aprirla non fa aspettare.
    letto.guasto = errnoDa(GetLastError());
    if (letto.guasto != EIO) return letto;
    letto.guasto = 0;
  } else if ((attributi & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    letto.tipo = TipoFile::cartella;
    return letto;
  } else if ((attributi & FILE_ATTRIBUTE_DEVICE) != 0) {
    letto.tipo = TipoFile::dispositivo;
    return letto;
  }

  // FILE_FLAG_BACKUP_SEMANTICS apre anche una cartella arrivata nel frattempo, che il tipo sul
  // file aperto riconosce; la condivisione piena lascia a Claude Code sostituire il file mentre
  // lo si legge. Una pipe occupata non fa aspettare: CreateFileW torna subito con un errore.
  const HANDLE h = CreateFileW(
      p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (seguiCollegamenti ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    letto.guasto = errnoDa(GetLastError());
    return letto;
  }
  const Chiudi chiudi{h};
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      letto.tipo = TipoFile::pipe;
      return letto;
    case FILE_TYPE_CHAR:
      letto.tipo = TipoFile::dispositivo;
      return letto;
    default:
      letto.tipo = TipoFile::altro;
      return letto;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    letto.guasto = errnoDa(GetLastError());
    return letto;
  }
  if (!seguiCollegamenti && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    letto.tipo = TipoFile::collegamento;
    return letto;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    letto.tipo = TipoFile::cartella;
    return letto;
  }
  const std::uint64_t dimensione =
      (std::uint64_t{info.nFileSizeHigh} << 32) | std::uint64_t{info.nFileSizeLow};
  if (dimensione > massimo) {
    letto.troppoGrande = true;
    return letto;
  }

  // La dimensione può cambiare durante la lettura: il limite vale anche qui, con un byte in più
  // per accorgersi di averlo passato.
  char blocco[16384];
  for (;;) {
    const auto posto =
        static_cast<DWORD>(std::min(sizeof blocco, massimo + 1 - letto.testo.size()));
    DWORD n = 0;
    if (!ReadFile(h, blocco, posto, &n, nullptr)) {
      letto.guasto = errnoDa(GetLastError());
      letto.testo.clear();
      return letto;
    }
    if (n == 0) break;
    letto.testo.append(blocco, n);
    if (letto.testo.size() > massimo) {
      letto.troppoGrande = true;
      letto.testo.clear();
      break;
    }
  }
  return letto;
}

bool Esiste(std::string_view percorso) {
  return GetFileAttributesW(Utf16DaUtf8(percorso).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Collegamento(std::string_view percorso) {
  const DWORD attributi = GetFileAttributesW(Utf16DaUtf8(percorso).c_str());
  return attributi != INVALID_FILE_ATTRIBUTES && (attributi & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

nucleo::ForseErrore CreaCartelle(std::string_view percorso) {
  const std::wstring p = Utf16DaUtf8(percorso);
  if (!CreateDirectoryW(p.c_str(), nullptr)) {
    const DWORD codice = GetLastError();
    if (codice == ERROR_PATH_NOT_FOUND) {
      // Manca una cartella sopra: prima quella, poi si riprova.
      const std::size_t fine = percorso.find_last_not_of("\\/");
      const std::size_t separatore =
          fine == std::string_view::npos ? fine : percorso.find_last_of("\\/", fine);
      if (separatore == std::string_view::npos || separatore == 0) {
        return sistema::ErroreDiSistema(codice);
      }
      if (nucleo::ForseErrore e = CreaCartelle(percorso.substr(0, separatore))) return e;
      if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return ultimoErrore();
      }
    } else if (codice != ERROR_ALREADY_EXISTS) {
      return sistema::ErroreDiSistema(codice);
    }
  }
  const DWORD attributi = GetFileAttributesW(p.c_str());
  if (attributi == INVALID_FILE_ATTRIBUTES) return ultimoErrore();
  if ((attributi & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return sistema::ErroreDiSistema(ERROR_DIRECTORY);
  }
  return std::nullopt;
}

nucleo::ForseErrore AggiungiInFondo(std::string_view percorso, std::string_view testo) {
  // La condivisione piena lascia togliere la cartella mentre si scrive (la disinstallazione).
  // Aperto il punto di rianalisi stesso, non ciò a cui porta: se lo è, si rifiuta.
  const HANDLE h =
      CreateFileW(Utf16DaUtf8(percorso).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ultimoErrore();
  const Chiudi chiudi{h};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return ultimoErrore();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      GetFileType(h) != FILE_TYPE_DISK) {
    return sistema::ErroreDiSistema(ERROR_CANT_ACCESS_FILE);
  }
  LARGE_INTEGER fine{};
  if (!SetFilePointerEx(h, LARGE_INTEGER{}, &fine, FILE_END)) return ultimoErrore();
  // Niente FlushFileBuffers, come su POSIX: il disco non si sveglia per una riga al minuto.
  if (!scriviTutto(h, testo)) {
    const DWORD codice = GetLastError();
    // Una scrittura rimasta a metà (disco pieno, quota) si toglie: al file resta ciò che aveva.
    if (SetFilePointerEx(h, fine, nullptr, FILE_BEGIN)) SetEndOfFile(h);
    return sistema::ErroreDiSistema(codice);
  }
  return std::nullopt;
}

nucleo::ForseErrore SostituisciFile(std::string_view percorso, std::string_view testo) {
  const std::wstring finale = Utf16DaUtf8(percorso);
  const std::wstring nuovo = finale + L".nuovo";
  // Quel che resta di una riscrittura interrotta si toglie (un collegamento si toglie, non ciò a
  // cui punta); il file nuovo lo crea questa apertura, o nulla.
  if (!DeleteFileW(nuovo.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return ultimoErrore();
  }
  const HANDLE h = CreateFileW(nuovo.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ultimoErrore();
  bool scritto = scriviTutto(h, testo) && FlushFileBuffers(h);
  DWORD codice = scritto ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (scritto && !MoveFileExW(nuovo.c_str(), finale.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    scritto = false;
    codice = GetLastError();
  }
  if (!scritto) {
    DeleteFileW(nuovo.c_str());
    return sistema::ErroreDiSistema(codice);
  }
  return std::nullopt;
}

nucleo::ForseErrore Rinomina(std::string_view da, std::string_view a) {
  if (!MoveFileExW(Utf16DaUtf8(da).c_str(), Utf16DaUtf8(a).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return ultimoErrore();
  }
  return std::nullopt;
}

nucleo::ForseErrore TogliCartella(std::string_view percorso) {
  const std::wstring p = Utf16DaUtf8(percorso);
  // Chi scrive lì dentro mentre si toglie (il ciclo che aggiunge un punto) fa trovare la
  // cartella non vuota: un file cancellato mentre è aperto resta lì finché chi scrive non lo
  // chiude, e la sua scrittura col flush sul disco, su un PC carico, può durare. Si ripassa per
  // al più due secondi. Poi non scrive più, perché la cartella non la ricrea.
  const ULONGLONG limite = GetTickCount64() + 2000;
  for (;;) {
    if (togliAlbero(p)) return std::nullopt;
    const DWORD codice = GetLastError();
    if (codice != ERROR_DIR_NOT_EMPTY || GetTickCount64() >= limite) {
      return sistema::ErroreDiSistema(codice);
    }
    Sleep(50);
  }
}

}  // namespace sistema
