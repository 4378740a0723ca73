// Il banco TLS di libcurl: i quattro finti girano dentro la prova, con i certificati che la
// prova certificati_tls ha fatto nella cartella TICCHETTO_CERTIFICATI. Qui anche quel che vale
// solo per libcurl: gzip in TLS e il client del programma, che non si fida dell'autorità di prova.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "aiutanti/banco_tls.h"
#include "aiutanti/esiti_prova.h"
#include "rete/boost.h"
#include "rete/client_sistema.h"

namespace rete::prova {
namespace {

using namespace std::chrono_literals;

std::string cartellaCertificati() {
  const char* c = std::getenv("TICCHETTO_CERTIFICATI");
  return c ? c : "";
}

class BancoCurl final : public BancoTLS {
 public:
  explicit BancoCurl(const std::string& cartella) : cartella_(cartella) {
    for (auto c : {Certificato::valido, Certificato::sconosciuto, Certificato::altroNome,
                   Certificato::scaduto}) {
      const std::string base = cartella + "/" + NomeCertificato(c);
      finti_[c] = std::make_unique<finto::FintoEndpoint>(
          0, finto::TLSFinto{base + ".pem", base + ".chiave"});
    }
  }
  std::uint16_t Porta(Certificato c) override { return finti_.at(c)->Porta(); }
  std::vector<std::string> HostValidi() const override { return {"127.0.0.1", "localhost"}; }
  void Rispondi(const finto::RispostaFinta& r) override {
    for (auto& [c, f] : finti_)
      f->Rispondi([r](const finto::RichiestaRicevuta&) { return r; });
  }
  std::vector<Vista> Ricevute(Certificato c) override {
    std::vector<Vista> viste;
    for (const auto& r : finti_.at(c)->Ricevute()) {
      Vista v{r.target, r.Intestazione("Authorization").has_value(), {}};
      for (const auto& [nome, valore] : r.intestazioni)
        if (boost::beast::iequals(nome, "User-Agent")) v.userAgent.push_back(valore);
      viste.push_back(std::move(v));
    }
    return viste;
  }
  std::unique_ptr<nucleo::ClientHTTP> Client() override {
    return NuovoClientHTTPConAutorita(10s, cartella_ + "/autorita.pem");
  }

 private:
  std::string cartella_;
  std::map<Certificato, std::unique_ptr<finto::FintoEndpoint>> finti_;
};

}  // namespace

std::unique_ptr<BancoTLS> NuovoBancoTLS() {
  const auto cartella = cartellaCertificati();
  EXPECT_FALSE(cartella.empty()) << "manca TICCHETTO_CERTIFICATI (la fa la prova certificati_tls)";
  if (cartella.empty()) return nullptr;
  return std::make_unique<BancoCurl>(cartella);
}

namespace {

TEST(ClientHTTPSCurl, GzipInTLS) {
  auto banco = NuovoBancoTLS();
  ASSERT_NE(banco, nullptr);
  const std::string json = R"({"five_hour":{"utilization":40,"resets_at":"x"}})";
  finto::RispostaFinta r;
  r.corpo = json;
  r.gzip = true;
  banco->Rispondi(r);
  auto esito = banco->Client()->Invia(
      {"https://localhost:" + std::to_string(banco->Porta(Certificato::valido)) + "/gzip", {}});
  ASSERT_FALSE((nucleo::ErroreDi(esito) != nullptr)) << nucleo::ErroreDi(esito)->Testo();
  std::string corpo;
  ASSERT_FALSE(nucleo::prova::LeggiIn(nucleo::prova::RispostaDi(esito), corpo).has_value());
  EXPECT_EQ(corpo, json);
}

TEST(ClientHTTPSCurl, IlClientDelProgrammaNonSiFidaDellAutoritaDiProva) {
  auto banco = NuovoBancoTLS();
  ASSERT_NE(banco, nullptr);
  auto esito = NuovoClientHTTP(10s)->Invia(
      {"https://localhost:" + std::to_string(banco->Porta(Certificato::valido)) + "/", {}});
  ASSERT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_NE(nucleo::ErroreDi(esito)->Testo().find("errore TLS"), std::string::npos)
      << nucleo::ErroreDi(esito)->Testo();
  EXPECT_TRUE(banco->Ricevute(Certificato::valido).empty());
}

}  // namespace
}  // namespace rete::prova
