#include "programma/percorsi.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace programma {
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

}  // namespace
}  // namespace programma
