#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/veglia_prova.h"
#include "programma/veglia.h"
#include "sistema/utf16.h"

namespace programma {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Abbastanza perché un risveglio dovuto arrivi anche su una macchina carica; un risveglio che
// non deve arrivare si aspetta per `quieto`.
constexpr auto entro = 10s;
constexpr auto quieto = 1500ms;

void scrivi(const fs::path& file, const std::string& testo) {
  FILE* f = _wfopen(file.c_str(), L"wb");
  ASSERT_NE(f, nullptr) << file;
  std::fwrite(testo.data(), 1, testo.size(), f);
  std::fclose(f);
}

// Come Claude Code rinnova la chiave: un file nuovo accanto, poi rinominato sopra il vecchio.
void sostituisciPerRinomina(const fs::path& file, const std::string& testo) {
  const fs::path nuovo = file.parent_path() / L".credentials.json.tmp";
  scrivi(nuovo, testo);
  ASSERT_TRUE(MoveFileExW(nuovo.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
}

// Cancella una cartella guardata. Su Windows sparisce quando la veglia, avvisata, la lascia
// andare; sotto Wine resta finché qualcuno la tiene aperta (per chi la guarda dentro è come se
// non fosse mai sparita): in tutti e due i casi la cancellazione riesce.
bool cancellaTutto(const fs::path& cartella) {
  std::error_code e;
  fs::remove_all(cartella, e);
  return !e;
}

// Una cartella temporanea vera: casa\.claude\.credentials.json, con `casa` che esiste sempre.
class VegliaSuCartella : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, tmp), 0u);
    casa_ = fs::path(tmp) / (L"veglia-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64()));
    fs::create_directories(casa_);
    cartella_ = casa_ / L".claude";
    file_ = cartella_ / L".credentials.json";
  }

  void TearDown() override {
    std::error_code e;
    fs::remove_all(casa_, e);
  }

  std::string percorso() const { return sistema::Utf8DaUtf16(file_.wstring()); }

  // Aspetta `attesa` mentre, dopo un attimo, un altro thread fa `azione`.
  static Risveglio aspettaMentre(Veglia& v, std::chrono::nanoseconds attesa,
                                 const std::function<void()>& azione) {
    std::thread t([&] {
      Sleep(200);
      azione();
    });
    const Risveglio r = v.Aspetta(attesa);
    t.join();
    return r;
  }

  fs::path casa_, cartella_, file_;
};

// Che cosa c'è all'inizio, che cosa succede mentre si aspetta, e come finisce l'attesa.
struct Caso {
  const char* descrizione;
  enum { SoloCasa, Cartella, CartellaEFile } inizio;
  std::function<void(const fs::path& cartella, const fs::path& file)> azione;
  Risveglio atteso;
};

TEST_F(VegliaSuCartella, OgniCambioDelFileSveglia_GliAltriNo) {
  const std::vector<Caso> casi = {
      {"sostituito per rinomina", Caso::CartellaEFile,
       [](const fs::path&, const fs::path& f) { sostituisciPerRinomina(f, "{\"nuovo\":1}"); },
       Risveglio::Credenziali},
      {"riscritto sul posto", Caso::CartellaEFile,
       [](const fs::path&, const fs::path& f) { scrivi(f, "{\"riscritto\":1}"); },
       Risveglio::Credenziali},
      {"comparso nella cartella", Caso::Cartella,
       [](const fs::path&, const fs::path& f) { sostituisciPerRinomina(f, "{}"); },
       Risveglio::Credenziali},
      {"cartella creata dopo, col file", Caso::SoloCasa,
       [](const fs::path& c, const fs::path& f) {
         fs::create_directory(c);
         scrivi(f, "{}");
       },
       Risveglio::Credenziali},
      {"cartella cancellata e ricreata col file", Caso::CartellaEFile,
       [](const fs::path& c, const fs::path& f) {
         EXPECT_TRUE(cancellaTutto(c));
         Sleep(300);
         fs::create_directory(c);
         sostituisciPerRinomina(f, "{}");
       },
       Risveglio::Credenziali},
      {"cartella spostata via e rifatta col file", Caso::CartellaEFile,
       [](const fs::path& c, const fs::path& f) {
         ASSERT_TRUE(MoveFileExW(c.c_str(), (c.parent_path() / L"vecchia").c_str(), 0));
         fs::create_directory(c);
         scrivi(f, "{}");
       },
       Risveglio::Credenziali},
      {"un altro file della cartella", Caso::CartellaEFile,
       [](const fs::path& c, const fs::path&) { scrivi(c / L"history.jsonl", "{}\n"); },
       Risveglio::Scaduta},
      {"il file cancellato", Caso::CartellaEFile,
       [](const fs::path&, const fs::path& f) { fs::remove(f); }, Risveglio::Scaduta},
      {"un'altra cartella accanto a quella che manca", Caso::SoloCasa,
       [](const fs::path& c, const fs::path&) { fs::create_directory(c.parent_path() / L"altro"); },
       Risveglio::Scaduta},
      {"la cartella creata vuota", Caso::SoloCasa,
       [](const fs::path& c, const fs::path&) { fs::create_directory(c); }, Risveglio::Scaduta},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.descrizione);
    std::error_code e;
    fs::remove_all(casa_, e);
    fs::create_directories(casa_);
    if (caso.inizio != Caso::SoloCasa) fs::create_directory(cartella_);
    if (caso.inizio == Caso::CartellaEFile) scrivi(file_, "{}");

    std::vector<std::string> righe;
    Veglia v(percorso(), [&](const std::string& r) { righe.push_back(r); });
    const auto attesa = caso.atteso == Risveglio::Scaduta ? quieto : entro;
    const Risveglio r = aspettaMentre(v, attesa, [&] { caso.azione(cartella_, file_); });
    EXPECT_STREQ(prova::NomeRisveglio(r), prova::NomeRisveglio(caso.atteso));
    EXPECT_TRUE(righe.empty()) << righe.front();
  }
}

// Una cartella che nasce due livelli sotto quella che c'è, poi va e torna: la veglia la segue a
// ogni passo, e a ogni passo il file rinnovato si vede.
TEST_F(VegliaSuCartella, LaCartellaSiSegueMentreNasceSparisceETorna) {
  const fs::path profonda = casa_ / L"uno" / L"due";
  file_ = profonda / L".credentials.json";
  Veglia v(percorso(), {});

  EXPECT_STREQ(
      prova::NomeRisveglio(aspettaMentre(v, quieto, [&] { fs::create_directory(casa_ / L"uno"); })),
      "Scaduta");
  EXPECT_STREQ(
      prova::NomeRisveglio(aspettaMentre(v, quieto, [&] { fs::create_directory(profonda); })),
      "Scaduta");
  EXPECT_STREQ(prova::NomeRisveglio(
                   aspettaMentre(v, entro, [&] { sostituisciPerRinomina(file_, "{\"a\":1}"); })),
               "Credenziali");

  EXPECT_STREQ(
      prova::NomeRisveglio(aspettaMentre(v, quieto, [&] { EXPECT_TRUE(cancellaTutto(profonda)); })),
      "Scaduta");
  EXPECT_STREQ(
      prova::NomeRisveglio(aspettaMentre(v, quieto, [&] { fs::create_directories(profonda); })),
      "Scaduta");
  EXPECT_STREQ(prova::NomeRisveglio(
                   aspettaMentre(v, entro, [&] { sostituisciPerRinomina(file_, "{\"b\":1}"); })),
               "Credenziali");
  EXPECT_STREQ(prova::NomeRisveglio(
                   aspettaMentre(v, entro, [&] { sostituisciPerRinomina(file_, "{\"c\":1}"); })),
               "Credenziali");

  // Spostata altrove e rifatta vuota: la veglia guarda la nuova, non quella spostata.
  const fs::path spostata = casa_ / L"uno" / L"vecchia";
  EXPECT_STREQ(prova::NomeRisveglio(aspettaMentre(v, quieto,
                                                  [&] {
                                                    ASSERT_TRUE(MoveFileExW(profonda.c_str(),
                                                                            spostata.c_str(), 0));
                                                    fs::create_directory(profonda);
                                                  })),
               "Scaduta");
  EXPECT_STREQ(prova::NomeRisveglio(aspettaMentre(
                   v, quieto, [&] { scrivi(spostata / L".credentials.json", "{\"d\":1}"); })),
               "Scaduta");
  EXPECT_STREQ(prova::NomeRisveglio(
                   aspettaMentre(v, entro, [&] { sostituisciPerRinomina(file_, "{\"e\":1}"); })),
               "Credenziali");
}

TEST_F(VegliaSuCartella, UnOndataEUnRisveglioSolo) {
  fs::create_directory(cartella_);
  scrivi(file_, "{}");
  Veglia v(percorso(), {});
  EXPECT_STREQ(prova::NomeRisveglio(aspettaMentre(v, entro,
                                                  [&] {
                                                    for (int i = 0; i < 20; ++i) {
                                                      sostituisciPerRinomina(file_,
                                                                             std::to_string(i));
                                                      Sleep(10);
                                                    }
                                                  })),
               "Credenziali");
  EXPECT_STREQ(prova::NomeRisveglio(v.Aspetta(quieto)), "Scaduta");
}

TEST_F(VegliaSuCartella, IlTempoScadeQuandoNullaSuccede) {
  fs::create_directory(cartella_);
  scrivi(file_, "{}");
  Veglia v(percorso(), {});
  for (const auto attesa : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s),
                            std::chrono::nanoseconds(700ms)}) {
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_STREQ(prova::NomeRisveglio(v.Aspetta(attesa)), "Scaduta");
    const auto passato = std::chrono::steady_clock::now() - inizio;
    // Mai prima del tempo chiesto (un'attesa corta o negativa torna subito).
    EXPECT_GE(passato, attesa - 20ms);
  }
}

TEST_F(VegliaSuCartella, LaRipresaSvegliaAncheSeSegnalataPrimaEVinceSulleCredenziali) {
  fs::create_directory(cartella_);
  scrivi(file_, "{}");
  Veglia v(percorso(), {});

  EXPECT_STREQ(prova::NomeRisveglio(aspettaMentre(v, entro, [] { SegnalaRipresaDelProcesso(); })),
               "Ripresa");

  // Segnalata fra un'attesa e l'altra: la prossima finisce subito, e una volta sola.
  SegnalaRipresaDelProcesso();
  SegnalaRipresaDelProcesso();
  EXPECT_STREQ(prova::NomeRisveglio(v.Aspetta(entro)), "Ripresa");
  EXPECT_STREQ(prova::NomeRisveglio(v.Aspetta(quieto)), "Scaduta");

  // Nella stessa ondata del file rinnovato: conta la ripresa, il giro è uno.
  EXPECT_STREQ(prova::NomeRisveglio(aspettaMentre(v, entro,
                                                  [&] {
                                                    sostituisciPerRinomina(file_, "{\"x\":1}");
                                                    Sleep(50);
                                                    SegnalaRipresaDelProcesso();
                                                  })),
               "Ripresa");
  EXPECT_STREQ(prova::NomeRisveglio(v.Aspetta(quieto)), "Scaduta");
}

// Una cartella su un disco che non c'è: nessuna veglia sul file, lo si dice una volta sola, e
// l'attesa finisce ancora col tempo, senza girare a vuoto.
TEST(VegliaSenzaCartella, LoDiceUnaVoltaEScadeComunque) {
  wchar_t disco = 0;
  const DWORD dischi = GetLogicalDrives();
  for (wchar_t d = L'Q'; d <= L'Y' && disco == 0; ++d) {
    if ((dischi & (1u << (d - L'A'))) == 0) disco = d;
  }
  ASSERT_NE(disco, 0);
  std::vector<std::string> righe;
  Veglia v(sistema::Utf8DaUtf16(std::wstring(1, disco) + L":\\nessuno\\.claude\\.credentials.json"),
           [&](const std::string& r) { righe.push_back(r); });
  for (int i = 0; i < 3; ++i) {
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_STREQ(prova::NomeRisveglio(v.Aspetta(300ms)), "Scaduta");
    EXPECT_GE(std::chrono::steady_clock::now() - inizio, 280ms);
  }
  const auto cartella = std::count_if(righe.begin(), righe.end(), [](const std::string& r) {
    return r.find("cartella delle credenziali") != std::string::npos;
  });
  EXPECT_EQ(cartella, 1) << ::testing::PrintToString(righe);
}

}  // namespace
}  // namespace programma
