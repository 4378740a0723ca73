// Il banco TLS di WinHTTP sotto Wine. La build Windows non ha OpenSSL: i quattro finti sono
// quello di Linux, avviati da cmake/finti-tls-wine.py prima della prova, con l'autorità di prova
// messa fra le radici del solo prefisso Wine della prova. Si parlano per file, nella cartella
// TICCHETTO_TLS: porte.txt ("nome porta" per riga), risposta.txt che i finti rileggono a ogni
// richiesta, registro_<nome>.txt dove ognuno annota quel che riceve.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "aiutanti/banco_tls.h"
#include "aiutanti/esiti_prova.h"
#include "rete/client_sistema.h"

namespace rete::prova {
namespace {

using namespace std::chrono_literals;

constexpr Certificato tutti[] = {Certificato::valido, Certificato::sconosciuto,
                                 Certificato::altroNome, Certificato::scaduto};

class BancoWine final : public BancoTLS {
 public:
  explicit BancoWine(std::string cartella) : cartella_(std::move(cartella)) {
    std::ifstream porte(cartella_ + "\\porte.txt");
    std::string n;
    unsigned porta = 0;
    while (porte >> n >> porta)
      porte_[n] = static_cast<std::uint16_t>(porta);
    // Ogni prova comincia coi registri vuoti.
    for (auto c : tutti)
      std::ofstream(registro(c), std::ios::binary | std::ios::trunc);
    Rispondi(finto::RispostaUsoValida());
  }

  bool Pronto() const { return porte_.size() == std::size(tutti); }

  std::uint16_t Porta(Certificato c) override { return porte_.at(NomeCertificato(c)); }
  // crypt32 di Wine 8 confronta il nome solo coi dNSName del certificato, mai con gli
  // indirizzi IP: "127.0.0.1" cadrebbe per il nome anche col certificato buono.
  std::vector<std::string> HostValidi() const override { return {"localhost"}; }

  void Rispondi(const finto::RispostaFinta& r) override {
    std::string testo = std::to_string(r.codice) + "\n";
    for (const auto& [n, v] : r.intestazioni)
      testo += n + ": " + v + "\n";
    testo += "\n" + r.corpo;
    // Scritta accanto e poi rinominata: un finto non legge mai un file a metà.
    const std::string nuovo = cartella_ + "\\risposta.nuova";
    std::ofstream(nuovo, std::ios::binary | std::ios::trunc) << testo;
    std::remove((cartella_ + "\\risposta.txt").c_str());
    std::rename(nuovo.c_str(), (cartella_ + "\\risposta.txt").c_str());
  }

  // Righe come "GET /x authorization=si user-agent=claude-code/1.2.3".
  std::vector<Vista> Ricevute(Certificato c) override {
    std::vector<Vista> viste;
    std::ifstream f(registro(c), std::ios::binary);
    std::string riga;
    constexpr std::string_view ua = " user-agent=";
    while (std::getline(f, riga)) {
      Vista v;
      auto pezzo = riga.find(ua);
      std::istringstream testa(riga.substr(0, pezzo));
      std::string metodo, chiave;
      testa >> metodo >> v.target >> chiave;
      v.chiave = chiave == "authorization=si";
      while (pezzo != std::string::npos) {
        const auto inizio = pezzo + ua.size();
        pezzo = riga.find(ua, inizio);
        v.userAgent.push_back(riga.substr(inizio, pezzo - inizio));
      }
      viste.push_back(std::move(v));
    }
    return viste;
  }

  std::unique_ptr<nucleo::ClientHTTP> Client() override { return NuovoClientHTTP(10s); }

 private:
  std::string registro(Certificato c) const {
    return cartella_ + "\\registro_" + NomeCertificato(c) + ".txt";
  }

  std::string cartella_;
  std::map<std::string, std::uint16_t> porte_;
};

}  // namespace

std::unique_ptr<BancoTLS> NuovoBancoTLS() {
  const char* cartella = std::getenv("TICCHETTO_TLS");
  EXPECT_NE(cartella, nullptr) << "manca TICCHETTO_TLS: la prova va avviata da "
                                  "cmake/finti-tls-wine.py";
  if (!cartella) return nullptr;
  auto banco = std::make_unique<BancoWine>(cartella);
  EXPECT_TRUE(banco->Pronto()) << "porte.txt incompleto in " << cartella;
  if (!banco->Pronto()) return nullptr;
  return banco;
}

}  // namespace rete::prova
