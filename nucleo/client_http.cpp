#include "nucleo/client_http.h"

#include <string>
#include <utility>

#include "nucleo/ascii.h"

namespace nucleo {
namespace {

constexpr int massimoRinvii = 10;

bool carattereToken(char c) {
  if (LetteraASCII(c) || CifraASCII(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

class ClientConRinvii final : public ClientHTTP {
 public:
  ClientConRinvii(std::unique_ptr<Trasporto> trasporto, std::chrono::milliseconds tempoMassimo)
      : trasporto_(std::move(trasporto)), tempoMassimo_(tempoMassimo) {}

  EsitoHTTP Invia(const RichiestaHTTP& richiesta) override {
    if (auto errore = ControllaIntestazioni(richiesta.intestazioni)) return *errore;
    const auto originale = AnalizzaURL(richiesta.url);
    if (!originale) return Errore("URL non valido");
    const Scadenza scadenza = std::chrono::steady_clock::now() + tempoMassimo_;

    URL attuale = *originale;
    for (int rinvii = 0;; ++rinvii) {
      if (std::chrono::steady_clock::now() >= scadenza) {
        return Errore("tempo scaduto prima della risposta");
      }
      EsitoHTTP esito = trasporto_->Scambia(
          attuale, intestazioniPer(richiesta.intestazioni, *originale, attuale), scadenza);
      if (ErroreDi(esito)) return esito;
      std::unique_ptr<RispostaHTTP>& risposta = std::get<0>(esito);
      if (!risposta) return Errore("nessuna risposta");

      const int codice = risposta->Codice();
      if (codice != 301 && codice != 302 && codice != 303 && codice != 307 && codice != 308) {
        return esito;
      }
      const auto location = risposta->Intestazione("Location");
      if (!location) return esito;
      if (rinvii == massimoRinvii) return Errore("troppi rinvii");
      const auto prossimo = RisolviRinvio(attuale, *location);
      if (!prossimo) return Errore("rinvio verso un indirizzo non valido");
      // Il corpo di un rinvio non serve: chiudere qui lo scambio senza leggerlo.
      risposta.reset();
      attuale = *prossimo;
    }
  }

 private:
  static std::vector<IntestazioneHTTP> intestazioniPer(const std::vector<IntestazioneHTTP>& tutte,
                                                       const URL& originale, const URL& verso) {
    if (PuoRicevereChiave(originale, verso)) return tutte;
    std::vector<IntestazioneHTTP> senzaChiave;
    for (const auto& i : tutte) {
      if (!UgualiSenzaMaiuscole(i.nome, "Authorization")) senzaChiave.push_back(i);
    }
    return senzaChiave;
  }

  std::unique_ptr<Trasporto> trasporto_;
  std::chrono::milliseconds tempoMassimo_;
};

}  // namespace

bool PuoRicevereChiave(const URL& originale, const URL& destinazione) {
  if (originale.Sicuro() && !destinazione.Sicuro()) return false;
  if (destinazione.host == originale.host) return true;
  if (originale.HostIP() || destinazione.HostIP()) return false;
  return destinazione.host.ends_with("." + originale.host);
}

ForseErrore ControllaIntestazioni(const std::vector<IntestazioneHTTP>& intestazioni) {
  for (const auto& i : intestazioni) {
    if (i.nome.empty()) return Errore("intestazione senza nome");
    for (char c : i.nome) {
      if (!carattereToken(c)) return Errore("nome d'intestazione non valido");
    }
    // Il valore non va nel testo d'errore: può essere il token.
    if (i.valore.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Errore("valore non ammesso nell'intestazione " + i.nome);
    }
  }
  return std::nullopt;
}

std::vector<IntestazioneHTTP> AnalizzaTesta(std::string_view righe) {
  std::vector<IntestazioneHTTP> intestazioni;
  while (!righe.empty()) {
    const auto fine = righe.find('\n');
    auto riga = righe.substr(0, fine);
    righe = fine == std::string_view::npos ? std::string_view() : righe.substr(fine + 1);
    if (riga.ends_with('\r')) riga.remove_suffix(1);
    if (riga.starts_with("HTTP/")) continue;
    const auto duepunti = riga.find(':');
    if (duepunti == std::string_view::npos || duepunti == 0) continue;
    intestazioni.push_back({std::string(RifilaSpaziHTTP(riga.substr(0, duepunti))),
                            std::string(RifilaSpaziHTTP(riga.substr(duepunti + 1)))});
  }
  return intestazioni;
}

std::optional<std::string> CercaIntestazione(const std::vector<IntestazioneHTTP>& intestazioni,
                                             std::string_view nome) {
  for (const auto& i : intestazioni) {
    if (UgualiSenzaMaiuscole(i.nome, nome)) return i.valore;
  }
  return std::nullopt;
}

std::unique_ptr<ClientHTTP> NuovoClientConRinvii(std::unique_ptr<Trasporto> trasporto,
                                                 std::chrono::milliseconds tempoMassimo) {
  return std::make_unique<ClientConRinvii>(std::move(trasporto), tempoMassimo);
}

}  // namespace nucleo
