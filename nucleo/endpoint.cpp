#include "nucleo/endpoint.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "nucleo/json_lettore.h"
#include "nucleo/testo.h"

namespace nucleo {

namespace {

constexpr std::string_view nonTrovato = "file credenziali di Claude Code non trovato";

Errore erroreLettura(std::string_view percorso, const std::string& causa) {
  return Errore("lettura di " + std::string(percorso), Errore(causa));
}

// Il Retry-After in secondi interi: segno facoltativo e sole cifre ASCII, se no 0; oltre
// int64 il massimo; un negativo vale 0.
std::int64_t secondiDiAttesa(std::string_view valore) {
  valore = Rifila(valore);
  bool meno = false;
  if (!valore.empty() && (valore.front() == '+' || valore.front() == '-')) {
    meno = valore.front() == '-';
    valore.remove_prefix(1);
  }
  if (valore.empty()) return 0;
  constexpr std::int64_t massimo = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  bool oltre = false;
  for (const char c : valore) {
    if (c < '0' || c > '9') return 0;
    const int cifra = c - '0';
    if (n > (massimo - cifra) / 10) {
      oltre = true;
    } else if (!oltre) {
      n = n * 10 + cifra;
    }
  }
  if (meno) return 0;
  return oltre ? massimo : n;
}

}  // namespace

EsitoChiave LeggiChiave(std::string_view percorso, const LettoreFile& leggi) {
  const FileLetto file = leggi(percorso);
  if (file.mancante) return {{}, Errore(std::string(nonTrovato))};
  if (file.guasto) return {{}, erroreLettura(percorso, *file.guasto)};
  credenziali c;
  if (auto e = DecodificaCredenziali(file.testo, c)) return {{}, std::move(e)};
  if (c.ClaudeAiOauth.AccessToken.empty()) {
    return {{}, Errore("accessToken assente nel file credenziali")};
  }
  return {std::move(c.ClaudeAiOauth.AccessToken), std::nullopt};
}

EsitoChiedi ChiediUso(ClientHTTP& client, std::string_view url, std::string_view chiave,
                      std::string_view versione) {
  RichiestaHTTP richiesta;
  richiesta.url = std::string(url);
  richiesta.intestazioni = {
      {"Authorization", "Bearer " + std::string(chiave)},
      {"anthropic-beta", "oauth-2025-04-20"},
      {"User-Agent", "claude-code/" + std::string(versione)},
  };
  EsitoHTTP inviata = client.Invia(richiesta);
  if (inviata.errore) return {std::nullopt, 0, 0, std::move(inviata.errore)};
  if (!inviata.risposta) return {std::nullopt, 0, 0, Errore("nessuna risposta dal client HTTP")};
  // Da qui la risposta si chiude da sola, su ogni via d'uscita.
  const std::unique_ptr<RispostaHTTP> risposta = std::move(inviata.risposta);

  const int stato = risposta->Stato();
  if (stato != 200) {
    const std::optional<std::string> attesa = risposta->Intestazione("Retry-After");
    return {std::nullopt, stato, secondiDiAttesa(attesa.value_or("")),
            Errore("HTTP " + std::to_string(stato) + " dall'endpoint")};
  }
  std::string corpo;
  if (auto e = risposta->LeggiCorpo(corpo)) return {std::nullopt, 200, 0, std::move(e)};
  Risposta decodificata;
  if (auto e = DecodificaRisposta(corpo, decodificata)) return {std::nullopt, 200, 0, std::move(e)};
  // Una finestra null o senza azzeramento è solo ferma; senza nessuna delle due lo schema è
  // davvero un altro.
  if (!decodificata.FiveHour.Presente && !decodificata.SevenDay.Presente) {
    return {std::nullopt, 200, 0,
            Errore("risposta dell'endpoint senza i campi attesi (schema cambiato?)")};
  }
  return {std::move(decodificata), 200, 0, std::nullopt};
}

}  // namespace nucleo
