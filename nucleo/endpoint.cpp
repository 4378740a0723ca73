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

Esito<std::string> LeggiChiave(std::string_view percorso, const LettoreFile& leggi) {
  Esito<std::optional<std::string>> file = leggi(percorso);
  if (const Errore* e = ErroreDi(file)) return erroreLettura(percorso, e->Testo());
  const std::optional<std::string>& testo = std::get<0>(file);
  if (!testo) return Errore(std::string(nonTrovato));
  Esito<Credenziali> c = DecodificaCredenziali(*testo);
  if (const Errore* e = ErroreDi(c)) return *e;
  std::string& token = std::get<Credenziali>(c).ClaudeAiOauth.AccessToken;
  if (token.empty()) return Errore("accessToken assente nel file credenziali");
  return std::move(token);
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
  if (const Errore* e = ErroreDi(inviata)) return {*e, 0, 0};
  // Da qui la risposta si chiude da sola, su ogni via d'uscita.
  const std::unique_ptr<RispostaHTTP> risposta = std::move(std::get<0>(inviata));
  if (!risposta) return {Errore("nessuna risposta dal client HTTP"), 0, 0};

  const int codice = risposta->Codice();
  if (codice != 200) {
    const std::optional<std::string> attesa = risposta->Intestazione("Retry-After");
    return {Errore("HTTP " + std::to_string(codice) + " dall'endpoint"), codice,
            secondiDiAttesa(attesa.value_or(""))};
  }
  Esito<std::string> corpo = risposta->LeggiCorpo();
  if (const Errore* e = ErroreDi(corpo)) return {*e, 200, 0};
  Esito<Risposta> decodificata = DecodificaRisposta(std::get<std::string>(corpo));
  if (const Errore* e = ErroreDi(decodificata)) return {*e, 200, 0};
  // Una finestra null o senza azzeramento è solo ferma; senza nessuna delle due lo schema è
  // davvero un altro.
  const Risposta& r = std::get<Risposta>(decodificata);
  if (!r.FiveHour.Presente && !r.SevenDay.Presente) {
    return {Errore("risposta dell'endpoint senza i campi attesi (schema cambiato?)"), 200, 0};
  }
  return {std::move(decodificata), 200, 0};
}

}  // namespace nucleo
