#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "programma/file.h"
#include "sistema/utf16.h"

namespace programma {

using sistema::Utf16DaUtf8;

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

}  // namespace

LettoDalSistema LeggiDalSistema(std::string_view percorso, std::size_t massimo) {
  LettoDalSistema letto;
  const std::wstring p = Utf16DaUtf8(percorso);
  // Il primo sguardo evita di aprire ciò che non si leggerà.
  const DWORD attributi = GetFileAttributesW(p.c_str());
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
  const HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

}  // namespace programma
