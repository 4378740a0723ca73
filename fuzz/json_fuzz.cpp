// Dà lo stesso testo ai decodificatori JSON e, come corpo di un 200, a ChiediUso col record che
// ne esce. Oltre ai sanitizer controlla che ogni testo decodificato sia UTF-8 valido, che la
// risposta ci sia quando il corpo si decodifica e nomina almeno una finestra, che una finestra
// senza azzeramento esca con si_azzera null, che i limiti comincino con le due finestre e abbiano
// chiavi diverse, gravità che sono parole brevi e documenti in UTF-8 valido, e che un documento
// letto, riscritto e riletto dia lo stesso record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/endpoint.h"
#include "nucleo/json_lettore.h"
#include "nucleo/limiti.h"
#include "nucleo/metriche.h"
#include "nucleo/motore.h"
#include "nucleo/ritmo.h"

namespace {

// Un client che risponde 200 col corpo dato, senza rete.
class Corpo200 final : public nucleo::ClientHTTP, public nucleo::RispostaHTTP {
 public:
  explicit Corpo200(std::string_view corpo) : corpo_(corpo) {}
  nucleo::EsitoHTTP Invia(const nucleo::RichiestaHTTP&) override {
    return std::make_unique<Corpo200>(corpo_);
  }
  int Codice() const override { return 200; }
  std::optional<std::string> Intestazione(std::string_view) const override { return {}; }
  nucleo::Esito<std::string> LeggiCorpo() override { return std::string(corpo_); }

 private:
  std::string_view corpo_;
};

bool utf8Valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      c = (c << 6) | (d & 0x3F);
    }
    const char32_t minimo[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minimo[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

void verifica(bool condizione) {
  if (!condizione) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t quanti) {
  const std::string_view testo(reinterpret_cast<const char*>(dati), quanti);

  const auto c = nucleo::DecodificaCredenziali(testo);
  if (!nucleo::ErroreDi(c)) {
    verifica(utf8Valido(std::get<nucleo::Credenziali>(c).ClaudeAiOauth.AccessToken));
  }

  const auto decodificata = nucleo::DecodificaRisposta(testo);
  if (!nucleo::ErroreDi(decodificata)) {
    const auto& r = std::get<nucleo::Risposta>(decodificata);
    verifica(utf8Valido(r.FiveHour.ResetsAt) && utf8Valido(r.SevenDay.ResetsAt));
  }

  Corpo200 client(testo);
  const nucleo::EsitoChiedi e = nucleo::ChiediUso(client, "https://x/u", "t", "v");
  verifica(e.codice == 200);
  const auto* risposta = std::get_if<nucleo::Risposta>(&e.risposta);
  const auto* nuova = std::get_if<nucleo::Risposta>(&decodificata);
  verifica((risposta != nullptr) ==
           (nuova != nullptr && (nuova->FiveHour.Presente || nuova->SevenDay.Presente)));
  if (risposta) {
    const nucleo::Uso u = nucleo::Costruisci(*risposta, false, "t");
    verifica(u.Stato == "ok" && u.Sessione5h.Percento && u.Settimana.Percento);
    verifica(u.Sessione5h.SiAzzera.has_value() == !risposta->FiveHour.ResetsAt.empty());
    verifica(u.Settimana.SiAzzera.has_value() == !risposta->SevenDay.ResetsAt.empty());

    nucleo::Limiti l = nucleo::LimitiDa(*risposta);
    verifica(l.Elenco.size() >= 2 && l.Elenco[0].Chiave == "five_hour" &&
             l.Elenco[1].Chiave == "seven_day");
    for (std::size_t i = 0; i < l.Elenco.size(); ++i) {
      for (std::size_t k = i + 1; k < l.Elenco.size(); ++k)
        verifica(l.Elenco[i].Chiave != l.Elenco[k].Chiave);
      const std::optional<std::string>& g = l.Elenco[i].Gravita;
      verifica(!g || (!g->empty() && g->size() <= 32 &&
                      g->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789_-") == std::string::npos));
    }
    // Un ritmo da una storia di due punti, con qualunque azzeramento arrivato.
    l.Ora = 1'800'000'000;
    nucleo::Storia storia = {nucleo::PuntoDi(l), nucleo::PuntoDi(l)};
    storia[0].Ora -= 600;
    for (auto& [chiave, percento] : storia[0].Percento)
      percento /= 2;
    nucleo::AggiungiRitmo(l, storia, [](std::int64_t s) { return std::to_string(s); });
    const std::string documento = nucleo::DocumentoLimiti(l, u);
    verifica(utf8Valido(documento) && documento.ends_with("}\n"));
    verifica(utf8Valido(nucleo::DocumentoMetriche(l, u)));
  }

  const auto uso = nucleo::DecodificaDocumentoUso(testo);
  if (const auto* u = std::get_if<nucleo::Uso>(&uso)) {
    const auto riletto = nucleo::DecodificaDocumentoUso(nucleo::DocumentoUso(*u));
    verifica(std::get_if<nucleo::Uso>(&riletto) && std::get<nucleo::Uso>(riletto) == *u);
  }
  const auto diagnostica = nucleo::DecodificaDocumentoDiagnostica(testo);
  if (const auto* d = std::get_if<nucleo::Diagnostica>(&diagnostica)) {
    const auto riletta = nucleo::DecodificaDocumentoDiagnostica(nucleo::DocumentoDiagnostica(*d));
    verifica(std::get_if<nucleo::Diagnostica>(&riletta) &&
             std::get<nucleo::Diagnostica>(riletta) == *d);
  }
  return 0;
}
