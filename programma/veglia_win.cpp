// winsock2 prima di windows.h; ws2ipdef prima di iphlpapi.h, senza il quale netioapi.h non
// dichiara gli avvisi degli indirizzi.
#include <winsock2.h>

#include <windows.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/ondata.h"
#include "programma/veglia.h"
#include "sistema/errore_sistema.h"
#include "sistema/utf16.h"

namespace programma {

using Orologio = std::chrono::steady_clock;

namespace {

bool separatore(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Gli avvisi di WM_POWERBROADCAST, dal thread della barra: un evento che si svuota da sé quando
// un'attesa lo prende. Creato alla prima richiesta e mai chiuso, come il processo che lo usa.
HANDLE eventoRipresa() {
  static const HANDLE evento = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return evento;
}

bool cartellaEsiste(const std::wstring& percorso) {
  const DWORD attributi = GetFileAttributesW(percorso.c_str());
  return attributi != INVALID_FILE_ATTRIBUTES && (attributi & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileEsiste(const std::wstring& percorso) {
  return GetFileAttributesW(percorso.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Il percorso spezzato in radice ("C:\", "\\server\condivisione\", o niente per un percorso che
// non ne ha) ed elementi.
struct Pezzi {
  std::wstring radice;
  std::vector<std::wstring> elementi;
};

Pezzi spezza(const std::wstring& percorso) {
  Pezzi p;
  std::size_t i = 0;
  if (percorso.size() >= 2 && separatore(percorso[0]) && separatore(percorso[1])) {
    // \\server\condivisione: i due elementi stanno nella radice.
    i = 2;
    for (int n = 0; n < 2; ++n) {
      while (i < percorso.size() && !separatore(percorso[i]))
        ++i;
      if (i < percorso.size()) ++i;
    }
    p.radice = percorso.substr(0, i);
  } else if (percorso.size() >= 2 && percorso[1] == L':') {
    i = percorso.size() >= 3 && separatore(percorso[2]) ? 3 : 2;
    p.radice = percorso.substr(0, i);
  }
  while (i < percorso.size()) {
    std::size_t fine = i;
    while (fine < percorso.size() && !separatore(percorso[fine]))
      ++fine;
    if (fine > i) p.elementi.push_back(percorso.substr(i, fine - i));
    i = fine + 1;
  }
  return p;
}

// I primi `quanti` elementi sotto la radice, come percorso.
std::wstring componi(const Pezzi& p, std::size_t quanti) {
  std::wstring percorso = p.radice.empty() && quanti == 0 ? L"." : p.radice;
  for (std::size_t i = 0; i < quanti; ++i) {
    if (!percorso.empty() && !separatore(percorso.back())) percorso += L'\\';
    percorso += p.elementi[i];
  }
  return percorso;
}

bool stessoNome(const wchar_t* a, std::size_t lunghezzaA, const std::wstring& b) {
  return CompareStringOrdinal(a, static_cast<int>(lunghezzaA), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// Una cartella guardata con ReadDirectoryChangesW, in attesa sovrapposta su un evento suo, per
// un solo nome al suo interno.
class Osservatore {
 public:
  enum class Esito { Niente, Nome, Guasto };

  Osservatore() : evento_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Osservatore() {
    Chiudi();
    if (evento_ != nullptr) CloseHandle(evento_);
  }
  Osservatore(const Osservatore&) = delete;
  Osservatore& operator=(const Osservatore&) = delete;

  // Guarda `cartella` per il nome `nome`. `perIlFile`: contano la comparsa, la scrittura e
  // l'arrivo per rinomina di un file; altrimenti ogni comparsa, sparizione o rinomina della
  // cartella con quel nome. Zero se riesce, il codice di Windows se no.
  DWORD Apri(const std::wstring& cartella, std::wstring nome, bool perIlFile) {
    Chiudi();
    if (evento_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // FILE_SHARE_DELETE: chi guarda non impedisce a nessuno di cancellare o rinominare.
    cartella_ =
        CreateFileW(cartella.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (cartella_ == INVALID_HANDLE_VALUE) return GetLastError();
    nome_ = std::move(nome);
    perIlFile_ = perIlFile;
    if (!Arma()) {
      const DWORD codice = GetLastError();
      Chiudi();
      return codice != 0 ? codice : ERROR_GEN_FAILURE;
    }
    return 0;
  }

  void Chiudi() {
    if (cartella_ == INVALID_HANDLE_VALUE) return;
    if (inCorso_) {
      CancelIoEx(cartella_, &sovrapposto_);
      DWORD n = 0;
      // La lettura annullata scrive ancora nel buffer: si aspetta che sia finita davvero.
      GetOverlappedResult(cartella_, &sovrapposto_, &n, TRUE);
      inCorso_ = false;
    }
    CloseHandle(cartella_);
    cartella_ = INVALID_HANDLE_VALUE;
    ResetEvent(evento_);
  }

  bool Aperto() const { return cartella_ != INVALID_HANDLE_VALUE; }
  HANDLE Evento() const { return evento_; }

  // Dopo che l'evento è scattato: che cosa è successo al nome guardato. La lettura si riarma;
  // se non si può (la cartella non c'è più) è un Guasto, e l'osservatore si chiude.
  Esito Raccogli() {
    if (!Aperto() || !inCorso_) {
      ResetEvent(evento_);
      return Esito::Niente;
    }
    DWORD n = 0;
    const bool riuscita = GetOverlappedResult(cartella_, &sovrapposto_, &n, FALSE) != 0;
    const DWORD codice = riuscita ? 0 : GetLastError();
    if (codice == ERROR_IO_INCOMPLETE) return Esito::Niente;
    inCorso_ = false;
    ResetEvent(evento_);
    if (!riuscita && codice != ERROR_NOTIFY_ENUM_DIR) {
      Chiudi();
      return Esito::Guasto;
    }
    // Zero byte, o ERROR_NOTIFY_ENUM_DIR: gli avvisi erano troppi per il buffer e sono andati
    // persi; fra loro poteva esserci il nostro.
    if (!riuscita) n = 0;
    bool visto = n == 0;
    constexpr std::size_t testa = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (std::size_t i = 0; n != 0 && i + testa <= n;) {
      FILE_NOTIFY_INFORMATION voce{};
      std::memcpy(&voce, buffer_ + i, testa);
      const auto* nome = reinterpret_cast<const wchar_t*>(buffer_ + i + testa);
      const std::size_t lunghezza = voce.FileNameLength / sizeof(wchar_t);
      if (i + testa + voce.FileNameLength <= n && stessoNome(nome, lunghezza, nome_)) {
        const bool arrivo = voce.Action == FILE_ACTION_ADDED ||
                            voce.Action == FILE_ACTION_MODIFIED ||
                            voce.Action == FILE_ACTION_RENAMED_NEW_NAME;
        visto = visto || !perIlFile_ || arrivo;
      }
      if (voce.NextEntryOffset == 0) break;
      i += voce.NextEntryOffset;
    }
    if (!Arma()) {
      Chiudi();
      return Esito::Guasto;
    }
    return visto ? Esito::Nome : Esito::Niente;
  }

 private:
  bool Arma() {
    sovrapposto_ = {};
    sovrapposto_.hEvent = evento_;
    const DWORD filtro = perIlFile_ ? FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE
                                    : FILE_NOTIFY_CHANGE_DIR_NAME;
    inCorso_ = ReadDirectoryChangesW(cartella_, buffer_, sizeof buffer_, FALSE, filtro, nullptr,
                                     &sovrapposto_, nullptr) != 0;
    return inCorso_;
  }

  HANDLE evento_;
  HANDLE cartella_ = INVALID_HANDLE_VALUE;
  OVERLAPPED sovrapposto_{};
  bool inCorso_ = false;
  std::wstring nome_;
  bool perIlFile_ = false;
  alignas(DWORD) unsigned char buffer_[4096];
};

void CALLBACK indirizzoCambiato(PVOID evento, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
  SetEvent(static_cast<HANDLE>(evento));
}

}  // namespace

struct Veglia::Interno {
  Interno(const std::string& percorsoCredenziali, std::function<void(const std::string&)> r)
      : registra(std::move(r)) {
    Pezzi p = spezza(sistema::Utf16DaUtf8(percorsoCredenziali));
    if (!p.elementi.empty()) {
      nomeFile = p.elementi.back();
      p.elementi.pop_back();
      percorso = std::move(p);
      fileCredenziali = sistema::Utf16DaUtf8(percorsoCredenziali);
      Riarma();
    }
    rete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD codice =
        rete == nullptr
            ? GetLastError()
            : NotifyUnicastIpAddressChange(AF_UNSPEC, indirizzoCambiato, rete, FALSE, &avvisoRete);
    if (codice != NO_ERROR) {
      avvisoRete = nullptr;
      dici("non so quando la rete cambia", codice);
    }
  }

  ~Interno() {
    // Aspetta che un avviso in corso sia finito: dopo, nessuno tocca più l'evento.
    if (avvisoRete != nullptr) CancelMibChangeNotify2(avvisoRete);
    if (rete != nullptr) CloseHandle(rete);
  }

  void dici(const char* cosa, DWORD codice) {
    if (registra) registra(nucleo::Errore(cosa, sistema::ErroreDiSistema(codice)).Testo());
  }

  // Guarda la cartella delle credenziali o, finché non c'è, l'antenato più vicino che esiste; e
  // il genitore di quella guardata, che vede se sparisce o viene rinominata.
  void Riarma() {
    DWORD codice = 0;
    // Fra lo sguardo e l'apertura la cartella può sparire: si riprova un poco più su.
    for (int tentativo = 0; tentativo < 8; ++tentativo) {
      std::size_t quanti = percorso.elementi.size();
      while (quanti > 0 && !cartellaEsiste(componi(percorso, quanti)))
        --quanti;
      const bool proprioLei = quanti == percorso.elementi.size();
      codice = vicino.Apri(componi(percorso, quanti),
                           proprioLei ? nomeFile : percorso.elementi[quanti], proprioLei);
      if (codice == 0) {
        guardaLaCartella = proprioLei;
        if (quanti > 0) {
          sopra.Apri(componi(percorso, quanti - 1), percorso.elementi[quanti - 1], false);
        } else {
          sopra.Chiudi();
        }
        return;
      }
    }
    sopra.Chiudi();
    guardaLaCartella = false;
    if (!detto) {
      detto = true;
      dici("non posso guardare la cartella delle credenziali", codice);
    }
  }

  Pezzi percorso;  // la cartella delle credenziali
  std::wstring nomeFile;
  std::wstring fileCredenziali;
  std::function<void(const std::string&)> registra;
  Osservatore vicino;
  Osservatore sopra;
  bool guardaLaCartella = false;  // `vicino` guarda proprio la cartella, non un antenato
  bool detto = false;
  HANDLE rete = nullptr;
  HANDLE avvisoRete = nullptr;
};

Veglia::Veglia(const std::string& percorsoCredenziali,
               std::function<void(const std::string&)> registra)
    : interno_(std::make_unique<Interno>(percorsoCredenziali, std::move(registra))) {}

Veglia::~Veglia() = default;

Risveglio Veglia::Aspetta(std::chrono::nanoseconds attesa) {
  Interno& s = *interno_;
  const auto fine = Orologio::now() + std::max(attesa, std::chrono::nanoseconds::zero());
  // Gli avvisi ravvicinati fanno un risveglio solo.
  nucleo::Ondata ondata;
  for (;;) {
    HANDLE eventi[4];
    enum Fonte { FonteRipresa, FonteRete, FonteVicino, FonteSopra };
    Fonte fonti[4];
    DWORD quanti = 0;
    auto aggiungi = [&](HANDLE e, Fonte f) {
      if (e == nullptr) return;
      eventi[quanti] = e;
      fonti[quanti++] = f;
    };
    aggiungi(eventoRipresa(), FonteRipresa);
    if (s.avvisoRete != nullptr) aggiungi(s.rete, FonteRete);
    if (s.vicino.Aperto()) aggiungi(s.vicino.Evento(), FonteVicino);
    if (s.sopra.Aperto()) aggiungi(s.sopra.Evento(), FonteSopra);

    const auto adesso = Orologio::now();
    const std::optional<Orologio::time_point> finisceOndata = ondata.Fine();
    if (finisceOndata && adesso >= *finisceOndata) return ondata.Motivo();
    const auto termine = finisceOndata.value_or(fine);
    const auto resta = std::chrono::ceil<std::chrono::milliseconds>(
                           std::max(termine - adesso, Orologio::duration{}))
                           .count();
    // A pezzi di un giorno al più: INFINITE vorrebbe dire per sempre.
    const DWORD ms = static_cast<DWORD>(std::min<long long>(resta, 86'400'000));
    const DWORD esito =
        quanti == 0 ? (Sleep(ms), WAIT_TIMEOUT) : WaitForMultipleObjects(quanti, eventi, FALSE, ms);
    if (esito == WAIT_TIMEOUT || esito == WAIT_FAILED) {
      if (esito == WAIT_FAILED) Sleep(ms);
      if (finisceOndata) return ondata.Motivo();
      if (Orologio::now() >= fine) return Risveglio::Scaduta;
      continue;
    }
    Risveglio questo = Risveglio::Scaduta;
    switch (fonti[esito - WAIT_OBJECT_0]) {
      case FonteRipresa:
        questo = Risveglio::Ripresa;
        break;
      case FonteRete:
        ResetEvent(s.rete);
        questo = Risveglio::Rete;
        break;
      case FonteVicino:
      case FonteSopra: {
        const bool delFile = fonti[esito - WAIT_OBJECT_0] == FonteVicino && s.guardaLaCartella;
        Osservatore& o = fonti[esito - WAIT_OBJECT_0] == FonteVicino ? s.vicino : s.sopra;
        const Osservatore::Esito e = o.Raccogli();
        if (e == Osservatore::Esito::Nome && delFile) {
          questo = Risveglio::Credenziali;
        } else if (e != Osservatore::Esito::Niente) {
          // La strada verso la cartella è cambiata: si guarda di nuovo, e se il file ora c'è è
          // comparso.
          s.Riarma();
          if (fileEsiste(s.fileCredenziali)) questo = Risveglio::Credenziali;
        }
        break;
      }
    }
    ondata.Avviso(questo, Orologio::now());
  }
}

void SegnalaRipresaDelProcesso() {
  SetEvent(eventoRipresa());
}

}  // namespace programma
