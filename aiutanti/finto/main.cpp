// ticchetto-finto-endpoint --porta N --risposta FILE [--registro FILE2]
//                          [--certificato PEM --chiave PEM]
// Il finto endpoint d'uso per le prove da capo a fondo. A ogni richiesta rilegge FILE, così
// la prova può cambiare la risposta tra un giro e l'altro: prima riga lo status, poi righe
// "Nome: valore", una riga vuota, poi il corpo fino alla fine del file. Con certificato e
// chiave parla TLS. Con la porta 0 la sceglie il sistema: la dice la riga "pronto N".
// Il registro ha una riga per richiesta: metodo, target, se c'era il token (mai il suo
// valore) e un " user-agent=" per ogni User-Agent ricevuto, col suo valore.
#include <utility>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "aiutanti/finto/finto_endpoint.h"
#include "nucleo/ascii.h"

namespace {

finto::RispostaFinta errore(const std::string& motivo) {
  finto::RispostaFinta r;
  r.codice = 500;
  r.intestazioni = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.corpo = motivo + "\n";
  return r;
}

// Una riga fino a LF, senza il CR che la precede; nullopt a fine testo.
std::optional<std::string_view> riga(std::string_view& resto) {
  if (resto.empty()) return std::nullopt;
  auto a = resto.find('\n');
  std::string_view r = resto.substr(0, a);
  resto = a == std::string_view::npos ? std::string_view{} : resto.substr(a + 1);
  if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
  return r;
}

finto::RispostaFinta leggiRisposta(const std::string& percorso) {
  std::ifstream f(percorso, std::ios::binary);
  if (!f) return errore("file di risposta illeggibile: " + percorso);
  std::string testo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return errore("file di risposta illeggibile: " + percorso);

  std::string_view resto = testo;
  auto prima = riga(resto);
  std::string_view numero = prima ? nucleo::RifilaSpaziHTTP(*prima) : std::string_view{};
  finto::RispostaFinta r;
  auto [fine, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), r.codice);
  if (numero.empty() || ec != std::errc{} || fine != numero.data() + numero.size() ||
      r.codice < 100 || r.codice > 999)
    return errore("status non valido nel file di risposta");
  while (auto l = riga(resto)) {
    if (l->empty()) break;
    auto dp = l->find(':');
    if (dp == std::string_view::npos || dp == 0)
      return errore("intestazione senza due punti nel file di risposta");
    r.intestazioni.emplace_back(std::string(l->substr(0, dp)),
                                std::string(nucleo::RifilaSpaziHTTP(l->substr(dp + 1))));
  }
  r.corpo = std::string(resto);
  return r;
}

bool stessoNome(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

int uso() {
  std::cerr << "uso: ticchetto-finto-endpoint --porta N --risposta FILE [--registro FILE2]"
               " [--certificato PEM --chiave PEM]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> porta;
  std::string risposta, registro;
  finto::TLSFinto tls;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return uso();
    std::string_view v = argv[++i];
    if (a == "--porta") {
      std::uint16_t p = 0;
      auto [fine, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
      if (ec != std::errc{} || fine != v.data() + v.size()) return uso();
      porta = p;
    } else if (a == "--risposta") {
      risposta = v;
    } else if (a == "--registro") {
      registro = v;
    } else if (a == "--certificato") {
      tls.certificato = v;
    } else if (a == "--chiave") {
      tls.chiave = v;
    } else {
      return uso();
    }
  }
  if (!porta || risposta.empty() || tls.certificato.empty() != tls.chiave.empty()) return uso();

  try {
    finto::FintoEndpoint endpoint(
        *porta, tls.certificato.empty() ? std::nullopt : std::optional<finto::TLSFinto>(tls));
    // Il copione gira sempre sul solo thread del finto: il registro non chiede lucchetti.
    endpoint.Rispondi([risposta, registro](const finto::RichiestaRicevuta& richiesta) {
      if (!registro.empty()) {
        // Del token si dice solo se c'era, mai il valore.
        std::string riga = richiesta.metodo + ' ' + richiesta.target + " authorization=" +
                           (richiesta.Intestazione("Authorization") ? "si" : "no");
        for (const auto& [nome, valore] : richiesta.intestazioni) {
          if (stessoNome(nome, "User-Agent")) riga += " user-agent=" + valore;
        }
        std::ofstream(registro, std::ios::binary | std::ios::app) << riga << '\n';
      }
      return leggiRisposta(risposta);
    });
    std::cout << "pronto " << endpoint.Porta() << std::endl;
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(24));
  } catch (const std::exception& e) {
    std::cerr << "ticchetto-finto-endpoint: " << e.what() << '\n';
    return 1;
  }
}
