#include "programma/avvio_automatico_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/windows/sostegno.h"
#include "sistema/processi_win.h"
#include "sistema/utf16.h"

namespace programma {

using sistema::Utf8DaUtf16;
namespace {

constexpr wchar_t chiaveRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Il testo di sistema come lo deve riportare l'errore: UTF-8, senza l'a capo finale.
std::string testoDiSistema(DWORD codice) {
  wchar_t testo[512] = {};
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders such as %1. On
  // failure n is 0 and the result is an empty string.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, codice, 0, testo, 512, nullptr);
  std::wstring w(testo, n);
  // System messages end in a line break, so a text like "X.\r\n" becomes "X.".
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' '))
    w.pop_back();
  return Utf8DaUtf16(w);
}

// HKEY_CURRENT_USER rimandato, per questo processo e per la durata della prova, a una chiave
// volatile tutta sua: il vero Run del prefisso Wine non si tocca mai (wineboot avvierebbe
// qualunque cosa ci finisca) e nulla resta se la prova cade.
class AvvioAutomatico : public ::testing::Test {
 protected:
  // The private key must be created while HKEY_CURRENT_USER still means the real one; only then is
  // it made the target of the redirection. If an assertion here fails, googletest skips the test
  // body but still calls TearDown, which therefore copes with a null radice_.
  void SetUp() override {
    // The process id keeps test processes running at the same time in separate keys.
    nome_ = L"Software\\TicchettoProve\\" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, nome_.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &radice_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, radice_), ERROR_SUCCESS);
  }

  void TearDown() override {
    // The redirection goes first: nome_ is relative to the real HKEY_CURRENT_USER, and the last
    // two deletions would otherwise look for it under the private root.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (radice_ == nullptr) return;
    // Run may still carry the denial set by negaScrittura, so full access is restored before the
    // tree is deleted. It is opened through radice_ because the redirection is already gone, and
    // with WRITE_DAC alone, a right that the denial leaves available.
    if (HKEY run; RegOpenKeyExW(radice_, chiaveRun, 0, WRITE_DAC, &run) == ERROR_SUCCESS) {
      permetti(run);
      RegCloseKey(run);
    }
    // With a null subkey this empties the key but leaves the key itself, which is why it is
    // deleted by name further down.
    RegDeleteTreeW(radice_, nullptr);
    RegCloseKey(radice_);
    RegDeleteKeyW(HKEY_CURRENT_USER, nome_.c_str());
    // RegDeleteKeyW refuses a key that has subkeys, so the shared parent stays while another
    // process still has its own key there.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TicchettoProve");  // se non è d'altri
  }

  // Crea la chiave Run (volatile, come la radice) sotto l'HKCU rimandato.
  void creaRun() {
    HKEY run = nullptr;
    // Missing parent keys are created along the way. The volatile option is required, since
    // Windows does not allow a stable key under a volatile one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, chiaveRun, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(run);
  }

  // Via tutto quel che c'è sotto la radice.
  void svuota() { RegDeleteTreeW(radice_, nullptr); }

  bool esisteRun() {
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, chiaveRun, 0, KEY_READ, &run) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(run);
    return true;
  }

  // Nessuna chiave è nata sotto la radice.
  bool radiceVuota() {
    // Both counters start at 1 so that a failed query, which leaves them untouched, is not
    // mistaken for an empty root.
    DWORD sottochiavi = 1, valori = 1;
    RegQueryInfoKeyW(radice_, nullptr, nullptr, nullptr, &sottochiavi, nullptr, nullptr, &valori,
                     nullptr, nullptr, nullptr, nullptr);
    return sottochiavi == 0 && valori == 0;
  }

  void scrivi(const std::wstring& valore) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, chiaveRun, L"Ticchetto", REG_SZ, valore.c_str(),
                              static_cast<DWORD>((valore.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  struct Valore {
    DWORD tipo = 0;
    DWORD byte = 0;
    std::wstring testo;
  };

  // Gives nullopt when the key or the value is missing, and also when the data does not fit in the
  // buffer of 1024 characters, terminator included.
  std::optional<Valore> leggi() {
    Valore v;
    wchar_t dati[1024] = {};
    // In and out: the buffer capacity in bytes on entry, the size of the data afterwards.
    v.byte = sizeof dati;
    // NOEXPAND with any type accepted returns the value as stored, so the tests can check the type
    // itself and not just the text.
    if (RegGetValueW(HKEY_CURRENT_USER, chiaveRun, L"Ticchetto", RRF_RT_ANY | RRF_NOEXPAND, &v.tipo,
                     dati, &v.byte) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    v.testo = dati;
    return v;
  }

  // Nessuno, nemmeno noi, può più scrivere valori nella chiave Run.
  void negaScrittura() {
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, chiaveRun, 0, WRITE_DAC, &run), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Entries are evaluated in order, so the denial has to precede the full access granted to the
    // same group. Reading stays possible, and leggi still works on the locked key.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(D;;0x2;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
    // EXPECT and not ASSERT: a fatal failure would return before the descriptor is freed and the
    // key closed.
    EXPECT_EQ(RegSetKeySecurity(run, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(run);
  }

  static void permetti(HKEY chiave) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1,
                                                             &sd, nullptr)) {
      RegSetKeySecurity(chiave, DACL_SECURITY_INFORMATION, sd);
      LocalFree(sd);
    }
  }

  // Un ambiente finto: il percorso dato, gli avvii annotati (riusciti o no) e la fine segnalata
  // invece di terminare il processo.
  struct Finto {
    std::wstring percorso = L"C:\\Programmi\\Ticchetto\\ticchetto.exe";
    std::wstring ping = L"C:\\windows\\system32\\PING.EXE";
    std::optional<std::string> erroreDelPercorso;
    bool avviaRiesce = true;
    // Left as the last error when the start fails. DisinstallaIn reads it right after Avvia; 0
    // selects its generic "cmd non è partito" message.
    DWORD erroreDiAvvio = 0;
    std::vector<std::pair<std::string, std::string>> avvii;
    // Condivisa col compito d'uscita, che può sopravvivere alla prova.
    std::shared_ptr<std::promise<std::thread::id>> fine =
        std::make_shared<std::promise<std::thread::id>>();

    // Eseguibile, Avvia and Ping hold a pointer to this Finto, which must outlive their calls.
    // Fine copies the shared promise instead, because it runs later on another thread.
    AmbienteAvvio Ambiente() {
      AmbienteAvvio a;
      a.Eseguibile = [this] {
        // Both returns name the type explicitly, since a lambda without a declared return type
        // needs them to agree.
        if (erroreDelPercorso) return PercorsoEseguibile{nucleo::Errore(*erroreDelPercorso)};
        return PercorsoEseguibile{percorso};
      };
      a.Avvia = [this](std::string_view programma, std::string_view riga) {
        avvii.emplace_back(programma, riga);
        if (!avviaRiesce) SetLastError(erroreDiAvvio);
        return avviaRiesce;
      };
      a.Ping = [this] { return ping; };
      // A promise can be fulfilled once, so each Finto serves a single successful uninstall.
      a.Fine = [fine = fine] { fine->set_value(std::this_thread::get_id()); };
      // Replaces the two-second default, so the exit task has no delay to wait out.
      a.Ritardo = std::chrono::milliseconds(0);
      return a;
    }
  };

 private:
  std::wstring nome_;
  HKEY radice_ = nullptr;
};

TEST(RigaCancellazione, TestoEsattoConLeVirgoletteAttornoAlPercorso) {
  EXPECT_EQ(RigaCancellazione("C:\\windows\\system32\\PING.EXE",
                              "C:\\Program Files\\Tic chetto\\ticchetto.exe"),
            "/c C:\\windows\\system32\\PING.EXE 127.0.0.1 -n 5 >nul & del /f /q \"C:\\Program "
            "Files\\Tic chetto\\ticchetto.exe\"");
}

// Il ping per percorso completo, e quel percorso esiste davvero: un nome nudo cmd lo
// cercherebbe prima nella sua cartella corrente.
TEST(RigaCancellazione, IlPingDellaCartellaDiSistema) {
  const std::wstring ping = PingDiSistemaDelProcesso();
  ASSERT_FALSE(ping.empty());
  EXPECT_EQ(ping, sistema::CartellaDiSistemaDelProcesso() + L"\\PING.EXE");
  EXPECT_NE(GetFileAttributesW(ping.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(TrovaEseguibile, IlPercorsoDelModuloDelProcesso) {
  wchar_t atteso[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, atteso, MAX_PATH * 4);
  const PercorsoEseguibile trovato = TrovaEseguibileDelProcesso();
  ASSERT_FALSE(nucleo::ErroreDi(trovato));
  EXPECT_EQ(std::get<std::wstring>(trovato), atteso);
  EXPECT_NE(std::get<std::wstring>(trovato).find(L"programma_test"), std::wstring::npos);
}

TEST_F(AvvioAutomatico, RegistraIlPercorsoFraVirgoletteComeREG_SZ) {
  struct Caso {
    std::wstring prima;  // vuoto: nessun valore
    std::wstring percorso;
  };
  const std::vector<Caso> casi = {
      {L"", L"C:\\Ticchetto\\ticchetto.exe"},
      {L"", L"C:\\Users\\Anna Maria\\Scaricati\\ticchetto (1).exe"},
      {L"\"C:\\vecchio posto\\ticchetto.exe\"", L"D:\\nuovo\\ticchetto.exe"},
      {L"", L"C:\\Utenti\\J\u00f6rg\\\u30c6\\ticchetto.exe"},
  };
  creaRun();
  for (const Caso& c : casi) {
    SCOPED_TRACE(Utf8DaUtf16(c.percorso));
    if (!c.prima.empty()) scrivi(c.prima);
    Finto finto;
    finto.percorso = c.percorso;
    RegistraAvvioIn(finto.Ambiente());
    const std::optional<Valore> v = leggi();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->tipo, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v->testo, L"\"" + c.percorso + L"\"");
    // The 3 stands for two quotes and the terminator: C:\Ticchetto\ticchetto.exe has 26
    // characters, so 29 are stored, or 58 bytes.
    EXPECT_EQ(v->byte, (c.percorso.size() + 3) * sizeof(wchar_t));  // terminatore contato
  }
}

TEST_F(AvvioAutomatico, LaRegistrazioneVeraScriveQuestoEseguibile) {
  creaRun();
  RegistraAvvioAutomaticoDelProcesso();
  const std::optional<Valore> v = leggi();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->testo, L"\"" + std::get<std::wstring>(TrovaEseguibileDelProcesso()) + L"\"");
}

TEST_F(AvvioAutomatico, SenzaChiaveRunLaRegistrazioneNonCreaNulla) {
  RegistraAvvioAutomaticoDelProcesso();
  EXPECT_FALSE(esisteRun());
  EXPECT_TRUE(radiceVuota());
}

TEST_F(AvvioAutomatico, SenzaPercorsoLaRegistrazioneNonScriveNulla) {
  creaRun();
  Finto finto;
  finto.erroreDelPercorso = "sparito";
  RegistraAvvioIn(finto.Ambiente());
  EXPECT_FALSE(leggi());
}

TEST_F(AvvioAutomatico, DisinstallaTogliValoreAvviaCancellazioneEPoiEsce) {
  struct Caso {
    const char* nome;
    bool run;
    bool valore;
  };
  const std::vector<Caso> casi = {
      {"valore presente", true, true},
      {"valore già tolto a mano", true, false},
      {"chiave Run assente", false, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Each case starts from an empty root, otherwise the Run key of the previous one would spoil
    // "chiave Run assente".
    svuota();
    if (c.run) creaRun();
    if (c.valore) scrivi(L"\"C:\\x.exe\"");
    Finto finto;
    finto.percorso = L"C:\\Program Files\\Tic chetto\\ticchetto.exe";
    std::future<std::thread::id> fine = finto.fine->get_future();
    // La cartella di stato con lo storico e un file in sola lettura; accanto, una d'altri.
    const prova::CartellaTemporanea locale;
    const std::wstring stato = locale / L"Ticchetto";
    CreateDirectoryW(stato.c_str(), nullptr);
    prova::ScriviFile(stato + L"\\storico.jsonl", "{}\n");
    prova::ScriviFile(stato + L"\\storico.jsonl.guasto", "x");
    // DeleteFileW refuses read-only files, so the folder can only disappear if the removal deals
    // with the attribute.
    SetFileAttributesW((stato + L"\\storico.jsonl.guasto").c_str(), FILE_ATTRIBUTE_READONLY);
    CreateDirectoryW((locale / L"Altro").c_str(), nullptr);

    AmbienteAvvio ambiente = finto.Ambiente();
    // Finto leaves this field empty, meaning no state folder; only this test exercises the removal
    // of the history.
    ambiente.CartellaStato = Utf8DaUtf16(stato);
    EXPECT_EQ(DisinstallaIn(ambiente), std::nullopt);

    EXPECT_EQ(GetFileAttributesW(stato.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((locale / L"Altro").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(leggi());
    EXPECT_EQ(esisteRun(), c.run);  // nessuna chiave creata
    ASSERT_EQ(finto.avvii.size(), 1u);
    EXPECT_EQ(finto.avvii[0].first, "cmd");
    EXPECT_EQ(finto.avvii[0].second,
              "/c C:\\windows\\system32\\PING.EXE 127.0.0.1 -n 5 >nul & del /f /q "
              "\"C:\\Program Files\\Tic chetto\\ticchetto.exe\"");
    // Il compito d'uscita gira per conto suo, non sul thread che ha chiamato.
    ASSERT_EQ(fine.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(fine.get(), std::this_thread::get_id());
  }
}

TEST_F(AvvioAutomatico, ChiaveNonApribileNonCambiaNulla) {
  creaRun();
  scrivi(L"\"C:\\x.exe\"");
  negaScrittura();
  Finto finto;

  // Access denied is not the same as a missing key, so the uninstall stops at its first step,
  // before the history and the deletion command.
  const nucleo::ForseErrore errore = DisinstallaIn(finto.Ambiente());

  ASSERT_TRUE(errore);
  EXPECT_EQ(errore->Testo(), "non riesco ad aprire le impostazioni di avvio: " +
                                 testoDiSistema(ERROR_ACCESS_DENIED));
  // If the system gave no text, the comparison above would no longer prove that the Windows cause
  // is reported.
  EXPECT_NE(testoDiSistema(ERROR_ACCESS_DENIED), "");
  ASSERT_TRUE(leggi());
  EXPECT_EQ(leggi()->testo, L"\"C:\\x.exe\"");
  EXPECT_TRUE(finto.avvii.empty());

  // E la registrazione, che non può scrivere, tace.
  RegistraAvvioIn(finto.Ambiente());
  EXPECT_EQ(leggi()->testo, L"\"C:\\x.exe\"");
}

TEST_F(AvvioAutomatico, ErroriDopoLaRimozioneDelValore) {
  struct Caso {
    const char* nome;
    std::wstring percorso;
    std::optional<std::string> erroreDelPercorso;
    bool avviaRiesce;
    DWORD erroreDiAvvio;
    std::string atteso;
    std::wstring ping = L"C:\\windows\\system32\\PING.EXE";
  };
  // The cases stop at different points after the value is removed. avviaRiesce stays true where
  // Avvia is not reached, and ping comes last with a default so that only the first case has to
  // override it.
  const std::vector<Caso> casi = {
      {"nessun ping di sistema", L"C:\\t.exe", std::nullopt, true, 0,
       "non riesco a programmare la cancellazione: non trovo il ping della cartella di sistema",
       L""},
      {"percorso introvabile", L"", "il modulo non risponde", true, 0,
       "non trovo il file del programma da cancellare: il modulo non risponde"},
      {"cmd non parte", L"C:\\t.exe", std::nullopt, false, ERROR_FILE_NOT_FOUND,
       "non riesco a programmare la cancellazione: " + testoDiSistema(ERROR_FILE_NOT_FOUND)},
      {"cmd non parte senza codice", L"C:\\t.exe", std::nullopt, false, 0,
       "non riesco a programmare la cancellazione: cmd non è partito"},
      // cmd cambierebbe %TEMP% nella cartella temporanea e cancellerebbe un altro file.
      {"percorso con %", L"C:\\%TEMP%\\t.exe", std::nullopt, true, 0,
       "non riesco a programmare la cancellazione: nel percorso c'è un %, che cmd leggerebbe "
       "come variabile"},
  };
  creaRun();
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Written again each time, because the previous case has already removed it.
    scrivi(L"\"C:\\x.exe\"");
    Finto finto;
    finto.percorso = c.percorso;
    finto.erroreDelPercorso = c.erroreDelPercorso;
    finto.avviaRiesce = c.avviaRiesce;
    finto.erroreDiAvvio = c.erroreDiAvvio;
    finto.ping = c.ping;

    const nucleo::ForseErrore errore = DisinstallaIn(finto.Ambiente());

    ASSERT_TRUE(errore);
    EXPECT_EQ(errore->Testo(), c.atteso);
    EXPECT_FALSE(leggi());  // il valore è già andato, e non torna
    // Here true means that the uninstall stopped before trying cmd, hence 0 starts; false means
    // one attempt that failed.
    EXPECT_EQ(finto.avvii.size(), c.avviaRiesce ? 0u : 1u);  // tentato solo dove cmd non parte
  }
}

// Il comando vero, sotto il cmd vero: il file (con uno spazio nel percorso e in sola lettura)
// sparisce qualche secondo dopo, senza che nessuno aspetti il comando.
TEST(ComandoDiCancellazione, CancellaIlFileDopoLAttesa) {
  wchar_t temporanea[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temporanea), 0u);
  const std::wstring cartella =
      std::wstring(temporanea) + L"ticchetto prova " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(cartella.c_str(), nullptr);
  const std::wstring file = cartella + L"\\tic chetto.exe";
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // Un ping.bat lasciato nella cartella da cui il programma è partito non deve girare.
  const std::wstring segno = cartella + L"\\ping-eseguito.txt";
  ASSERT_TRUE(
      prova::ScriviFile(cartella + L"\\ping.bat", "@echo si> \"" + Utf8DaUtf16(segno) + "\"\r\n"));
  {
    const prova::CartellaCorrenteTemporanea corrente(cartella);
    ASSERT_TRUE(sistema::AvviaSenzaAspettare(
        "cmd", RigaCancellazione(Utf8DaUtf16(PingDiSistemaDelProcesso()), Utf8DaUtf16(file))));
  }

  bool sparito = false;
  for (int i = 0; i < 600 && !sparito; ++i) {
    sparito = GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!sparito) Sleep(100);
  }
  EXPECT_TRUE(sparito);
  EXPECT_EQ(GetFileAttributesW(segno.c_str()), INVALID_FILE_ATTRIBUTES)
      << "è partito il ping.bat della cartella corrente";
  DeleteFileW(segno.c_str());
  DeleteFileW((cartella + L"\\ping.bat").c_str());
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(cartella.c_str());
}

}  // namespace
}  // namespace programma
