// Il trasporto di un passo con WinHTTP asincrono. WinHTTP non ha un tempo massimo complessivo:
// ogni operazione (risoluzione, connessione, invio, testa, ogni lettura del corpo) si aspetta
// fino alla scadenza, poi si chiude la maniglia, che annulla quel che resta. I rinvii automatici
// sono spenti: li segue il nucleo, che decide a chi va il token.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nucleo/ascii.h"
#include "nucleo/client_http.h"
#include "rete/client_sistema.h"
#include "sistema/utf16.h"

namespace rete {
namespace {

using nucleo::Errore;
using nucleo::EsitoHTTP;
using nucleo::ForseErrore;
using nucleo::IntestazioneHTTP;
using nucleo::Scadenza;

// L'agente di chi non manda User-Agent.
constexpr std::string_view agenteSenzaIntestazione = "Ticchetto";

// Un corpo d'uso è di poche centinaia di byte: oltre questo c'è qualcosa che non va.
constexpr std::size_t corpoMassimo = 4u << 20;

// Cosa non va nel certificato, dai segni dell'annuncio SECURE_FAILURE o dal codice d'errore.
std::string difettoTLS(DWORD codice, DWORD segni) {
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) ||
      codice == ERROR_WINHTTP_SECURE_INVALID_CA)
    return "autorità di certificazione sconosciuta";
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) ||
      codice == ERROR_WINHTTP_SECURE_CERT_CN_INVALID)
    return "certificato per un altro nome";
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) ||
      codice == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)
    return "certificato scaduto o non ancora valido";
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) ||
      codice == ERROR_WINHTTP_SECURE_CERT_REVOKED)
    return "certificato revocato";
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) ||
      codice == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)
    return "certificato non adatto a un server";
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) ||
      codice == ERROR_WINHTTP_SECURE_INVALID_CERT)
    return "certificato non valido";
  if ((segni & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) ||
      codice == ERROR_WINHTTP_SECURE_CERT_REV_FAILED)
    return "revoca non verificabile";
  // Wine non manda SECURE_FAILURE: lì ogni certificato rifiutato arriva qui.
  return "connessione sicura non riuscita";
}

bool codiceTLS(DWORD codice) {
  switch (codice) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// `segni` sono quelli dell'annuncio SECURE_FAILURE, se è arrivato.
Errore erroreWinHTTP(DWORD codice, DWORD segni = 0) {
  if (codiceTLS(codice)) return Errore("WinHTTP: errore TLS: " + difettoTLS(codice, segni));
  std::string causa;
  switch (codice) {
    case ERROR_WINHTTP_TIMEOUT:
      causa = "tempo scaduto";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      causa = "nome non risolto";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      causa = "connessione impossibile";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      causa = "connessione interrotta";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      causa = "risposta del server non valida";
      break;
    default:
      causa = "errore " + std::to_string(codice);
  }
  return Errore("WinHTTP: " + causa);
}

Errore ultimoErrore() {
  return erroreWinHTTP(GetLastError());
}

// Lo stato che il richiamo di WinHTTP condivide con chi aspetta. Vive finché WinHTTP annuncia
// la chiusura della maniglia: dopo una rinuncia WinHTTP può ancora scrivere nel buffer.
struct Contesto {
  std::mutex m;
  std::condition_variable cv;
  unsigned completate = 0;
  DWORD errore = 0;
  DWORD segniTLS = 0;
  DWORD letti = 0;
  std::array<char, 16 * 1024> buffer{};

  void SegnaTLS(DWORD segni) {
    std::lock_guard l(m);
    segniTLS |= segni;
  }

  void Completa(DWORD codice, DWORD quanti) {
    {
      std::lock_guard l(m);
      errore = codice;
      letti = quanti;
      ++completate;
    }
    cv.notify_all();
  }
};

void CALLBACK richiamo(HINTERNET, DWORD_PTR valore, DWORD stato, LPVOID informazioni,
                       DWORD lunghezza) {
  if (valore == 0) return;
  auto* tenuto = reinterpret_cast<std::shared_ptr<Contesto>*>(valore);
  switch (stato) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete tenuto;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      (*tenuto)->Completa(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // Arriva prima di REQUEST_ERROR e dice cosa non va nel certificato.
      if (informazioni && lunghezza >= sizeof(DWORD))
        (*tenuto)->SegnaTLS(*static_cast<const DWORD*>(informazioni));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      (*tenuto)->Completa(0, lunghezza);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* esito = static_cast<const WINHTTP_ASYNC_RESULT*>(informazioni);
      (*tenuto)->Completa(esito->dwError != 0 ? esito->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    default:
      break;
  }
}

struct ChiudiManiglia {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Maniglia = std::unique_ptr<void, ChiudiManiglia>;

// Una richiesta aperta con il suo contesto; chiuderla annulla l'operazione in corso.
struct Richiesta {
  Maniglia connessione;
  Maniglia richiesta;
  std::shared_ptr<Contesto> contesto;
  Scadenza scadenza;

  // Avvia un'operazione asincrona e ne aspetta la fine entro la scadenza.
  template <typename Avvio>
  ForseErrore Aspetta(Avvio avvia) {
    unsigned prima;
    {
      std::lock_guard l(contesto->m);
      prima = contesto->completate;
    }
    if (std::chrono::steady_clock::now() >= scadenza) return Errore("tempo scaduto");
    if (!avvia()) return ultimoErrore();
    std::unique_lock l(contesto->m);
    if (!contesto->cv.wait_until(l, scadenza, [&] { return contesto->completate != prima; })) {
      return Errore("tempo scaduto");
    }
    if (contesto->errore != 0) return erroreWinHTTP(contesto->errore, contesto->segniTLS);
    return std::nullopt;
  }
};

class RispostaWinHTTP final : public nucleo::RispostaHTTP {
 public:
  RispostaWinHTTP(Richiesta r, int codice, std::vector<IntestazioneHTTP> intestazioni)
      : r_(std::move(r)), codice_(codice), intestazioni_(std::move(intestazioni)) {}
  int Codice() const override { return codice_; }
  std::optional<std::string> Intestazione(std::string_view nome) const override {
    return nucleo::CercaIntestazione(intestazioni_, nome);
  }
  nucleo::Esito<std::string> LeggiCorpo() override {
    std::string corpo;
    Contesto& c = *r_.contesto;
    while (true) {
      const auto errore = r_.Aspetta([&] {
        return WinHttpReadData(r_.richiesta.get(), c.buffer.data(),
                               static_cast<DWORD>(c.buffer.size()), nullptr);
      });
      if (errore) return Errore("lettura del corpo", *errore);
      if (c.letti == 0) return corpo;
      if (corpo.size() + c.letti > corpoMassimo)
        return Errore("corpo della risposta troppo grande");
      corpo.append(c.buffer.data(), c.letti);
    }
  }

 private:
  Richiesta r_;
  int codice_;
  std::vector<IntestazioneHTTP> intestazioni_;
};

std::optional<std::vector<IntestazioneHTTP>> intestazioniRicevute(HINTERNET richiesta) {
  DWORD byte = 0;
  WinHttpQueryHeaders(richiesta, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &byte, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || byte == 0) return std::nullopt;
  std::wstring grezze(byte / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(richiesta, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           grezze.data(), &byte, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  grezze.resize(byte / sizeof(wchar_t));
  return nucleo::AnalizzaTesta(sistema::Utf8DaUtf16(grezze));
}

// Una sessione WinHTTP asincrona con il suo agente, che WinHTTP scrive da sé come User-Agent.
nucleo::Esito<Maniglia> apriSessione(const std::wstring& agente) {
  // Il proxy di sistema dove c'è (Windows 8.1 in su), altrimenti quello predefinito.
  Maniglia sessione(WinHttpOpen(agente.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                WINHTTP_FLAG_ASYNC));
  if (!sessione) {
    sessione.reset(WinHttpOpen(agente.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }
  if (!sessione) return ultimoErrore();
  // Passa alle maniglie figlie: ognuna porta poi il suo contesto.
  if (WinHttpSetStatusCallback(sessione.get(), richiamo,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                   WINHTTP_CALLBACK_FLAG_HANDLES |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return ultimoErrore();
  }
  return sessione;
}

// Lo User-Agent non va fra le intestazioni aggiunte: WinHTTP vero scriverebbe anche l'agente
// della sessione, e l'endpoint rallenta chi non si presenta come claude-code. Diventa invece
// l'agente di una sessione, una per agente, tenuta per tutta la vita del trasporto.
class TrasportoWinHTTP final : public nucleo::Trasporto {
 public:
  EsitoHTTP Scambia(const nucleo::URL& url, const std::vector<IntestazioneHTTP>& intestazioni,
                    Scadenza scadenza) override {
    const auto host = sistema::Utf16DaUtf8Stretto(url.host);
    const auto percorso = sistema::Utf16DaUtf8Stretto(url.percorso);
    if (!host || !percorso) return Errore("URL non valido");
    const auto agente =
        sistema::Utf16DaUtf8Stretto(nucleo::CercaIntestazione(intestazioni, "User-Agent")
                                        .value_or(std::string(agenteSenzaIntestazione)));
    if (!agente) return Errore("intestazione User-Agent non in UTF-8");
    auto sessione = sessionePer(*agente);
    if (auto* errore = std::get_if<Errore>(&sessione)) return *errore;

    Richiesta r;
    r.scadenza = scadenza;
    r.contesto = std::make_shared<Contesto>();
    r.connessione.reset(WinHttpConnect(std::get<HINTERNET>(sessione), host->c_str(), url.porta, 0));
    if (!r.connessione) return ultimoErrore();
    r.richiesta.reset(WinHttpOpenRequest(r.connessione.get(), L"GET", percorso->c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         url.Sicuro() ? WINHTTP_FLAG_SECURE : 0));
    if (!r.richiesta) return ultimoErrore();

    // Da qui il contesto lo libera il richiamo, all'annuncio della chiusura.
    auto* tenuto = new std::shared_ptr<Contesto>(r.contesto);
    DWORD_PTR valore = reinterpret_cast<DWORD_PTR>(tenuto);
    if (!WinHttpSetOption(r.richiesta.get(), WINHTTP_OPTION_CONTEXT_VALUE, &valore,
                          sizeof valore)) {
      delete tenuto;
      return ultimoErrore();
    }

    // Senza questo WinHTTP seguirebbe i rinvii da sé, token compreso, verso qualunque host.
    DWORD senzaRinvii = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(r.richiesta.get(), WINHTTP_OPTION_DISABLE_FEATURE, &senzaRinvii,
                          sizeof senzaRinvii)) {
      return ultimoErrore();
    }

    std::vector<IntestazioneHTTP> daMandare;
    for (const auto& i : intestazioni) {
      if (!nucleo::UgualiSenzaMaiuscole(i.nome, "User-Agent")) daMandare.push_back(i);
    }
    DWORD decompressione = WINHTTP_DECOMPRESSION_FLAG_ALL;
    if (!WinHttpSetOption(r.richiesta.get(), WINHTTP_OPTION_DECOMPRESSION, &decompressione,
                          sizeof decompressione)) {
      // Chi non sa decomprimere chiede il corpo in chiaro.
      daMandare.push_back({"Accept-Encoding", "identity"});
    }
    for (const auto& i : daMandare) {
      const auto riga = sistema::Utf16DaUtf8Stretto(i.nome + ": " + i.valore);
      if (!riga) return Errore("intestazione " + i.nome + " non in UTF-8");
      if (!WinHttpAddRequestHeaders(r.richiesta.get(), riga->c_str(),
                                    static_cast<DWORD>(riga->size()), WINHTTP_ADDREQ_FLAG_ADD)) {
        return ultimoErrore();
      }
    }

    if (auto errore = r.Aspetta([&] {
          return WinHttpSendRequest(r.richiesta.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                    WINHTTP_NO_REQUEST_DATA, 0, 0, valore);
        })) {
      return *errore;
    }
    if (auto errore =
            r.Aspetta([&] { return WinHttpReceiveResponse(r.richiesta.get(), nullptr); })) {
      return *errore;
    }

    DWORD codice = 0, byte = sizeof codice;
    if (!WinHttpQueryHeaders(
            r.richiesta.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &codice, &byte, WINHTTP_NO_HEADER_INDEX)) {
      return ultimoErrore();
    }
    auto ricevute = intestazioniRicevute(r.richiesta.get());
    if (!ricevute) return Errore("WinHTTP: intestazioni della risposta illeggibili");
    // Il corpo resta dov'è: lo legge LeggiCorpo, se serve.
    return std::make_unique<RispostaWinHTTP>(std::move(r), static_cast<int>(codice),
                                             std::move(*ricevute));
  }

 private:
  nucleo::Esito<HINTERNET> sessionePer(const std::wstring& agente) {
    std::lock_guard l(mu_);
    auto trovata = sessioni_.find(agente);
    if (trovata == sessioni_.end()) {
      auto nuova = apriSessione(agente);
      if (auto* errore = std::get_if<Errore>(&nuova)) return *errore;
      trovata = sessioni_.emplace(agente, std::move(std::get<Maniglia>(nuova))).first;
    }
    return trovata->second.get();
  }

  std::mutex mu_;
  std::map<std::wstring, Maniglia> sessioni_;
};

}  // namespace

std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTP(std::chrono::milliseconds tempoMassimo) {
  return nucleo::NuovoClientConRinvii(std::make_unique<TrasportoWinHTTP>(), tempoMassimo);
}

}  // namespace rete
