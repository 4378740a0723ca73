#include "nucleo/endpoint.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "nucleo/json_lettore.h"
#include "nucleo/testo.h"

namespace nucleo {

namespace {

constexpr std::string_view nonTrovato = "file credenziali di Claude Code non trovato";

Errore erroreLettura(std::string_view percorso, const std::string& causa) {
  return Errore("lettura di " + std::string(percorso), Errore(causa));
}

// Tutto il file; "non esiste" (il file o una cartella del percorso) è un errore a parte.
ForseErrore leggiFile(std::string_view percorso, std::string& testo) {
  // Dal u8string, così MinGW apre il percorso largo giusto e non passa dalla code page ANSI.
  const std::filesystem::path p(std::u8string(percorso.begin(), percorso.end()));
  std::error_code ec;
  const std::filesystem::file_status stato = std::filesystem::status(p, ec);
  if (stato.type() == std::filesystem::file_type::not_found ||
      ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return Errore(std::string(nonTrovato));
  }
  if (ec) return erroreLettura(percorso, ec.message());
  if (std::filesystem::is_directory(stato)) {
    return erroreLettura(percorso, std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream f(p, std::ios::binary);
  if (!f) {
    const int n = errno;
    if (n == ENOENT) return Errore(std::string(nonTrovato));  // sparito nel frattempo
    return erroreLettura(percorso, n != 0 ? std::generic_category().message(n)
                                          : std::string("apertura non riuscita"));
  }
  char blocco[16384];
  for (;;) {
    f.read(blocco, sizeof blocco);
    testo.append(blocco, static_cast<std::size_t>(f.gcount()));
    if (!f) break;
  }
  if (f.bad()) return erroreLettura(percorso, "lettura non riuscita");
  return std::nullopt;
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

EsitoChiave LeggiChiave(std::string_view percorso) {
  std::string testo;
  if (auto e = leggiFile(percorso, testo)) return {{}, std::move(e)};
  credenziali c;
  if (auto e = DecodificaCredenziali(testo, c)) return {{}, std::move(e)};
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
