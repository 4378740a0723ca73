// Il trasporto di un passo con libcurl: nessun rinvio seguito, decompressione a cura di curl,
// il tempo rimasto come limite dell'intero trasferimento. Il corpo di un 200 arriva in memoria
// durante lo scambio; per ogni altro stato il trasferimento si interrompe finita la testa.
// TLS sempre con la verifica piena del certificato e del nome; l'archivio delle autorità è
// quello di sistema, salvo il client delle prove che ne ha una sua.
// Le maniglie di curl durano quanto il trasporto: a ogni scambio tornano come nuove
// (curl_easy_reset), ma tengono le connessioni aperte e l'archivio delle autorità già letto.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/client_http.h"
#include "rete/client_sistema.h"

namespace rete {
namespace {

using nucleo::Errore;
using nucleo::EsitoHTTP;
using nucleo::ForseErrore;
using nucleo::IntestazioneHTTP;

// Un corpo d'uso è di poche centinaia di byte: oltre questo c'è qualcosa che non va.
constexpr std::size_t corpoMassimo = 4u << 20;

struct Scambio {
  int stato = 0;
  bool testaFinita = false;
  bool interrottoDaNoi = false;
  bool troppoGrande = false;
  std::string testa;
  std::string corpo;
};

std::size_t suRigaDiTesta(char* dati, std::size_t, std::size_t n, void* contesto) {
  auto& s = *static_cast<Scambio*>(contesto);
  const std::string_view riga(dati, n);
  if (riga.starts_with("HTTP/")) {
    // Una nuova testa (dopo un 1xx o la risposta di un proxy) sostituisce la precedente.
    s.testa.clear();
    s.testaFinita = false;
    s.stato = 0;
    const auto spazio = riga.find(' ');
    if (spazio != std::string_view::npos && riga.size() >= spazio + 4) {
      const auto codice = riga.substr(spazio + 1, 3);
      if (std::all_of(codice.begin(), codice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        s.stato = (codice[0] - '0') * 100 + (codice[1] - '0') * 10 + (codice[2] - '0');
      }
    }
    return n;
  }
  if (riga == "\r\n" || riga == "\n") {
    if (s.stato >= 100 && s.stato < 200) return n;
    s.testaFinita = true;
    // Il corpo di una risposta che non è 200 non ci serve: qui ci si ferma.
    if (s.stato != 200) {
      s.interrottoDaNoi = true;
      return 0;
    }
    return n;
  }
  s.testa.append(riga);
  return n;
}

std::size_t suCorpo(char* dati, std::size_t, std::size_t n, void* contesto) {
  auto& s = *static_cast<Scambio*>(contesto);
  if (s.corpo.size() + n > corpoMassimo) {
    s.troppoGrande = true;
    return 0;
  }
  s.corpo.append(dati, n);
  return n;
}

class RispostaCurl final : public nucleo::RispostaHTTP {
 public:
  RispostaCurl(int codice, std::vector<IntestazioneHTTP> intestazioni, std::string corpo)
      : codice_(codice), intestazioni_(std::move(intestazioni)), corpo_(std::move(corpo)) {}
  int Codice() const override { return codice_; }
  std::optional<std::string> Intestazione(std::string_view nome) const override {
    return nucleo::CercaIntestazione(intestazioni_, nome);
  }
  nucleo::Esito<std::string> LeggiCorpo() override { return corpo_; }

 private:
  int codice_;
  std::vector<IntestazioneHTTP> intestazioni_;
  std::string corpo_;
};

struct ChiudiCurl {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ChiudiLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Gli errori di handshake e di certificato: il testo lo dice, così si riconoscono.
bool erroreTLS(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

CURLcode avviaCurl() {
  static std::once_flag una;
  static CURLcode esito = CURLE_OK;
  std::call_once(una, [] { esito = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return esito;
}

// Il file delle autorità che questa libcurl usa da sé, se ne ha uno (vuoto se no).
std::string fileAutoritaPredefinito() {
  if (avviaCurl() != CURLE_OK) return {};
  std::unique_ptr<CURL, ChiudiCurl> h(curl_easy_init());
  char* file = nullptr;
  if (h && curl_easy_getinfo(h.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file) return file;
  return {};
}

class TrasportoCurl final : public nucleo::Trasporto {
 public:
  // `autorita` vuota: l'archivio di sistema. Altrimenti il solo file PEM indicato.
  explicit TrasportoCurl(std::string autorita = {}) : autorita_(std::move(autorita)) {}

  EsitoHTTP Scambia(const nucleo::URL& url, const std::vector<IntestazioneHTTP>& intestazioni,
                    nucleo::Scadenza scadenza) override {
    if (const auto avvio = avviaCurl(); avvio != CURLE_OK) {
      return Errore(std::string("libcurl: ") + curl_easy_strerror(avvio));
    }
    const auto resta =
        std::chrono::ceil<std::chrono::milliseconds>(scadenza - std::chrono::steady_clock::now());
    if (resta.count() <= 0) return Errore("tempo scaduto prima della risposta");

    std::unique_ptr<curl_slist, ChiudiLista> lista;
    for (const auto& i : intestazioni) {
      // "Nome:" senza valore toglierebbe l'intestazione; "Nome;" la manda vuota.
      const std::string riga = i.valore.empty() ? i.nome + ";" : i.nome + ": " + i.valore;
      curl_slist* nuova = curl_slist_append(lista.get(), riga.c_str());
      if (!nuova) return Errore("libcurl: memoria esaurita");
      if (!lista) lista.reset(nuova);
    }

    Scambio s;
    char dettaglio[CURL_ERROR_SIZE] = {};
    const std::string indirizzo = url.Testo();
    // Dopo lista, s e dettaglio, che la maniglia indica: si azzera prima che spariscano.
    const Prestito h(*this);
    if (!h.c) return Errore("libcurl: impossibile creare la richiesta");
    CURL* c = h.c.get();
    curl_easy_setopt(c, CURLOPT_URL, indirizzo.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(resta.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, suRigaDiTesta);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, suCorpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, dettaglio);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Con la cartella delle autorità che libcurl ha di suo accanto al file, l'archivio non si
    // tiene e si rilegge intero a ogni connessione: resta il solo file, tenuto un giorno (poi si
    // rilegge, così entra un ca-certificates aggiornato). Senza un file suo la cartella resta.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 24L * 60 * 60);
    if (!autorita_.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, autorita_.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    } else if (!fileDiSistema_.empty()) {
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }

    const CURLcode esito = curl_easy_perform(c);
    if (s.troppoGrande) return Errore("corpo della risposta troppo grande");
    const bool fermatoDopoLaTesta = esito == CURLE_WRITE_ERROR && s.interrottoDaNoi;
    if (esito != CURLE_OK && !fermatoDopoLaTesta) {
      const std::string causa = dettaglio[0] != '\0' ? dettaglio : curl_easy_strerror(esito);
      return Errore(std::string(erroreTLS(esito) ? "libcurl: errore TLS: " : "libcurl: ") + causa);
    }
    if (!s.testaFinita || s.stato < 200) return Errore("risposta HTTP incompleta");
    return std::make_unique<RispostaCurl>(s.stato, nucleo::AnalizzaTesta(s.testa),
                                          std::move(s.corpo));
  }

 private:
  using Maniglia = std::unique_ptr<CURL, ChiudiCurl>;

  // Una maniglia per uno scambio: una di quelle ferme, o una nuova se sono tutte in uso. Torna
  // azzerata (niente intestazioni, puntatori a questo scambio, credenziali), connessioni escluse.
  struct Prestito {
    explicit Prestito(TrasportoCurl& t) : trasporto(t) {
      {
        const std::lock_guard<std::mutex> l(t.mu_);
        if (!t.ferme_.empty()) {
          c = std::move(t.ferme_.back());
          t.ferme_.pop_back();
        }
      }
      if (!c) c.reset(curl_easy_init());
    }
    ~Prestito() {
      if (!c) return;
      curl_easy_reset(c.get());
      const std::lock_guard<std::mutex> l(trasporto.mu_);
      if (trasporto.ferme_.size() < maniglieFerme) trasporto.ferme_.push_back(std::move(c));
    }
    Prestito(const Prestito&) = delete;
    Prestito& operator=(const Prestito&) = delete;

    TrasportoCurl& trasporto;
    Maniglia c;
  };

  // Il programma fa uno scambio alla volta; due insieme (le prove) non si aspettano.
  static constexpr std::size_t maniglieFerme = 2;

  std::string autorita_;
  std::string fileDiSistema_ = fileAutoritaPredefinito();
  std::mutex mu_;
  std::vector<Maniglia> ferme_;
};

}  // namespace

std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTP(std::chrono::milliseconds tempoMassimo) {
  return nucleo::NuovoClientConRinvii(std::make_unique<TrasportoCurl>(), tempoMassimo);
}

std::unique_ptr<nucleo::ClientHTTP> NuovoClientHTTPConAutorita(
    std::chrono::milliseconds tempoMassimo, std::string autorita) {
  return nucleo::NuovoClientConRinvii(std::make_unique<TrasportoCurl>(std::move(autorita)),
                                      tempoMassimo);
}

}  // namespace rete
