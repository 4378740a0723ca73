// Il banco TLS di libcurl: i quattro finti girano dentro la prova, con i certificati che la
// prova certificati_tls ha fatto nella cartella TICCHETTO_CERTIFICATI. Qui anche quel che vale
// solo per libcurl: gzip in TLS, il client del programma, che non si fida dell'autorità di prova,
// e un client tenuto per molti scambi.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aiutanti/banco_tls.h"
#include "aiutanti/esiti_prova.h"
#include "rete/boost.h"
#include "rete/client_sistema.h"

namespace rete::prova {
namespace {

using namespace std::chrono_literals;

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined; NuovoBancoTLS then turns the empty result into a test failure.
std::string cartellaCertificati() {
  const char* c = std::getenv("TICCHETTO_CERTIFICATI");
  return c ? c : "";
}

class BancoCurl final : public BancoTLS {
 public:
  // Starts one endpoint per certificate, each with its own pair of files: the name from
  // NomeCertificato plus ".pem" and ".chiave" in the given folder. The endpoints get 0 as their
  // first argument, so tests must ask Porta for the number to put in a URL.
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
    // The handler captures the response by value, since it runs on later requests, when the
    // caller's object may be gone.
    for (auto& [c, f] : finti_)
      f->Rispondi([r](const finto::RichiestaRicevuta&) { return r; });
  }
  std::vector<Vista> Ricevute(Certificato c) override {
    std::vector<Vista> viste;
    for (const auto& r : finti_.at(c)->Ricevute()) {
      // Only the presence of Authorization is kept, not its value.
      Vista v{r.target, r.Intestazione("Authorization").has_value(), {}};
      // Header names are case-insensitive in HTTP. Each match is appended, so a User-Agent sent
      // twice shows up as two entries.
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

// ASSERT macros need a function returning void, so this one uses EXPECT and returns null; callers
// must check the pointer before using it.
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
  // The client is a temporary destroyed at the end of this statement, so the body is read from the
  // result after the client is gone.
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
  // Same host and certificate as the test above, but no extra authority is passed: trust is what
  // differs.
  auto esito = NuovoClientHTTP(10s)->Invia(
      {"https://localhost:" + std::to_string(banco->Porta(Certificato::valido)) + "/", {}});
  ASSERT_TRUE((nucleo::ErroreDi(esito) != nullptr));
  EXPECT_NE(nucleo::ErroreDi(esito)->Testo().find("errore TLS"), std::string::npos)
      << nucleo::ErroreDi(esito)->Testo();
  // The handshake must fail before any request goes out, so the endpoint has recorded nothing.
  EXPECT_TRUE(banco->Ricevute(Certificato::valido).empty());
}

// Un finto in TLS col certificato valido e un solo client per tutta la prova, come il
// programma ne tiene uno per tutta la vita.
class ClientTenuto : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto cartella = cartellaCertificati();
    ASSERT_FALSE(cartella.empty()) << "manca TICCHETTO_CERTIFICATI";
    const std::string base = cartella + "/" + NomeCertificato(Certificato::valido);
    finto_ =
        std::make_unique<finto::FintoEndpoint>(0, finto::TLSFinto{base + ".pem", base + ".chiave"});
    client_ = NuovoClientHTTPConAutorita(2s, cartella + "/autorita.pem");
  }
  std::string URL(std::string_view host, std::string_view target) const {
    return "https://" + std::string(host) + ":" + std::to_string(finto_->Porta()) +
           std::string(target);
  }
  // Manda e legge tutto; il codice, o 0 se lo scambio è fallito.
  int Chiedi(const std::string& url, std::vector<nucleo::IntestazioneHTTP> intestazioni = {}) {
    auto esito = client_->Invia({url, std::move(intestazioni)});
    nucleo::RispostaHTTP* r = nucleo::prova::RispostaDi(esito);
    if (r == nullptr) return 0;
    std::string corpo;
    if (nucleo::prova::LeggiIn(r, corpo).has_value()) return 0;
    return r->Codice();
  }

  std::unique_ptr<finto::FintoEndpoint> finto_;
  std::unique_ptr<nucleo::ClientHTTP> client_;
};

TEST_F(ClientTenuto, NienteDiUnoScambioPassaAlSuccessivo) {
  finto_->Rispondi([](const finto::RichiestaRicevuta& q) {
    auto r = finto::RispostaUsoValida();
    if (q.target == "/uno") r.intestazioni.push_back({"Set-Cookie", "sessione=abc; Path=/"});
    return r;
  });
  ASSERT_EQ(
      Chiedi(URL("localhost", "/uno"), {{"Authorization", "Bearer segreto"}, {"X-Prova", "uno"}}),
      200);
  ASSERT_EQ(Chiedi(URL("localhost", "/due")), 200);
  ASSERT_EQ(Chiedi(URL("localhost", "/tre"), {{"X-Altra", "tre"}}), 200);

  const auto ricevute = finto_->Ricevute();
  ASSERT_EQ(ricevute.size(), 3u);
  EXPECT_EQ(ricevute[0].Intestazione("X-Prova"), "uno");
  for (std::size_t i = 1; i < ricevute.size(); ++i) {
    SCOPED_TRACE(ricevute[i].target);
    EXPECT_EQ(ricevute[i].Intestazione("Authorization"), std::nullopt);
    EXPECT_EQ(ricevute[i].Intestazione("X-Prova"), std::nullopt);
    EXPECT_EQ(ricevute[i].Intestazione("Cookie"), std::nullopt);
    EXPECT_EQ(ricevute[i].metodo, "GET");
    EXPECT_EQ(ricevute[i].connessione, ricevute[0].connessione);
  }
  EXPECT_EQ(ricevute[2].Intestazione("X-Altra"), "tre");
}

// Il rinvio va a un host che il token non deve raggiungere, su una connessione che il client
// ha già aperta verso di lui: quella si riusa, il token resta indietro lo stesso.
TEST_F(ClientTenuto, IlRinvioSuUnaConnessioneGiaApertaNonPortaIlToken) {
  const std::string dopo = URL("127.0.0.1", "/dopo");
  finto_->Rispondi([dopo](const finto::RichiestaRicevuta& q) {
    if (q.target != "/rinvio") return finto::RispostaUsoValida();
    finto::RispostaFinta r;
    r.codice = 302;
    r.intestazioni = {{"Location", dopo}};
    return r;
  });
  ASSERT_EQ(Chiedi(URL("127.0.0.1", "/prima")), 200);
  ASSERT_EQ(Chiedi(URL("localhost", "/rinvio"), {{"Authorization", "Bearer segreto"}}), 200);

  const auto ricevute = finto_->Ricevute();
  ASSERT_EQ(ricevute.size(), 3u);
  EXPECT_EQ(ricevute[1].target, "/rinvio");
  EXPECT_EQ(ricevute[1].Intestazione("Authorization"), "Bearer segreto");
  EXPECT_EQ(ricevute[2].target, "/dopo");
  EXPECT_EQ(ricevute[2].Intestazione("Authorization"), std::nullopt);
  EXPECT_EQ(ricevute[2].connessione, ricevute[0].connessione);
  EXPECT_NE(ricevute[1].connessione, ricevute[0].connessione);
}

// Una connessione si riusa finché il server la tiene e lo scambio è finito pulito; dopo una
// chiusura, una risposta lasciata a metà o un tempo scaduto se ne apre un'altra.
TEST_F(ClientTenuto, LaConnessioneSiRiusaSoloSeSana) {
  finto_->Rispondi([](const finto::RichiestaRicevuta& q) {
    auto r = finto::RispostaUsoValida();
    if (q.target == "/chiudi") r.intestazioni.push_back({"Connection", "close"});
    if (q.target == "/troppo") r.codice = 429;
    if (q.target == "/lento") r.attesaPrimaDellaTesta = 3s;
    return r;
  });
  const struct {
    const char* target;
    int codice;
    bool stessaConnessione;  // del precedente
  } casi[] = {
      {"/a", 200, false},
      {"/b", 200, true},
      {"/c", 200, true},
      {"/chiudi", 200, true},
      {"/dopo-chiusa", 200, false},
      {"/troppo", 429, true},
      {"/dopo-429", 200, false},
      {"/lento", 0, true},
      {"/dopo-lento", 200, false},
      {"/ancora", 200, true},
  };
  for (const auto& c : casi)
    EXPECT_EQ(Chiedi(URL("localhost", c.target)), c.codice) << c.target;

  const auto ricevute = finto_->Ricevute();
  ASSERT_EQ(ricevute.size(), std::size(casi));
  for (std::size_t i = 1; i < ricevute.size(); ++i) {
    EXPECT_EQ(ricevute[i].target, casi[i].target);
    EXPECT_EQ(ricevute[i].connessione == ricevute[i - 1].connessione, casi[i].stessaConnessione)
        << casi[i].target;
  }
  EXPECT_EQ(finto_->Connessioni(), 4u);
}

}  // namespace
}  // namespace rete::prova
