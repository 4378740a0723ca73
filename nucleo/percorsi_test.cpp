#include "nucleo/percorsi.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nucleo {
namespace {

TEST(PercorsiTest, PercorsoCredenziali) {
  struct Caso {
    std::string home;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"C:\\Users\\anna", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:\\Users\\anna\\", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:\\Users\\\\anna\\\\", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:/Users/anna", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:\\Users\\.\\anna\\.", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:\\Users\\bob\\..\\anna", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:\\..\\..\\Users\\anna", "C:\\Users\\anna\\.claude\\.credentials.json"},
      {"C:\\", "C:\\.claude\\.credentials.json"},
      {"C:", "C:.claude\\.credentials.json"},
      {"\\\\server\\utenti\\anna", "\\\\server\\utenti\\anna\\.claude\\.credentials.json"},
      {"\\\\server\\utenti\\..\\..", "\\\\server\\utenti\\.claude\\.credentials.json"},
      {"D:\\Utenti\\Jörg", "D:\\Utenti\\Jörg\\.claude\\.credentials.json"},
      {"anna", "anna\\.claude\\.credentials.json"},
      {"..\\anna", "..\\anna\\.claude\\.credentials.json"},
      {"a\\..\\..\\b", "..\\b\\.claude\\.credentials.json"},
      {".", ".claude\\.credentials.json"},
      {"", ".claude\\.credentials.json"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.home);
    EXPECT_EQ(PercorsoCredenziali(c.home), c.atteso);
  }
}

TEST(PercorsiTest, PercorsoCredenzialiPosix) {
  struct Caso {
    std::string home;
    std::optional<std::string> atteso;
  };
  const std::vector<Caso> casi = {
      {"/home/anna", "/home/anna/.claude/.credentials.json"},
      {"/home/anna/", "/home/anna/.claude/.credentials.json"},
      {"/home/anna///", "/home/anna/.claude/.credentials.json"},
      {"/root", "/root/.claude/.credentials.json"},
      {"/", "/.claude/.credentials.json"},
      {"//", "/.claude/.credentials.json"},
      {"/home/Jörg Müller", "/home/Jörg Müller/.claude/.credentials.json"},
      {"/home/anna/../bob", "/home/anna/../bob/.claude/.credentials.json"},
      {"C:\\Users\\anna", std::nullopt},
      {"anna", std::nullopt},
      {"./anna", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.home);
    EXPECT_EQ(PercorsoCredenzialiPosix(c.home), c.atteso);
  }
}

// CLAUDE_CONFIG_DIR vince sulla casa solo se è assoluta; vuota, relativa o mancante (qui
// vuota, come la legge il programma) lascia la regola della casa.
TEST(PercorsiTest, PercorsoCredenzialiDaCartellaClaude) {
  struct Caso {
    std::string cartella;
    std::string atteso;
  };
  const std::string casa = "C:\\Users\\anna\\.claude\\.credentials.json";
  const std::vector<Caso> casi = {
      {"", casa},
      {"claude", casa},
      {".\\claude", casa},
      {"C:claude", casa},
      {"C:", casa},
      {"\\claude", casa},
      {"/claude", casa},
      {"\\\\server", casa},
      {"\\\\server\\", casa},
      {"D:\\Conti\\lavoro", "D:\\Conti\\lavoro\\.credentials.json"},
      {"D:\\Conti\\lavoro\\", "D:\\Conti\\lavoro\\.credentials.json"},
      {"D:\\Conti\\lavoro\\\\//", "D:\\Conti\\lavoro\\.credentials.json"},
      {"D:/Conti/lavoro", "D:\\Conti\\lavoro\\.credentials.json"},
      {"d:\\", "d:\\.credentials.json"},
      {"D:\\Conti con spazi\\Jörg", "D:\\Conti con spazi\\Jörg\\.credentials.json"},
      {"D:\\Conti\\..\\altro\\.", "D:\\altro\\.credentials.json"},
      {"\\\\server\\utenti\\anna\\claude", "\\\\server\\utenti\\anna\\claude\\.credentials.json"},
      {"\\\\server\\utenti\\", "\\\\server\\utenti\\.credentials.json"},
      {"//server/utenti/a b", "\\\\server\\utenti\\a b\\.credentials.json"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.cartella);
    EXPECT_EQ(PercorsoCredenzialiDa(c.cartella, "C:\\Users\\anna"), c.atteso);
  }
  // Senza una cartella valida la casa decide anche quando manca.
  EXPECT_EQ(PercorsoCredenzialiDa("relativa", ""), ".claude\\.credentials.json");
  EXPECT_EQ(PercorsoCredenzialiDa("E:\\c", ""), "E:\\c\\.credentials.json");
}

TEST(PercorsiTest, PercorsoCredenzialiPosixDaCartellaClaude) {
  struct Caso {
    std::string cartella;
    std::string home;
    std::optional<std::string> atteso;
  };
  const std::string casa = "/home/anna/.claude/.credentials.json";
  const std::vector<Caso> casi = {
      {"", "/home/anna", casa},
      {"claude", "/home/anna", casa},
      {"./claude", "/home/anna", casa},
      {".", "/home/anna", casa},
      {"C:\\claude", "/home/anna", casa},
      {"", "relativa", std::nullopt},
      {"claude", "", std::nullopt},
      {"/srv/conti/lavoro", "/home/anna", "/srv/conti/lavoro/.credentials.json"},
      {"/srv/conti/lavoro/", "/home/anna", "/srv/conti/lavoro/.credentials.json"},
      {"/srv/conti/lavoro///", "/home/anna", "/srv/conti/lavoro/.credentials.json"},
      {"/", "/home/anna", "/.credentials.json"},
      {"//", "/home/anna", "/.credentials.json"},
      {"/srv/a b/\"c\" $d %e\\f", "/home/anna", "/srv/a b/\"c\" $d %e\\f/.credentials.json"},
      // Una casa che manca non conta se la cartella c'è.
      {"/srv/conti", "", "/srv/conti/.credentials.json"},
      {"/srv/conti", "relativa", "/srv/conti/.credentials.json"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.cartella + " | " + c.home);
    EXPECT_EQ(PercorsoCredenzialiPosixDa(c.cartella, c.home), c.atteso);
  }
}

TEST(PercorsiTest, AssolutoWindows) {
  struct Caso {
    std::string percorso;
    bool assoluto;
  };
  const std::vector<Caso> casi = {
      {"C:\\", true},   {"c:/x", true},     {"\\\\s\\c", true}, {"\\\\s\\c\\x", true},
      {"//s/c", true},  {"C:", false},      {"C:x", false},     {"\\x", false},
      {"\\\\s", false}, {"\\\\s\\", false}, {"\\\\\\x", false}, {"x", false},
      {"", false},      {"1:\\x", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(AssolutoWindows(c.percorso), c.assoluto);
  }
}

TEST(PercorsiTest, PulisciPercorsoWindows) {
  struct Caso {
    std::string percorso;
    std::string atteso;
  };
  const std::vector<Caso> casi = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"a\\..", "."},
      {"\\", "\\"},
      {"\\..\\a", "\\a"},
      {"C:", "C:."},
      {"C:\\..", "C:\\"},
      {"C:a\\..\\..", "C:.."},
      {"a\\\\b\\", "a\\b"},
      {"//srv/cond/x", "\\\\srv\\cond\\x"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(PulisciPercorsoWindows(c.percorso), c.atteso);
  }
}

TEST(PercorsiTest, CartellaStato) {
  struct Caso {
    std::string_view xdgStateHome;
    std::string_view home;
    std::string atteso;
  };
  const std::vector<Caso> posix = {
      {"", "/home/anna", "/home/anna/.local/state/ticchetto"},
      {"", "/home/anna//", "/home/anna/.local/state/ticchetto"},
      {"/var/stato/", "/home/anna", "/var/stato/ticchetto"},
      {"stato", "/home/anna", "/home/anna/.local/state/ticchetto"},
      {"", "/", "/.local/state/ticchetto"},
      {"/", "/home/anna", "/ticchetto"},
      {"", "anna", ""},
      {"", "", ""},
  };
  for (const Caso& c : posix) {
    SCOPED_TRACE(std::string(c.xdgStateHome) + " | " + std::string(c.home));
    EXPECT_EQ(CartellaStatoPosix(c.xdgStateHome, c.home), c.atteso);
  }
  struct CasoWindows {
    std::string_view localAppData;
    std::string atteso;
  };
  const std::vector<CasoWindows> windows = {
      {"C:\\Users\\anna\\AppData\\Local", "C:\\Users\\anna\\AppData\\Local\\Ticchetto"},
      {"C:/Users/anna/AppData/Local/", "C:\\Users\\anna\\AppData\\Local\\Ticchetto"},
      {"\\\\server\\utenti\\anna", "\\\\server\\utenti\\anna\\Ticchetto"},
      {"AppData\\Local", ""},
      {"C:", ""},
      {"", ""},
  };
  for (const CasoWindows& c : windows) {
    SCOPED_TRACE(c.localAppData);
    EXPECT_EQ(CartellaStatoWindows(c.localAppData), c.atteso);
  }
  EXPECT_EQ(NellaCartella("/home/anna/.local/state/ticchetto", "storico.jsonl"),
            "/home/anna/.local/state/ticchetto/storico.jsonl");
  EXPECT_EQ(NellaCartella("C:\\Users\\anna\\AppData\\Local\\Ticchetto", "storico.jsonl"),
            "C:\\Users\\anna\\AppData\\Local\\Ticchetto\\storico.jsonl");
}

}  // namespace
}  // namespace nucleo
