#include "nucleo/riconoscitori.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nucleo {
namespace {

TEST(EstraiVersione, Casi) {
  struct Caso {
    std::string uscita, attesa;
  };
  const std::vector<Caso> casi = {
      {"2.1.14 (Claude Code)\r\n", "2.1.14"},
      {"", "2.0.0"},
      {"  \r\n\t\r\n", "2.0.0"},
      {"\u3000\u2028", "2.0.0"},
      {"v2.1.14", "2.0.0"},
      {"  3  ", "3"},
      {"1.0.0-beta (Claude Code)", "1.0.0-beta"},
      {"\u0663.1.0", "2.0.0"},  // cifra araba: conta solo la cifra ASCII
      {"\uFF12.1.0", "2.0.0"},  // cifra a larghezza piena
      {"\u00A0\u20032.5.0\u3000(Claude Code)", "2.5.0"},
      {"2.5.0\u00A0(Claude Code)", "2.5.0"},
      {"9x\xFF"
       "y z",
       "9x\xFF"
       "y"},                             // il primo campo è reso intero, byte non validi compresi
      {"2.0.1\u200Bz", "2.0.1\u200Bz"},  // lo spazio a larghezza zero non divide
      {"\xFF"
       "2.0.1",
       "2.0.0"},
      {"Error: command not found\n2.1.14", "2.0.0"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.uscita);
    EXPECT_EQ(EstraiVersione(c.uscita), c.attesa);
  }
}

TEST(FiltraProcessi, Casi) {
  struct Caso {
    const char* nome;
    std::vector<std::string> righe;
    std::int64_t pid;
    bool atteso;
  };
  const std::vector<Caso> casi = {
      {"lista vuota", {}, 4242, false},
      {"una riga vuota", {""}, 4242, false},
      {"solo bianchi", {" \r\n", "\r"}, 4242, false},
      {"processo stesso", {"4242|node claude.js\r"}, 4242, false},
      {"altro pid", {"4242|node claude.js\r"}, 17, true},
      {"pid che ne contiene un altro", {"42420|claude"}, 4242, true},
      {"pid prefisso del proprio", {"424|claude"}, 4242, true},
      {"id vuoto", {"|claude"}, 4242, true},
      {"bianco prima della barra", {"4242 |claude"}, 4242, true},
      {"zero iniziale", {"04242|claude"}, 4242, true},
      {"bianchi ai capi rifilati", {"\u3000 4242|claude \r"}, 4242, false},
      {"barre nel comando", {"12|A|B|Claude"}, 4242, true},
      {"interrogazione stessa",
       {"8|powershell Get-CimInstance Win32_Process | ? CommandLine -like '*claude*'"},
       4242,
       false},
      {"nome del programma", {"9|C:\\Users\\x\\TicChetto.exe --claude"}, 4242, false},
      {"nome del programma con İ", {"9|T\u0130CCHETTO claude"}, 4242, false},
      {"senza barra", {"claude.exe"}, 4242, false},
      {"claude dopo righe scartate",
       {"", "senza barra claude", "4242|claude", "3|ticchetto claude", "7|notepad.exe",
        "8|get-ciminstance claude", "11|node C:\\claude\\cli.js\r"},
       4242,
       true},
      {"nessuna riga buona", {"1|notepad.exe", "2|explorer.exe", "3|cla ude"}, 4242, false},
      {"pid negativo", {"-1|claude"}, -1, false},
      {"pid zero", {"0|claude", "0|x"}, 0, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(FiltraProcessi(c.righe, c.pid), c.atteso);
  }
}

// La prima riga buona decide: quello che segue non conta.
TEST(FiltraProcessi, LaPrimaRigaBuonaDecide) {
  const std::vector<std::string> dopo[] = {
      {}, {"4242|claude"}, {"malformata", "\xFF|\xFF"}, {"1|ticchetto claude"}};
  for (const auto& coda : dopo) {
    std::vector<std::string> righe = {"1|notepad", "2|Claude.exe"};
    righe.insert(righe.end(), coda.begin(), coda.end());
    EXPECT_TRUE(FiltraProcessi(righe, 4242));
  }
}

}  // namespace
}  // namespace nucleo
