/*
 * Drives the Windows process code from outside, by checking the command lines it builds, the paths
 * it finds and the output of small helper programs it really starts. Quoting is tested against
 * CommandLineToArgvW and then against what a child receives, so builder and readers must agree.
 * Other tests change the current folder, PATH or PATHEXT through scoped objects, and those must
 * stay alive until the call under test returns. The timeout tests rely on a child that prints
 * before it sleeps, and the last process test follows a program that outlives its starter.
 */
#include "sistema/processi_win.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "aiutanti/windows/sostegno.h"
#include "sistema/processi.h"
#include "sistema/utf16.h"

namespace sistema {

namespace {

using namespace std::chrono_literals;

// Per i figli che devono finire da sé: la scadenza c'è solo perché una prova rotta non resti
// appesa.
constexpr std::chrono::milliseconds scadenzaLarga = 60s;
// Per i figli che non finiscono: abbastanza per partire e scrivere la prima riga sotto Wine.
constexpr std::chrono::milliseconds scadenzaBreve = 3s;

// The path is turned into UTF-8 because the functions under test take UTF-8 and convert it back
// themselves.
std::string aiutante(std::wstring_view nome) {
  return sistema::Utf8DaUtf16(prova::ProgrammaDiProva(nome));
}

// Ciò che scrive prova_argv: la riga grezza e gli argomenti letti dai due lettori di Windows.
struct ArgvLetto {
  std::string riga;
  std::vector<std::string> shell, crt;
};

// Reads the null-separated pieces in a fixed order: raw line, count, that many arguments, then a
// second count and its arguments. For the line p a b the pieces after the raw line are 2, a, b, 2,
// a, b.
ArgvLetto leggiArgv(std::string_view uscita) {
  const std::vector<std::string> pezzi = prova::PezziNulli(uscita);
  ArgvLetto letto;
  std::size_t i = 0;
  // The index is shared by reference, so each call goes on where the last one stopped. Past the
  // end it gives an empty string, so cut-off output leads to a failed comparison and not to a read
  // out of bounds.
  const auto prossimo = [&]() { return i < pezzi.size() ? pezzi[i++] : std::string(); };
  const auto lista = [&](std::vector<std::string>& dove) {
    // A missing count reads as an empty string, which atoi turns into 0, so the list stays empty.
    const int n = std::atoi(prossimo().c_str());
    for (int k = 0; k < n; ++k)
      dove.push_back(prossimo());
  };
  // These three calls consume the pieces in the order they were written; swapping them would read
  // a count as an argument.
  letto.riga = prossimo();
  lista(letto.shell);
  lista(letto.crt);
  return letto;
}

// Gli argomenti come li rilegge CommandLineToArgvW, senza il nome del programma.
std::vector<std::string> rilettiDaShell(const std::string& riga) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(sistema::Utf16DaUtf8(riga).c_str(), &n);
  std::vector<std::string> argomenti;
  // Starts from 1 because element 0 is the program name, which Windows parses by a simpler rule
  // than the arguments.
  for (int i = 1; i < n; ++i)
    argomenti.push_back(sistema::Utf8DaUtf16(argv[i]));
  // The pointers and the strings live in one block allocated by CommandLineToArgvW, so a single
  // LocalFree releases them, and only after the strings have been copied.
  LocalFree(argv);
  return argomenti;
}

// Shared by the parsing test and the real-child test, so both face the same cases: empty and blank
// arguments, backslashes at the end or before a quote, shell symbols and characters outside ASCII.
// The one with a newline gets no quotes, since only spaces and tabs separate arguments.
const std::vector<std::string>& argomentiDifficili() {
  static const std::vector<std::string> difficili = {
      "semplice",
      "",
      " ",
      "\t",
      "due parole",
      "tab\tdentro",
      "\"",
      "a\"b",
      "\"fra virgolette\"",
      "\\",
      "a\\",
      "a\\\\",
      "a b\\",
      "a b\\\\",
      "\\\"",
      "a\\\"b",
      "\\\\\"",
      "\"\"",
      "C:\\Program Files\\",
      "\\\\server\\condivisione",
      "%PATH% ^& | < >",
      "due\nrighe",
      "è ünicode ✓ 😀",
  };
  return difficili;
}

TEST(ProcessiTest, RigaDiComandoSegueLaRegola) {
  struct Caso {
    std::vector<std::string> argomenti;
    std::string riga;
  };
  const std::vector<Caso> casi = {
      {{}, "p"},
      {{"a", "b"}, "p a b"},
      {{""}, "p \"\""},
      {{"a b"}, "p \"a b\""},
      {{"\t"}, "p \"\t\""},
      {{"a\\"}, "p a\\"},
      {{"a b\\"}, "p \"a b\\\\\""},
      {{"a\"b"}, "p a\\\"b"},
      {{"a\\\"b"}, "p a\\\\\\\"b"},
      {{"a\\b"}, "p a\\b"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.riga);
    EXPECT_EQ(RigaDiComando("p", c.argomenti), c.riga);
  }
  EXPECT_EQ(RigaDiComando("C:\\Program Files\\x.exe", {"a"}), "\"C:\\Program Files\\x.exe\" a");
}

TEST(ProcessiTest, LaRigaSiRileggeUguale) {
  for (const std::string& a : argomentiDifficili()) {
    SCOPED_TRACE(a);
    EXPECT_EQ(rilettiDaShell(RigaDiComando("p", {a, "dopo"})),
              (std::vector<std::string>{a, "dopo"}));
  }
  // Liste a caso sull'alfabeto che conta: spazi, tabulazioni, virgolette, barre rovesce.
  std::mt19937 caso(20240611);
  const std::string alfabeto = "ab \t\"\\";
  // Each round builds 1 to 4 arguments of 0 to 6 characters, so empty ones turn up too. The
  // generator has a fixed seed, so a failing round comes back on the next run.
  for (int giro = 0; giro < 2000; ++giro) {
    std::vector<std::string> argomenti(caso() % 4 + 1);
    for (std::string& a : argomenti) {
      for (unsigned n = caso() % 7; n > 0; --n)
        a += alfabeto[caso() % alfabeto.size()];
    }
    const std::string riga = RigaDiComando("p", argomenti);
    SCOPED_TRACE(riga);
    // Stops at the first list that differs, with its line in the trace, instead of reporting up to
    // 2000 failures.
    ASSERT_EQ(rilettiDaShell(riga), argomenti);
  }
}

TEST(ProcessiTest, IlFiglioRiceveGliArgomentiIntatti) {
  const std::string programma = aiutante(L"prova_argv");
  const std::vector<std::string>& argomenti = argomentiDifficili();
  const EsitoComando esito = EseguiConScadenza(programma, argomenti, scadenzaLarga);
  EXPECT_FALSE(esito.scaduto);
  const ArgvLetto letto = leggiArgv(esito.uscita);
  // The raw line must arrive exactly as RigaDiComando built it; the two checks below then show
  // that both parsers split it back into the same arguments.
  EXPECT_EQ(letto.riga, RigaDiComando(programma, argomenti));
  EXPECT_EQ(letto.shell, argomenti);
  EXPECT_EQ(letto.crt, argomenti);
}

// Finestra nascosta, ingresso ed errore sul dispositivo nullo, ambiente ereditato più
// NoDefaultCurrentDirectoryInExePath, e la cartella di sistema al posto della nostra (dove
// chiunque può aver lasciato un file). Nessuna finestra di console: Wine non ne apre comunque,
// Windows sì senza CREATE_NO_WINDOW.
TEST(ProcessiTest, ImpostazioniDelFiglio) {
  prova::CartellaTemporanea cartella(L"ticchetto-cartella-è");
  // Makes our current folder differ from the system one, so a child that simply inherited it would
  // print another path. Being declared after cartella, this object is destroyed first, which
  // matters because Windows does not delete a folder that is still a process's current one.
  const prova::CartellaCorrenteTemporanea corrente(cartella.Percorso());
  const prova::VariabileTemporanea variabile(L"PROVA_AMBIENTE", L"valore ereditato è");
  // The cast gives both elements the same type; a bare nullptr next to a wide literal would leave
  // the loop's list type impossible to deduce.
  for (const wchar_t* nostro : {static_cast<const wchar_t*>(nullptr), L"0"}) {
    // Se già c'è, anche con un altro valore, il figlio lo riceve una volta sola e acceso.
    const prova::VariabileTemporanea noCorrente(L"NoDefaultCurrentDirectoryInExePath", nostro);
    const EsitoComando esito = EseguiConScadenza(aiutante(L"prova_ambiente"), {}, scadenzaLarga);
    ASSERT_FALSE(esito.scaduto);
    // The comparison covers the whole text, so one wrong setting is enough to fail. The NUL device
    // counts as a character device, hence FILE_TYPE_CHAR for input and error. The last value is 1
    // in both rounds, because ambienteDelFiglio drops an existing entry whatever its value and
    // puts in its own.
    const std::string atteso =
        "mostra=1," + std::to_string(SW_HIDE) + "\ningresso=" + std::to_string(FILE_TYPE_CHAR) +
        ",0\nerrore=" + std::to_string(FILE_TYPE_CHAR) +
        "\ncartella=" + sistema::Utf8DaUtf16(CartellaDiSistemaDelProcesso()) +
        "\nconsole=0\nvariabile=valore ereditato è\nnocorrente=1\n";
    EXPECT_EQ(esito.uscita, atteso);
  }
  // creaFiglio refuses to start anything when this folder is empty.
  EXPECT_FALSE(CartellaDiSistemaDelProcesso().empty());
}

// cmd cerca i comandi nella sua cartella corrente prima che nel PATH: un claude.bat lasciato
// nella cartella da cui il programma è partito non deve mai girare, neppure per "claude
// --version" come lo lancia la sonda.
TEST(ProcessiTest, CmdNonEsegueIFileDellaCartellaDaCuiSiParte) {
  prova::CartellaTemporanea qui(L"ticchetto-piantato");
  prova::CartellaTemporanea inPath(L"ticchetto-vero");
  const std::wstring segno = qui / L"eseguito.txt";
  // The planted script leaves two traces, a marker file and a different version number, so it is
  // noticed even if its output were lost.
  ASSERT_TRUE(prova::ScriviFile(
      qui / L"claude.bat", "@echo si> \"" + sistema::Utf8DaUtf16(segno) + "\"\r\n@echo 6.6.6\r\n"));
  ASSERT_TRUE(prova::ScriviFile(inPath / L"claude.cmd", "@echo 2.1.14 (Claude Code)\r\n"));
  const prova::CartellaCorrenteTemporanea corrente(qui.Percorso());
  // The system folder has to be in this replacement PATH, because cmd itself is looked up there by
  // cercaNelPath.
  const prova::VariabileTemporanea path(
      L"PATH", (inPath.Percorso() + L";" + CartellaDiSistemaDelProcesso()).c_str());
  const EsitoComando esito = EseguiConScadenza("cmd", {"/c", "claude --version"}, scadenzaLarga);
  EXPECT_EQ(esito.uscita, "2.1.14 (Claude Code)\r\n");
  EXPECT_FALSE(prova::LeggiFile(segno).has_value()) << "è partito il claude.bat piantato";
}

TEST(ProcessiTest, IlFiglioEreditaSoloLeManiglieStandard) {
  // Un'altra maniglia ereditabile del processo, come il tubo di un comando di un altro filo.
  SECURITY_ATTRIBUTES ereditabile{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Manual reset and initially unsignalled: if the child sets it, it stays set until the check
  // made after the child has ended.
  const HANDLE evento = CreateEventW(&ereditabile, TRUE, FALSE, nullptr);
  ASSERT_NE(evento, nullptr);
  // An inherited handle keeps the same numeric value in the child, so passing the number is enough
  // for the child to try it.
  const std::string valore = std::to_string(reinterpret_cast<std::uintptr_t>(evento));
  // Output that is not empty proves the child ran; otherwise the event would stay unsignalled for
  // the wrong reason.
  EXPECT_FALSE(
      EseguiConScadenza(aiutante(L"prova_ambiente"), {valore}, scadenzaLarga).uscita.empty());
  // A wait of 0 only polls, and WAIT_TIMEOUT means that nobody has signalled the event.
  EXPECT_EQ(WaitForSingleObject(evento, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "il figlio ha ereditato una maniglia che non era sua";
  CloseHandle(evento);
}

TEST(ProcessiTest, CercaProgramma) {
  prova::CartellaTemporanea a(L"ticchetto-a");
  prova::CartellaTemporanea b(L"ticchetto-b");
  for (const wchar_t* nome : {L"uno.exe", L"due.CMD", L"tre", L"cinque.txt"}) {
    ASSERT_TRUE(prova::ScriviFile(a / nome, "x"));
  }
  ASSERT_TRUE(prova::ScriviFile(b / L"uno.exe", "x"));
  ASSERT_TRUE(prova::ScriviFile(b / L"sei.bat", "x"));
  // A folder with a program's name, placed in the first search folder, while the real file is in
  // the second: the search must skip the folder and go on.
  ASSERT_TRUE(CreateDirectoryW((a / L"quattro.exe").c_str(), nullptr));
  ASSERT_TRUE(prova::ScriviFile(b / L"quattro.exe", "x"));
  const std::string pa = sistema::Utf8DaUtf16(a.Percorso());
  const std::string pb = sistema::Utf8DaUtf16(b.Percorso());
  const std::string ab = pa + ";" + pb;
  const std::string ext = ".COM;.EXE;.BAT;.CMD";

  struct Caso {
    std::string nome, percorsi, estensioni;
    std::optional<std::string> atteso;
  };
  // A found path carries the extension as spelled in the list, not as on disk: uno plus .EXE gives
  // uno.EXE although the file is uno.exe. A name that already ends in a listed extension comes
  // back unchanged, so uno.EXE matches .exe without regard to case. Empty PATH entries are
  // skipped, quotes around a folder are removed, and a final backslash is not doubled.
  const std::vector<Caso> casi = {
      {"uno", ab, ext, pa + "\\uno.EXE"},  // la prima cartella vince
      {"uno", pb + ";" + pa, ext, pb + "\\uno.EXE"},
      {"uno.exe", ab, ext, pa + "\\uno.exe"},
      {"uno.EXE", ab, ".exe", pa + "\\uno.EXE"},
      {"due", ab, ext, pa + "\\due.CMD"},
      {"sei", ab, ext, pb + "\\sei.BAT"},
      {"tre", ab, ext, std::nullopt},              // mai il nome nudo senza estensione
      {"quattro", ab, ext, pb + "\\quattro.EXE"},  // una cartella non è un programma
      {"cinque.txt", ab, ext, std::nullopt},
      {"cinque", ab, ext, std::nullopt},
      {"uno", ";;\"" + pa + "\";", ext, pa + "\\uno.EXE"},
      {"uno", pa + "\\", ext, pa + "\\uno.EXE"},
      {"uno", "", ext, std::nullopt},
      {"uno", ab, "", pa + "\\uno.EXE"},  // senza PATHEXT valgono le estensioni solite
      {"uno", ab, ".bat", std::nullopt},
      {pb + "\\uno", "", ext, pb + "\\uno.EXE"},
      {pb + "\\uno.exe", "", ext, pb + "\\uno.exe"},
      {pb + "\\tre", "", ext, std::nullopt},
      {"", ab, ext, std::nullopt},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome + " in " + c.percorsi + " con " + c.estensioni);
    EXPECT_EQ(CercaProgramma(c.nome, c.percorsi, c.estensioni), c.atteso);
  }

  // Voci relative di PATH portano alla cartella corrente: non si seguono.
  const prova::CartellaCorrenteTemporanea corrente(a.Percorso());
  // The current folder is now a, which does contain uno.exe, so following the dot would find it.
  EXPECT_EQ(CercaProgramma("uno", ".", ext), std::nullopt);
  // The same folder reached by another relative road: from a, going up one level and back down by
  // its own name leads to a again.
  EXPECT_EQ(CercaProgramma("uno",
                           "..\\" + sistema::Utf8DaUtf16(
                                        a.Percorso().substr(a.Percorso().find_last_of(L'\\') + 1)),
                           ext),
            std::nullopt);
}

TEST(ProcessiTest, MaiDallaCartellaCorrente) {
  prova::CartellaTemporanea qui(L"ticchetto-qui");
  prova::CartellaTemporanea vuota(L"ticchetto-vuota");
  prova::CartellaTemporanea inPath(L"ticchetto-in-path");
  ASSERT_TRUE(CopyFileW(prova::ProgrammaDiProva(L"prova_argv").c_str(),
                        (qui / L"solo_qui.exe").c_str(), FALSE));
  const prova::CartellaCorrenteTemporanea corrente(qui.Percorso());
  {
    // Lives only inside this block, so the second half of the test starts with a PATH of its own.
    const prova::VariabileTemporanea path(L"PATH", vuota.Percorso().c_str());
    EXPECT_EQ(EseguiConScadenza("solo_qui", {"x"}, scadenzaLarga).uscita, "");
    // With the extension written out, provaEstensioni takes its other branch, which tests the name
    // as given; that one must not reach the current folder either.
    EXPECT_EQ(EseguiConScadenza("solo_qui.exe", {"x"}, scadenzaLarga).uscita, "");
    EXPECT_FALSE(AvviaSenzaAspettare("solo_qui", "x"));
  }
  ASSERT_TRUE(CopyFileW(prova::ProgrammaDiProva(L"prova_argv").c_str(),
                        (inPath / L"solo_qui.exe").c_str(), FALSE));
  const prova::VariabileTemporanea path(L"PATH",
                                        (vuota.Percorso() + L";" + inPath.Percorso()).c_str());
  // Fixes the extensions, so the result does not depend on the PATHEXT of the machine running the
  // test.
  const prova::VariabileTemporanea pathext(L"PATHEXT", L".COM;.EXE");
  const EsitoComando esito = EseguiConScadenza("solo_qui", {"x"}, scadenzaLarga);
  // The same program name now runs from the second PATH folder, which ties the earlier failures to
  // the search.
  EXPECT_EQ(leggiArgv(esito.uscita).shell, (std::vector<std::string>{"x"}));
}

TEST(ProcessiTest, ProgrammaAssente) {
  const EsitoComando esito = EseguiConScadenza("ticchetto-non-esiste", {"x"}, scadenzaLarga);
  EXPECT_EQ(esito.uscita, "");
  // A program that is not found returns at once and is not reported as a timeout.
  EXPECT_FALSE(esito.scaduto);
  EXPECT_FALSE(AvviaSenzaAspettare("ticchetto-non-esiste", "x"));
}

TEST(ProcessiTest, IlFiglioCheFinisceDaTuttaLUscita) {
  const EsitoComando esito = EseguiConScadenza(aiutante(L"prova_dorme"), {"0"}, scadenzaLarga);
  EXPECT_FALSE(esito.scaduto);
  // The end of the process can be noticed before the last bytes are read, since its handle comes
  // first in the wait; Svuota then collects what is still in the pipe.
  EXPECT_EQ(esito.uscita, "prima\ndopo\n");
}

TEST(ProcessiTest, AllaScadenzaMuoionoFiglioENipote) {
  // The child joins the job while still suspended, so whatever it starts later belongs to the job
  // too and ends with it.
  const EsitoComando esito =
      EseguiConScadenza(aiutante(L"prova_dorme"), {"600000", "nipote"}, scadenzaBreve);
  EXPECT_TRUE(esito.scaduto);
  // Il figlio e il nipote scrivono "prima" ciascuno; "dopo" non arriva mai.
  EXPECT_NE(esito.uscita.find("prima\n"), std::string::npos) << esito.uscita;
  EXPECT_EQ(esito.uscita.find("dopo"), std::string::npos) << esito.uscita;
  const std::size_t p = esito.uscita.find("nipote=");
  ASSERT_NE(p, std::string::npos) << esito.uscita;
  // Skips the 7 characters of the label; strtoul stops at the first character that is not a digit.
  const DWORD pid = static_cast<DWORD>(std::strtoul(esito.uscita.c_str() + p + 7, nullptr, 10));
  const HANDLE nipote = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (nipote != nullptr) {  // se non si apre, è già sparito
    // Termination may take a moment to complete, so the wait allows up to 20 seconds; a process
    // handle becomes signalled when its process ends.
    EXPECT_EQ(WaitForSingleObject(nipote, 20'000), WAIT_OBJECT_0) << "il nipote è ancora vivo";
    CloseHandle(nipote);
  }
}

TEST(ProcessiTest, TantaUscitaNonBlocca) {
  // This is 1,048,576 bytes, 16 times the 64 KiB asked for the pipe. A parent that read only after
  // the child's exit would leave the child blocked on a full pipe until the deadline.
  constexpr std::size_t n = 1 << 20;
  const EsitoComando esito =
      EseguiConScadenza(aiutante(L"prova_tanto"), {std::to_string(n)}, scadenzaLarga);
  EXPECT_FALSE(esito.scaduto);
  ASSERT_EQ(esito.uscita.size(), n);
  // The size check above keeps the index in range. The step of 4099 moves 17 letters along the
  // alphabet each time, so about 256 samples touch every letter. A lost block of 65536 bytes would
  // shift what follows by 16 letters and show up here.
  for (std::size_t i = 0; i < n; i += 4099) {
    ASSERT_EQ(esito.uscita[i], static_cast<char>('a' + i % 26)) << i;
  }
}

TEST(ProcessiTest, AvviaSenzaAspettareSopravviveAlGenitore) {
  prova::CartellaTemporanea cartella(L"ticchetto-avvia");
  const std::wstring file = cartella / L"argv.bin";
  const std::string programma = aiutante(L"prova_argv");
  // A line already quoted by hand, because AvviaSenzaAspettare passes it on without adding any
  // escaping.
  const std::string resto = "--su-file \"" + sistema::Utf8DaUtf16(file) + "\" \"a b\" c\\\"d \"\"";
  // The starter runs inside the job made by EseguiConScadenza. That job has no kill-on-close limit
  // and is terminated only when the child has not ended by itself, so a program left behind
  // survives the closing of the job handle.
  const EsitoComando esito =
      EseguiConScadenza(aiutante(L"prova_avvia"), {programma, resto}, scadenzaLarga);
  ASSERT_EQ(esito.uscita, "avviato");

  std::optional<std::string> scritto;
  // Nobody waits for the detached program, so the file is polled every 100 ms, for about 60
  // seconds at most.
  for (int i = 0; i < 600 && !(scritto = prova::LeggiFile(file)); ++i)
    Sleep(100);
  ASSERT_TRUE(scritto.has_value()) << "il figlio non ha scritto nulla";
  const std::size_t fine = scritto->find('\0');
  EXPECT_EQ(scritto->substr(0, fine), "genitore-finito");
  // After the first null the file has the same layout as the helper's normal output, so the same
  // reader serves.
  const ArgvLetto letto = leggiArgv(std::string_view(*scritto).substr(fine + 1));
  EXPECT_EQ(letto.riga, RigaDiComando(programma, {}) + " " + resto);
  // The reader removes the quoting: c\"d becomes c"d, and the empty pair of quotes remains as an
  // empty argument.
  EXPECT_EQ(letto.shell,
            (std::vector<std::string>{"--su-file", sistema::Utf8DaUtf16(file), "a b", "c\"d", ""}));
}

TEST(ProcessiTest, ConversioniUtf) {
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, and the last one needs a surrogate pair
  // in UTF-16.
  const std::string testo = "aè✓😀";
  EXPECT_EQ(Utf16DaUtf8(testo), L"a\u00e8\u2713\U0001F600");
  EXPECT_EQ(Utf8DaUtf16(Utf16DaUtf8(testo)), testo);
  // The byte FF never occurs in valid UTF-8 and becomes the replacement character U+FFFD. The
  // literal is split because b is a hexadecimal digit and would otherwise join the escape.
  EXPECT_EQ(Utf16DaUtf8("a\xff"
                        "b"),
            L"a\ufffdb");
  // A high surrogate with no partner has no UTF-8 form, so it becomes EF BF BD, the three bytes of
  // U+FFFD.
  EXPECT_EQ(Utf8DaUtf16(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(Utf16DaUtf8(""), L"");
  EXPECT_EQ(Utf8DaUtf16(L""), "");
}

}  // namespace
}  // namespace sistema
