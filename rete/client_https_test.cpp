// Il client di piattaforma in TLS contro il finto endpoint: le stesse prove per libcurl e per
// WinHTTP sotto Wine. Un certificato cattivo deve fermare il giro prima che il token parta.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "aiutanti/banco_tls.h"
#include "aiutanti/finto/finto_endpoint.h"
#include "nucleo/endpoint.h"

namespace rete::prova {
namespace {

// Runs nucleo::ChiediUso over TLS with the client supplied by the test bench, checking both the
// parsed outcome and what the server side saw. The certificate under test is selected by the port
// the URL names, and received requests are looked up by that same certificate. SetUp must create
// the bench before asking it for the client.
std::string url(std::string_view host, std::uint16_t porta, std::string_view percorso) {
  return "https://" + std::string(host) + ":" + std::to_string(porta) + std::string(percorso);
}

class ClientHTTPS : public ::testing::Test {
 protected:
  void SetUp() override {
    banco = NuovoBancoTLS();
    // A fatal failure here leaves SetUp before the null pointer is used, and GoogleTest then skips
    // the test body.
    ASSERT_NE(banco, nullptr);
    client = banco->Client();
  }

  // Declared before the client, so the bench is destroyed after it.
  std::unique_ptr<BancoTLS> banco;
  std::unique_ptr<nucleo::ClientHTTP> client;
};

TEST_F(ClientHTTPS, CertificatoValidoDaINumeriConUnSoloUserAgent) {
  banco->Rispondi(finto::RispostaUsoValida());
  const auto porta = banco->Porta(Certificato::valido);
  for (const auto& host : banco->HostValidi()) {
    SCOPED_TRACE(host);
    const auto esito =
        nucleo::ChiediUso(*client, url(host, porta, "/api/oauth/usage"), "segreto", "1.2.3");
    ASSERT_FALSE(nucleo::ErroreDi(esito.risposta)) << nucleo::ErroreDi(esito.risposta)->Testo();
    EXPECT_EQ(esito.codice, 200);
    // Exact comparison works for these figures because 42.0 and 17.5 are both represented exactly
    // in binary.
    EXPECT_EQ(std::get<nucleo::Risposta>(esito.risposta).FiveHour.Utilization, 42.0);
    EXPECT_EQ(std::get<nucleo::Risposta>(esito.risposta).SevenDay.Utilization, 17.5);
  }
  const auto viste = banco->Ricevute(Certificato::valido);
  // One request per host name: a repeated or lost request changes the total.
  ASSERT_EQ(viste.size(), banco->HostValidi().size());
  for (const auto& v : viste) {
    EXPECT_EQ(v.target, "/api/oauth/usage");
    EXPECT_TRUE(v.chiave);
    // Uno solo, il nostro: l'endpoint rallenta chi non si presenta come claude-code.
    EXPECT_EQ(v.userAgent, std::vector<std::string>{"claude-code/1.2.3"});
  }
}

TEST_F(ClientHTTPS, CertificatoCattivoFermaIlGiroPrimaDelToken) {
  struct Caso {
    const char* nome;
    Certificato certificato;
  };
  const Caso casi[] = {{"autorità sconosciuta", Certificato::sconosciuto},
                       {"nome di un altro host", Certificato::altroNome},
                       {"scaduto", Certificato::scaduto}};
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const auto esito = nucleo::ChiediUso(
        *client, url("localhost", banco->Porta(c.certificato), "/api/oauth/usage"), "segreto",
        "1.2.3");
    const nucleo::Errore* errore = nucleo::ErroreDi(esito.risposta);
    ASSERT_TRUE(errore);
    // Requiring the TLS text keeps an unrelated failure, such as a refused connection, from
    // passing as a rejected certificate.
    EXPECT_NE(errore->Testo().find("errore TLS"), std::string::npos) << errore->Testo();
    // Zero means that no HTTP status was obtained.
    EXPECT_EQ(esito.codice, 0);
    EXPECT_TRUE(banco->Ricevute(c.certificato).empty());
  }
}

// Stesso host, solo lo schema cambia: il token resta indietro per quello e per nient'altro.
TEST_F(ClientHTTPS, RinvioDaHttpsAHttpLasciaIlToken) {
  finto::FintoEndpoint inChiaro;
  finto::RispostaFinta rinvio;
  rinvio.codice = 302;
  rinvio.intestazioni = {
      {"Location", "http://localhost:" + std::to_string(inChiaro.Porta()) + "/dopo"}};
  banco->Rispondi(rinvio);

  const auto esito = nucleo::ChiediUso(
      *client, url("localhost", banco->Porta(Certificato::valido), "/api/oauth/usage"), "segreto",
      "1.2.3");
  ASSERT_FALSE(nucleo::ErroreDi(esito.risposta)) << nucleo::ErroreDi(esito.risposta)->Testo();
  // This is the status of the final answer, not the 302 that led to it.
  EXPECT_EQ(esito.codice, 200);

  const auto prima = banco->Ricevute(Certificato::valido);
  ASSERT_EQ(prima.size(), 1u);
  // The key must have been present on the first hop, otherwise its absence on the second would
  // prove nothing.
  EXPECT_TRUE(prima[0].chiave);
  const auto dopo = inChiaro.Ricevute();
  ASSERT_EQ(dopo.size(), 1u);
  EXPECT_EQ(dopo[0].target, "/dopo");
  EXPECT_EQ(dopo[0].Intestazione("Authorization"), std::nullopt);
  EXPECT_EQ(dopo[0].Intestazione("User-Agent"), "claude-code/1.2.3");
}

}  // namespace
}  // namespace rete::prova
