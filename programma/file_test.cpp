#include "programma/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "nucleo/endpoint.h"
#include "nucleo/json_lettore.h"

namespace programma {
namespace {

namespace fs = std::filesystem;

// --- LeggiChiave con LeggiFile, su file veri in una cartella temporanea ---

class LeggiChiaveSuFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Una lettera accentata nel nome: il percorso UTF-8 deve arrivare intatto anche su Windows.
    const std::string nome = "ticchetto prova è " + std::to_string(std::random_device{}());
    cartella_ = fs::temp_directory_path() / fs::path(std::u8string(nome.begin(), nome.end()));
    fs::create_directories(cartella_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(cartella_, ec);
  }

  static std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  }
  // Il token del file al percorso, letto da LeggiFile come fa il ciclo.
  static nucleo::Esito<std::string> leggi(const fs::path& p) {
    return nucleo::LeggiChiave(utf8(p), LeggiFile);
  }

  fs::path cartella_;
};

const std::string nonTrovato = "file credenziali di Claude Code non trovato";
const std::string assente = "accessToken assente nel file credenziali";

// Il testo dell'errore, o "" se l'esito è riuscito.
template <class T>
std::string testoErrore(const nucleo::Esito<T>& e) {
  const nucleo::Errore* errore = nucleo::ErroreDi(e);
  return errore ? errore->Testo() : "";
}

TEST_F(LeggiChiaveSuFile, FileMancanti) {
  const fs::path claude = cartella_ / ".claude";
  EXPECT_EQ(testoErrore(leggi(claude / ".credentials.json")), nonTrovato)
      << "senza la cartella .claude";

  fs::create_directory(claude);
  EXPECT_EQ(testoErrore(leggi(claude / ".credentials.json")), nonTrovato) << "senza il file";
}

TEST_F(LeggiChiaveSuFile, CartellaAlPostoDelFile) {
  const fs::path p = cartella_ / ".credentials.json";
  fs::create_directory(p);
  const std::string errore = testoErrore(leggi(p));
  EXPECT_NE(errore, nonTrovato);
  EXPECT_NE(errore, assente);
  EXPECT_EQ(errore.rfind("lettura di " + utf8(p) + ": ", 0), 0u) << errore;
}

struct CasoFile {
  const char* nome;
  std::string contenuto;
  std::string chiave;  // il token atteso; vuoto se deve fallire
  std::string errore;  // il testo atteso; "=json" per l'errore del lettore JSON tale e quale
};

TEST_F(LeggiChiaveSuFile, Contenuti) {
  const std::vector<CasoFile> casi = {
      {"buono", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-x","expiresAt":1}})",
       "sk-ant-oat01-x", ""},
      {"chiavi in maiuscolo", "{\"CLAUDEAIOAUTH\":{\"ACCESSTOKEN\":\"T\"}}\r\n", "T", ""},
      {"vuoto", "", "", "=json"},
      {"BOM", "\xEF\xBB\xBF{\"claudeAiOauth\":{\"accessToken\":\"t\"}}", "", "=json"},
      {"testo dopo", R"({"claudeAiOauth":{"accessToken":"t"}},)", "", "=json"},
      {"troncato", R"({"claudeAiOauth":{"accessToken":"t)", "", "=json"},
      {"token numero", R"({"claudeAiOauth":{"accessToken":42}})", "", "=json"},
      {"oggetto vuoto", "{}", "", assente},
      {"senza accessToken", R"({"claudeAiOauth":{}})", "", assente},
      {"claudeAiOauth null", R"({"claudeAiOauth":null})", "", assente},
      {"token null", R"({"claudeAiOauth":{"accessToken":null}})", "", assente},
      {"token vuoto", R"({"claudeAiOauth":{"accessToken":""}})", "", assente},
  };
  const fs::path p = cartella_ / ".credentials.json";
  for (const CasoFile& c : casi) {
    SCOPED_TRACE(c.nome);
    {
      std::ofstream f(p, std::ios::binary | std::ios::trunc);
      f << c.contenuto;
    }
    const nucleo::Esito<std::string> e = leggi(p);
    if (c.errore.empty()) {
      ASSERT_EQ(testoErrore(e), "");
      EXPECT_EQ(std::get<std::string>(e), c.chiave);
      continue;
    }
    if (c.errore == "=json") {
      const std::string atteso = testoErrore(nucleo::DecodificaCredenziali(c.contenuto));
      ASSERT_NE(atteso, "");
      EXPECT_EQ(testoErrore(e), atteso);
    } else {
      EXPECT_EQ(testoErrore(e), c.errore);
    }
  }
}

}  // namespace
}  // namespace programma
