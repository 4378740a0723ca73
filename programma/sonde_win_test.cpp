#include "programma/sonde_win.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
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
  // Un finto powershell.exe che annota ogni sua partenza: nessuna sonda deve avviarlo.
  void preparaPowershell() {
    EXPECT_TRUE(CopyFileW(prova::ProgrammaDiProva(L"powershell").c_str(),
                          (finti / L"powershell.exe").c_str(), FALSE));
  }
  bool powershellAvviato() const {
    return GetFileAttributesW((finti / L"powershell.avviato").c_str()) != INVALID_FILE_ATTRIBUTES;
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

// Un mondo finto per la sonda: ogni processo con la sua risposta alla classe, quella del blocco
// d'ambiente e quanto tempo costa leggerlo.
struct ProcessoFinto {
  std::uint32_t pid;
  LetturaRiga esito;
  std::string riga;                    // se Letta
  std::optional<std::string> blocco;   // niente: il blocco non si legge
  std::chrono::milliseconds costo{0};  // per ogni lettura, classe o blocco
};

TEST(SondeTest, LeScelteDellaSonda) {
  const std::string claude = "\"C:\\Users\\anna\\.local\\bin\\claude.exe\" --resume";
  const std::string blocco = "node C:\\npm\\node_modules\\@anthropic-ai\\claude-code\\cli.js";
  constexpr std::uint32_t noi = 50;
  using L = LetturaRiga;
  struct Caso {
    std::string nome;
    std::vector<ProcessoFinto> processi;
    bool atteso;
    std::vector<std::uint32_t> chiestiAllaClasse;
    std::vector<std::uint32_t> chiestiAlBlocco;
  };
  const std::vector<Caso> casi = {
      {"nessun processo", {}, false, {}, {}},
      {"letta con la classe",
       {{7, L::Letta, "notepad.exe", {}}, {8, L::Letta, claude, blocco}},
       true,
       {7, 8},
       {}},
      {"classe rifiutata: il blocco", {{8, L::ClasseRifiutata, "", blocco}}, true, {8}, {8}},
      {"rifiutata una volta, poi solo il blocco",
       {{7, L::ClasseRifiutata, "", "cmd.exe"}, {8, L::ClasseRifiutata, "", blocco}},
       true,
       {7},
       {7, 8}},
      {"blocco illeggibile: saltato",
       {{7, L::ClasseRifiutata, "", {}}, {8, L::ClasseRifiutata, "", blocco}},
       true,
       {7},
       {7, 8}},
      {"non si apre: saltato, senza blocco", {{7, L::Illeggibile, "", claude}}, false, {7}, {}},
      {"non si apre, poi uno vero",
       {{7, L::Illeggibile, "", {}}, {8, L::Letta, claude, {}}},
       true,
       {7, 8},
       {}},
      {"riga vuota",
       {{7, L::Letta, "", claude}, {9, L::ClasseRifiutata, "", ""}},
       false,
       {7, 9},
       {9}},
      {"noi non ci leggiamo", {{noi, L::Letta, claude, claude}}, false, {}, {}},
      {"si ferma al primo vero",
       {{8, L::Letta, claude, {}}, {9, L::Letta, "notepad.exe", {}}},
       true,
       {8},
       {}},
      {"entro il secondo",
       {{7, L::Letta, "notepad.exe", {}, 450ms}, {8, L::Letta, claude, {}, 450ms}},
       true,
       {7, 8},
       {}},
      {"letto dopo il secondo",
       {{7, L::Letta, "notepad.exe", {}, 600ms}, {8, L::Letta, claude, {}, 600ms}},
       false,
       {7, 8},
       {}},
      {"secondo finito: non si legge più",
       {{7, L::ClasseRifiutata, "", "cmd.exe", 1000ms}, {8, L::Letta, claude, claude}},
       false,
       {7},
       {7}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    std::chrono::steady_clock::time_point adesso{};
    std::vector<std::uint32_t> allaClasse;
    std::vector<std::uint32_t> alBlocco;
    const auto trova = [&](std::uint32_t pid) -> const ProcessoFinto& {
      for (const ProcessoFinto& p : c.processi) {
        if (p.pid == pid) return p;
      }
      throw std::logic_error("pid mai elencato: " + std::to_string(pid));
    };
    MosseProcessi mosse;
    mosse.ElencaPid = [&] {
      std::vector<std::uint32_t> pid;
      for (const ProcessoFinto& p : c.processi)
        pid.push_back(p.pid);
      return pid;
    };
    mosse.LeggiRiga = [&](std::uint32_t pid) {
      allaClasse.push_back(pid);
      const ProcessoFinto& p = trova(pid);
      adesso += p.costo;
      return RigaDiProcesso{p.esito, p.esito == L::Letta ? p.riga : ""};
    };
    mosse.LeggiRigaDalBlocco = [&](std::uint32_t pid) {
      alBlocco.push_back(pid);
      const ProcessoFinto& p = trova(pid);
      adesso += p.costo;
      return p.blocco;
    };
    mosse.Adesso = [&] { return adesso; };
    EXPECT_EQ(LavorandoSecondoPerProve(mosse, noi, ScadenzaAttivita), c.atteso);
    EXPECT_EQ(allaClasse, c.chiestiAllaClasse);
    EXPECT_EQ(alBlocco, c.chiestiAlBlocco);
  }
}

// La sonda vera vede un claude.exe mentre gira e non dopo, con la sua riga di comando intera
// (dalla classe apposita o, dove il sistema la rifiuta, dal blocco d'ambiente), e non avvia
// nessun PowerShell, nemmeno quello messo primo in PATH.
TEST_F(FintiInPath, LaSondaVeraVedeClaude) {
  preparaPowershell();
  // Il nome della cartella non dice "ticchetto": il riconoscitore scarterebbe la riga.
  prova::CartellaTemporanea cartella(L"sonda-è");
  const std::wstring claude = cartella / L"claude.exe";
  ASSERT_TRUE(CopyFileW(prova::ProgrammaDiProva(L"prova_dorme").c_str(), claude.c_str(), FALSE));
  // Altre prove nello stesso prefisso, in parallelo, avviano "cmd /c claude --version" per
  // qualche secondo: si aspetta che se ne vadano, non oltre 20 s.
  const auto nessunClaude = [] {
    for (int i = 0; i < 100; ++i) {
      if (!LavorandoWindowsDelProcesso()) return true;
      Sleep(200);
    }
    return false;
  };
  EXPECT_TRUE(nessunClaude());

  // Più lunga di quanto la prima lettura si aspetti.
  std::wstring riga = L"\"" + claude + L"\" 600000 perché " + std::wstring(6000, L'x');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(claude.c_str(), riga.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  EXPECT_TRUE(LavorandoWindowsDelProcesso());

  const MosseProcessi mosse = MosseDelProcesso();
  const std::vector<std::uint32_t> pid = mosse.ElencaPid();
  EXPECT_NE(std::find(pid.begin(), pid.end(), pi.dwProcessId), pid.end());
  const RigaDiProcesso letta = mosse.LeggiRiga(pi.dwProcessId);
  if (letta.Esito == LetturaRiga::Letta) {
    EXPECT_EQ(letta.Riga, sistema::Utf8DaUtf16(riga));
  } else {
    EXPECT_EQ(letta.Esito, LetturaRiga::ClasseRifiutata);
    EXPECT_EQ(mosse.LeggiRigaDalBlocco(pi.dwProcessId), sistema::Utf8DaUtf16(riga));
  }
  // Un pid che non c'è non si apre, per nessuna delle due strade.
  EXPECT_NE(mosse.LeggiRiga(0xFFFFFFF0u).Esito, LetturaRiga::Letta);
  EXPECT_EQ(mosse.LeggiRigaDalBlocco(0xFFFFFFF0u), std::nullopt);

  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10'000);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(nessunClaude());
  EXPECT_FALSE(powershellAvviato());
}

// Una riga di PowerShell con virgolette, dollari e barre arriva al figlio intatta: la sua riga
// di comando si rilegge uguale, e il figlio (prova_argv: la riga grezza, poi gli argomenti letti
// da CommandLineToArgvW e dal CRT) riceve proprio quegli argomenti.
TEST(SondeTest, UnaRigaDifficileArrivaIntattaAlFiglio) {
  const std::vector<std::string> argomenti = {
      "-NoProfile", "-Command",
      "Get-CimInstance Win32_Process | Where-Object { $_.CommandLine -like '*claude*' } | "
      "ForEach-Object { \"$($_.ProcessId)|$($_.CommandLine)\" }"};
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
