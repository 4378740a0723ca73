#include "programma/sonde_win.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aiutanti/windows/sostegno.h"
#include "programma/sonde.h"
#include "sistema/processi.h"
#include "sistema/processi_win.h"
#include "sistema/utf16.h"

namespace programma {
namespace {

using namespace std::chrono_literals;

// Vero per quattro numeri da 0 a 255 separati da punti, senza zeri in testa.
bool decimalePuntatoBenFatto(const std::string& testo) {
  int parti = 0;
  std::size_t i = 0;
  while (i <= testo.size()) {
    std::size_t fine = testo.find('.', i);
    if (fine == std::string::npos) fine = testo.size();
    const std::string parte = testo.substr(i, fine - i);
    if (parte.empty() || parte.size() > 3 || (parte.size() > 1 && parte[0] == '0')) return false;
    for (char c : parte) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(parte) > 255) return false;
    ++parti;
    i = fine + 1;
  }
  return parti == 4;
}

// Una cartella di finti, prima in PATH; il resto di PATH resta, perché "cmd" va trovato.
class FintiInPath : public ::testing::Test {
 protected:
  void scriviClaude(const std::optional<std::string>& contenuto) {
    const std::wstring file = finti / L"claude.cmd";
    DeleteFileW(file.c_str());
    if (contenuto) {
      EXPECT_TRUE(prova::ScriviFile(file, *contenuto));
    }
  }
  void preparaPowershell(const std::string& righe, bool appeso) {
    EXPECT_TRUE(CopyFileW(prova::ProgrammaDiProva(L"powershell").c_str(),
                          (finti / L"powershell.exe").c_str(), FALSE));
    EXPECT_TRUE(prova::ScriviFile(finti / L"powershell.txt", righe));
    const std::wstring dorme = finti / L"powershell.dorme";
    DeleteFileW(dorme.c_str());
    if (appeso) {
      EXPECT_TRUE(prova::ScriviFile(dorme, ""));
    }
  }

  prova::CartellaTemporanea finti{L"ticchetto-finti"};
  const std::wstring pathDiPrima = prova::Variabile(L"PATH");
  const prova::VariabileTemporanea path{L"PATH", (finti.Percorso() + L";" + pathDiPrima).c_str()};
};

TEST_F(FintiInPath, VersioneClaude) {
  const std::string dorme =
      "@\"" + sistema::Utf8DaUtf16(prova::ProgrammaDiProva(L"prova_dorme")) + "\" 600000\r\n";
  struct Caso {
    std::string nome;
    std::optional<std::string> claudeCmd;
    std::optional<std::chrono::milliseconds> scadenza;  // niente: VersioneClaudeDelProcesso stessa
    std::string attesa;
  };
  const std::vector<Caso> casi = {
      {"risponde", "@echo 2.1.14 (Claude Code)\r\n", std::nullopt, "2.1.14"},
      {"muto", "@exit /b 0\r\n", std::nullopt, "2.0.0"},
      {"non installato", std::nullopt, std::nullopt, "2.0.0"},
      {"errore", "@echo non va 1>&2\r\n@exit /b 3\r\n", std::nullopt, "2.0.0"},
      {"appeso", dorme, 3s, "2.0.0"},
      {"versione, poi appeso", "@echo 2.1.14 (Claude Code)\r\n" + dorme, 5s, "2.1.14"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    scriviClaude(c.claudeCmd);
    EXPECT_EQ(c.scadenza ? VersioneClaudeEntro(*c.scadenza) : VersioneClaudeDelProcesso(),
              c.attesa);
  }
}

TEST_F(FintiInPath, LavorandoWindows) {
  const std::string noi =
      std::to_string(GetCurrentProcessId()) + "|\"C:\\Programmi\\Claude\\claude.exe\" --tray";
  const std::string domanda =
      "777|powershell.exe -NoProfile -Command " + std::string(InterrogazioneProcessi);
  const std::string vero =
      "4242|node C:\\Users\\anna\\AppData\\Roaming\\npm\\node_modules\\@anthropic-ai\\claude-code\\"
      "cli.js";
  struct Caso {
    std::string nome;
    std::string uscita;  // ciò che scrive il finto PowerShell
    bool appeso;
    std::optional<std::chrono::milliseconds>
        scadenza;  // niente: LavorandoWindowsDelProcesso stessa
    bool atteso;
  };
  const std::vector<Caso> casi = {
      {"al lavoro", noi + "\r\n" + domanda + "\r\n" + vero + "\r\n", false, std::nullopt, true},
      {"ultima riga senza a capo", noi + "\r\n" + vero, false, std::nullopt, true},
      {"solo noi e la domanda", noi + "\r\n" + domanda + "\r\n", false, std::nullopt, false},
      {"nessuna riga", "", false, std::nullopt, false},
      {"appeso dopo una riga vera", vero + "\r\n", true, 3s, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    preparaPowershell(c.uscita, c.appeso);
    EXPECT_EQ(c.scadenza ? LavorandoWindowsEntro(*c.scadenza) : LavorandoWindowsDelProcesso(),
              c.atteso);
  }

  // Senza PowerShell in PATH niente lavoro, anche se uno che direbbe il contrario sta nella
  // cartella corrente (e quello di Wine in system32 è fuori strada).
  preparaPowershell(vero + "\r\n", false);
  prova::CartellaTemporanea vuota(L"ticchetto-senza-powershell");
  const prova::VariabileTemporanea soloVuota(L"PATH", vuota.Percorso().c_str());
  const prova::CartellaCorrenteTemporanea corrente(finti.Percorso());
  EXPECT_FALSE(LavorandoWindowsDelProcesso());
}

// L'interrogazione dei processi arriva al figlio intatta: la sua riga di comando si rilegge
// uguale, e il figlio (prova_argv: la riga grezza, poi gli argomenti letti da CommandLineToArgvW
// e dal CRT) riceve proprio quegli argomenti.
TEST(SondeTest, LInterrogazioneArrivaIntattaAlFiglio) {
  const std::vector<std::string> argomenti = {"-NoProfile", "-Command",
                                              std::string(InterrogazioneProcessi)};
  const std::string programma = sistema::Utf8DaUtf16(prova::ProgrammaDiProva(L"prova_argv"));
  const sistema::EsitoComando esito = sistema::EseguiConScadenza(programma, argomenti, 60s);
  EXPECT_FALSE(esito.scaduto);
  const std::vector<std::string> pezzi = prova::PezziNulli(esito.uscita);
  // La riga, poi due liste: ciascuna col numero dei suoi argomenti davanti.
  std::vector<std::string> attesi = {sistema::RigaDiComando(programma, argomenti), "3"};
  attesi.insert(attesi.end(), argomenti.begin(), argomenti.end());
  attesi.push_back("3");
  attesi.insert(attesi.end(), argomenti.begin(), argomenti.end());
  EXPECT_EQ(pezzi, attesi);

  const std::string riga = sistema::RigaDiComando("p", argomenti);
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(sistema::Utf16DaUtf8(riga).c_str(), &n);
  std::vector<std::string> riletti;
  for (int i = 1; i < n; ++i)
    riletti.push_back(sistema::Utf8DaUtf16(argv[i]));
  LocalFree(argv);
  EXPECT_EQ(riletti, argomenti);
}

TEST(SondeTest, CredenzialiSecondoUSERPROFILE) {
  const prova::VariabileTemporanea senzaClaude(L"CLAUDE_CONFIG_DIR", nullptr);
  prova::CartellaTemporanea radice(L"ticchetto-casa-è");
  const auto casa = [&](const wchar_t* nome, int tipo) {  // 0 niente, 1 file, 2 cartella
    const std::wstring cartella = radice / nome;
    CreateDirectoryW(cartella.c_str(), nullptr);
    if (tipo > 0) CreateDirectoryW((cartella + L"\\.claude").c_str(), nullptr);
    const std::wstring credenziali = cartella + L"\\.claude\\.credentials.json";
    if (tipo == 1) {
      EXPECT_TRUE(prova::ScriviFile(credenziali, "{}"));
    }
    if (tipo == 2) {
      EXPECT_TRUE(CreateDirectoryW(credenziali.c_str(), nullptr));
    }
    return cartella;
  };
  struct Caso {
    std::wstring casa;
    bool trovate;
  };
  const std::vector<Caso> casi = {
      {casa(L"con file", 1), true},
      {casa(L"con cartella", 2), true},
      {casa(L"senza", 0), false},
      {casa(L"con file", 1) + L"\\", true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(sistema::Utf8DaUtf16(c.casa));
    const prova::VariabileTemporanea profilo(L"USERPROFILE", c.casa.c_str());
    EXPECT_EQ(StatoIstantaneoDelProcesso().CredenzialiTrovate, c.trovate);
  }

  // Senza USERPROFILE il percorso è relativo alla cartella di lavoro.
  const prova::VariabileTemporanea senza(L"USERPROFILE", nullptr);
  for (const Caso& c : casi) {
    SCOPED_TRACE("cartella corrente " + sistema::Utf8DaUtf16(c.casa));
    const prova::CartellaCorrenteTemporanea corrente(c.casa);
    EXPECT_EQ(StatoIstantaneoDelProcesso().CredenzialiTrovate, c.trovate);
  }
}

// CLAUDE_CONFIG_DIR (letta in UTF-16 come USERPROFILE) vince sulla casa solo se è assoluta.
TEST(SondeTest, CredenzialiSecondoCLAUDE_CONFIG_DIR) {
  prova::CartellaTemporanea radice(L"ticchetto-claude-è");
  const std::wstring conFile = radice / L"con file";
  const std::wstring senza = radice / L"senza";
  CreateDirectoryW(conFile.c_str(), nullptr);
  CreateDirectoryW((conFile + L"\\.claude").c_str(), nullptr);
  CreateDirectoryW(senza.c_str(), nullptr);
  const std::wstring claude = conFile + L"\\.claude";
  ASSERT_TRUE(prova::ScriviFile(claude + L"\\.credentials.json", "{}"));
  // La cartella corrente ha le credenziali sotto .claude: una cartella relativa non deve trovarle.
  const prova::CartellaCorrenteTemporanea corrente(conFile);
  struct Caso {
    std::wstring cartella;
    std::wstring casa;
    bool trovate;
  };
  const std::vector<Caso> casi = {
      {claude, senza, true},
      {claude + L"\\\\", senza, true},
      {senza, conFile, false},
      {senza + L"\\manca", conFile, false},
      {claude + L"\\.credentials.json", conFile, false},
      {L".claude", senza, false},
      {L".claude", conFile, true},
      {L"", conFile, true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(sistema::Utf8DaUtf16(c.cartella + L" | " + c.casa));
    const prova::VariabileTemporanea cartella(L"CLAUDE_CONFIG_DIR", c.cartella.c_str());
    const prova::VariabileTemporanea profilo(L"USERPROFILE", c.casa.c_str());
    EXPECT_EQ(StatoIstantaneoDelProcesso().CredenzialiTrovate, c.trovate);
  }
}

TEST(SondeTest, IndirizziBenFatti) {
  // Gli indirizzi veri dipendono dalla macchina: qui solo la loro forma e le regole.
  for (const nucleo::Scheda& s : SchedeLocaliDelProcesso()) {
    SCOPED_TRACE(s.Nome);
    EXPECT_FALSE(s.Indirizzi.empty());
    for (const std::string& ip : s.Indirizzi) {
      EXPECT_TRUE(decimalePuntatoBenFatto(ip)) << ip;
      EXPECT_NE(ip.rfind("127.", 0), 0u) << "un'interfaccia di loopback è passata: " << ip;
    }
  }
  const std::string uscita = IpDiUscitaDelProcesso();
  EXPECT_TRUE(uscita.empty() || decimalePuntatoBenFatto(uscita)) << uscita;

  const StatoIstantaneo stato = StatoIstantaneoDelProcesso();
  if (stato.IP.empty()) {
    EXPECT_EQ(stato.URLGadget, "");
  } else {
    EXPECT_TRUE(decimalePuntatoBenFatto(stato.IP)) << stato.IP;
    EXPECT_EQ(stato.URLGadget, "http://" + stato.IP + ":8787/uso.json");
  }
}

TEST(SondeTest, IpDiUscitaVersoLoopback) {
  EXPECT_EQ(IpDiUscitaVerso("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(IpDiUscitaVerso("non un indirizzo"), "");
}

}  // namespace
}  // namespace programma
