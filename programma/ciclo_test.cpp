#include "programma/ciclo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aiutanti/veglia_prova.h"
#include "nucleo/client_http.h"
#include "nucleo/documenti.h"
#include "nucleo/json_lettore.h"
#include "nucleo/motore.h"
#include "nucleo/ora.h"
#include "programma/sonde.h"

namespace programma {

namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using Istante = std::chrono::system_clock::time_point;

// Un istante UTC esatto al secondo.
Istante utc(std::chrono::year_month_day data, seconds dopoMezzanotte) {
  return std::chrono::sys_days(data) + dopoMezzanotte;
}

// I record che la fotografia ha pubblicato, riletti dai suoi documenti.
nucleo::Uso usoPubblicato(const Fotografia& foto) {
  nucleo::Esito<nucleo::Uso> uso = nucleo::DecodificaDocumentoUso(*foto.LeggiDocumentoUso());
  if (const nucleo::Errore* e = nucleo::ErroreDi(uso)) {
    ADD_FAILURE() << "documento d'uso illeggibile: " << e->Testo();
    return {};
  }
  return std::get<nucleo::Uso>(std::move(uso));
}

nucleo::Diagnostica diagnosticaPubblicata(const Fotografia& foto) {
  nucleo::Esito<nucleo::Diagnostica> diagnostica =
      nucleo::DecodificaDocumentoDiagnostica(*foto.LeggiDocumentoDiagnostica());
  if (const nucleo::Errore* e = nucleo::ErroreDi(diagnostica)) {
    ADD_FAILURE() << "documento di diagnostica illeggibile: " << e->Testo();
    return {};
  }
  return std::get<nucleo::Diagnostica>(std::move(diagnostica));
}

// --- Il giro, con client HTTP, file credenziali e orologio finti ---

class RispostaFinta : public nucleo::RispostaHTTP {
 public:
  RispostaFinta(int stato, std::optional<std::string> riprova, std::string corpo)
      : stato_(stato), riprova_(std::move(riprova)), corpo_(std::move(corpo)) {}
  int Codice() const override { return stato_; }
  std::optional<std::string> Intestazione(std::string_view nome) const override {
    if (nome == "Retry-After") return riprova_;
    return std::nullopt;
  }
  nucleo::Esito<std::string> LeggiCorpo() override { return corpo_; }

 private:
  int stato_;
  std::optional<std::string> riprova_;
  std::string corpo_;
};

// Usato solo dal task del ciclo; `primaDiRispondere` può tenerlo fermo.
class ClientFinto : public nucleo::ClientHTTP {
 public:
  int stato = 200;
  std::optional<std::string> riprova;
  std::string corpo;
  std::function<void()> primaDiRispondere;
  std::vector<nucleo::RichiestaHTTP> ricevute;

  nucleo::EsitoHTTP Invia(const nucleo::RichiestaHTTP& r) override {
    ricevute.push_back(r);
    if (primaDiRispondere) primaDiRispondere();
    return std::make_unique<RispostaFinta>(stato, riprova, corpo);
  }
};

std::string corpoUso(const std::string& percento, const std::string& azzera) {
  return R"({"five_hour":{"utilization":)" + percento + R"(,"resets_at":"5h-)" + azzera +
         R"("},"seven_day":{"utilization":)" + percento + R"(,"resets_at":"7d-)" + azzera +
         R"("}})";
}

std::string intestazione(const nucleo::RichiestaHTTP& r, const std::string& nome) {
  for (const nucleo::IntestazioneHTTP& i : r.intestazioni) {
    if (i.nome == nome) return i.valore;
  }
  return "(assente)";
}

const std::string versioneProva = "2.1.14";
const std::string urlProva = "http://127.0.0.1:9/api/oauth/usage";

// Un ciclo completo tranne il sonno: file credenziali vero in una cartella temporanea, client
// finto, orologio che avanza solo quando la prova lo sposta, in un fuso a scarto fisso che può
// passare all'ora legale in un istante dato. Il ciclo nasce al primo uso, col motore, i limiti
// e la sonda che la prova ha lasciato.
class CicloGiro : public ::testing::Test {
 protected:
  CicloGiro() {
    std::random_device caso;
    cartella = std::filesystem::temp_directory_path() /
               ("ticchetto-ciclo-" + std::to_string(caso()) + std::to_string(caso()));
    std::filesystem::create_directories(cartella);
    const std::u8string u8 = (cartella / ".credentials.json").u8string();
    percorso.assign(u8.begin(), u8.end());
    motore = MotoreDelCiclo(
        percorso, client, urlProva, versioneProva, [this] { return lavorando; }, orologio);
  }
  ~CicloGiro() override {
    std::error_code ignora;
    std::filesystem::remove_all(cartella, ignora);
  }

  void scriviCredenziali(const std::string& token) {
    std::ofstream(std::filesystem::path(cartella / ".credentials.json"), std::ios::binary)
        << R"({"claudeAiOauth":{"accessToken":")" << token << R"("}})";
  }

  Ciclo& ciclo() {
    if (!ciclo_) {
      ciclo_.emplace(
          std::move(motore), std::move(limiti), versioneProva, orologio, [this] { return sonda(); },
          foto, annunci);
    }
    return *ciclo_;
  }

  std::chrono::nanoseconds giro() { return ciclo().Giro().attesa; }

  nucleo::OraScomposta oraLocale(Istante t) const {
    return nucleo::ScomponiConScarto(t, t >= cambioOra ? scarto + 60 : scarto);
  }

  std::filesystem::path cartella;
  std::string percorso;
  ClientFinto client;
  bool lavorando = true;
  StatoIstantaneo stato{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json"};
  Istante adesso = utc(std::chrono::year_month_day{std::chrono::year(2025) / 3 / 30}, 0s);
  int scarto = 60;
  Istante cambioOra = Istante::max();
  Orologio orologio{[this] { return adesso; }, [this](Istante t) { return oraLocale(t); }};
  std::function<StatoIstantaneo()> sonda = [this] { return stato; };
  Fotografia foto;
  nucleo::Motore motore;
  LimitiDelCiclo limiti;
  Annunci annunci;

 private:
  std::optional<Ciclo> ciclo_;
};

// I collaboratori legati dal ciclo: token dal file, URL, versione nello User-Agent, ora locale
// in `Aggiornato`; il giro dopo riparte dal record pubblicato e ne tiene i numeri.
TEST_F(CicloGiro, LegaIlMotoreERiparteDalRecordPubblicato) {
  scriviCredenziali("tok-123");
  client.corpo = corpoUso("41.5", "a");
  adesso = utc(std::chrono::year(2025) / 3 / 30, 12h + 5min + 9s);

  EXPECT_EQ(giro(), 60s);
  ASSERT_EQ(client.ricevute.size(), 1u);
  EXPECT_EQ(client.ricevute[0].url, urlProva);
  EXPECT_EQ(intestazione(client.ricevute[0], "Authorization"), "Bearer tok-123");
  EXPECT_EQ(intestazione(client.ricevute[0], "User-Agent"), "claude-code/" + versioneProva);

  nucleo::Uso atteso;
  atteso.Sessione5h = {42, "5h-a"};
  atteso.Settimana = {42, "7d-a"};
  atteso.Lavorando = true;
  atteso.Aggiornato = "2025-03-30T13:05:09+01:00";
  atteso.Stato = "ok";
  EXPECT_EQ(usoPubblicato(foto), atteso);
  const nucleo::Diagnostica diagnostica{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json",
                                        versioneProva, "13:06"};
  EXPECT_EQ(diagnosticaPubblicata(foto), diagnostica);
  // I documenti pubblicati sono quelli dei record, già scritti dal giro.
  EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(atteso));
  EXPECT_EQ(*foto.LeggiDocumentoDiagnostica(), nucleo::DocumentoDiagnostica(diagnostica));

  // Un fallimento dopo: numeri, azzeramenti e `Aggiornato` del giro riuscito restano.
  client.stato = 503;
  lavorando = false;
  stato = StatoIstantaneo{false, "", ""};
  adesso += 60s;
  EXPECT_EQ(giro(), 60s);
  atteso.Lavorando = false;
  atteso.Stato = "errore";
  EXPECT_EQ(usoPubblicato(foto), atteso);
  EXPECT_EQ(diagnosticaPubblicata(foto),
            (nucleo::Diagnostica{false, "", "", versioneProva, "13:07"}));
  EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(atteso));
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 1);
}

// La sessione che si azzera alle 15:00 del fuso delle prove, col percento dato.
std::string corpoSessione(int percento) {
  return R"({"five_hour":{"utilization":)" + std::to_string(percento) +
         R"(,"resets_at":"2025-03-30T14:00:00Z"},)"
         R"("seven_day":{"utilization":5,"resets_at":"2025-04-02T00:00:00+02:00"}})";
}

// Gli avvisi di ogni giro: le soglie contro la storia data al ciclo (un riavvio la rilegge dal
// file), la chiave scaduta una volta fino al giro riuscito, niente per un 429. Un ciclo nuovo
// sulla stessa storia non ripete quel che il primo ha detto.
TEST_F(CicloGiro, AvvisiDalGiroEDallaStoria) {
  scriviCredenziali("tok-segreto");
  adesso = utc(std::chrono::year(2025) / 3 / 30, 12h);
  const std::int64_t t = std::chrono::duration_cast<seconds>(adesso.time_since_epoch()).count();
  limiti.storia = {nucleo::Punto{t - 3600, {{"five_hour", 79}, {"seven_day", 5}}}};
  std::vector<nucleo::Avviso> avvisi;
  annunci.Avvisa = [&](const nucleo::Avviso& a) { avvisi.push_back(a); };
  const nucleo::Avviso ottanta{"Sessione (5 ore): all'80%", "Si azzera oggi alle 15:00.", false};
  const nucleo::Avviso chiave{
      "Chiave di Claude scaduta",
      "Apri Claude Code e fagli una domanda qualsiasi: la chiave si rinnova da sola.", true};

  struct Passo {
    int stato;
    int percento;
    std::vector<nucleo::Avviso> attesi;
  };
  const std::vector<Passo> passi = {
      {200, 81, {ottanta}}, {200, 83, {}}, {401, 0, {chiave}}, {429, 0, {}},
      {401, 0, {}},         {200, 84, {}}, {401, 0, {chiave}},
  };
  for (std::size_t i = 0; i < passi.size(); ++i) {
    client.stato = passi[i].stato;
    client.corpo = corpoSessione(passi[i].percento);
    avvisi.clear();
    giro();
    EXPECT_EQ(avvisi, passi[i].attesi) << "passo " << i;
    adesso += 60s;
  }

  // Il riavvio: un ciclo nuovo con la storia del primo, e la soglia già passata resta detta.
  Fotografia altra;
  Ciclo dopo(MotoreDelCiclo(
                 percorso, client, urlProva, versioneProva, [] { return false; }, orologio),
             LimitiDelCiclo{{}, ciclo().LimitiPerProve().storia, {}}, versioneProva, orologio,
             sonda, altra, annunci);
  client.stato = 200;
  client.corpo = corpoSessione(90);
  avvisi.clear();
  dopo.Giro();
  EXPECT_EQ(avvisi, std::vector<nucleo::Avviso>{});
  client.corpo = corpoSessione(95);
  dopo.Giro();
  ASSERT_EQ(avvisi.size(), 1u);
  EXPECT_EQ(avvisi[0].titolo, "Sessione (5 ore): al 95%");
  for (const nucleo::Avviso& a : avvisi)
    EXPECT_EQ((a.titolo + a.corpo).find("tok-segreto"), std::string::npos);
}

// Chi consegna gli avvisi può guastarsi: il giro resta riuscito, e l'avviso dopo arriva.
TEST_F(CicloGiro, UnGuastoDegliAvvisiNonFallisceIlGiro) {
  scriviCredenziali("tok");
  adesso = utc(std::chrono::year(2025) / 3 / 30, 12h);
  const std::int64_t t = std::chrono::duration_cast<seconds>(adesso.time_since_epoch()).count();
  limiti.storia = {nucleo::Punto{t - 60, {{"five_hour", 10}}}};
  int chiamate = 0;
  annunci.Avvisa = [&](const nucleo::Avviso&) {
    ++chiamate;
    throw std::runtime_error("nessun bus");
  };
  client.corpo = corpoSessione(85);
  EXPECT_EQ(giro(), 60s);
  EXPECT_EQ(usoPubblicato(foto).Stato, "ok");
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 0);
  EXPECT_EQ(ciclo().LimitiPerProve().storia.size(), 2u);
  client.corpo = corpoSessione(96);
  adesso += 60s;
  EXPECT_EQ(giro(), 60s);
  EXPECT_EQ(chiamate, 2);
}

// Un giro riuscito mette il suo punto nella storia (che perde quel che ha più di otto giorni),
// lo passa a chi lo conserva e pubblica i limiti col ritmo; uno fallito ripubblica gli ultimi
// limiti con la sua parola di stato, senza toccare la storia.
TEST_F(CicloGiro, LimitiStoriaERitmo) {
  scriviCredenziali("tok");
  adesso = utc(std::chrono::year(2025) / 3 / 30, 12h);
  const std::int64_t t = std::chrono::duration_cast<seconds>(adesso.time_since_epoch()).count();
  const nucleo::Punto vecchio{t - 9 * 86400, {{"five_hour", 1}}};
  const nucleo::Punto unOraFa{t - 3600, {{"five_hour", 10}, {"seven_day", 5}}};
  limiti.storia = {vecchio, unOraFa};
  std::vector<nucleo::Punto> conservati;
  limiti.Conserva = [&](const nucleo::Punto& p) { conservati.push_back(p); };
  client.corpo = R"({"five_hour":{"utilization":60,"resets_at":"2025-03-30T14:00:00Z"},)"
                 R"("seven_day":{"utilization":5,"resets_at":"2025-04-02T00:00:00+02:00"},)"
                 R"("seven_day_sonnet":{"utilization":2.4,"resets_at":null}})";

  EXPECT_EQ(giro(), 60s);
  const nucleo::Punto nuovo{t, {{"five_hour", 60}, {"seven_day", 5}, {"seven_day_sonnet", 2}}};
  EXPECT_EQ(ciclo().LimitiPerProve().storia, (nucleo::Storia{unOraFa, nuovo}));
  EXPECT_EQ(conservati, std::vector<nucleo::Punto>{nuovo});
  // I limiti che il ciclo ricorda sono quelli del documento pubblicato (qui sotto).
  const nucleo::Limiti pubblicati = ciclo().LimitiPerProve().ultimi;
  EXPECT_EQ(pubblicati.Ora, t);
  ASSERT_EQ(pubblicati.Elenco.size(), 3u);
  // 50 punti in un'ora, dal 60 %: il 100 % 48 minuti dopo, prima dell'azzeramento delle 14.
  EXPECT_EQ(pubblicati.Elenco[0].AlLimite, "2025-03-30T13:48:00+01:00");
  EXPECT_EQ(pubblicati.Elenco[1].AlLimite, std::nullopt);  // fermo al 5 %
  EXPECT_EQ(pubblicati.Elenco[2].AlLimite, std::nullopt);  // senza azzeramento
  const nucleo::Uso usoRiuscito = usoPubblicato(foto);
  EXPECT_EQ(*foto.LeggiDocumentoLimiti(), nucleo::DocumentoLimiti(pubblicati, usoRiuscito));
  EXPECT_NE(foto.LeggiDocumentoMetriche()->find("ticchetto_ultimo_giro_riuscito_secondi " +
                                                std::to_string(t) + "\n"),
            std::string::npos);

  client.stato = 429;
  adesso += 60s;
  giro();
  EXPECT_EQ(ciclo().LimitiPerProve().storia, (nucleo::Storia{unOraFa, nuovo}));
  EXPECT_EQ(conservati.size(), 1u);
  EXPECT_EQ(ciclo().LimitiPerProve().ultimi, pubblicati);
  nucleo::Uso fallito = usoRiuscito;
  fallito.Stato = "troppe_richieste";
  EXPECT_EQ(usoPubblicato(foto), fallito);
  EXPECT_EQ(*foto.LeggiDocumentoLimiti(), nucleo::DocumentoLimiti(pubblicati, fallito));
  EXPECT_NE(foto.LeggiDocumentoMetriche()->find("ticchetto_stato{stato=\"troppe_richieste\"} 1"),
            std::string::npos);
}

// Chi conserva i punti può guastarsi: il giro resta riuscito e pubblicato.
TEST_F(CicloGiro, UnGuastoDiChiConservaNonFallisceIlGiro) {
  scriviCredenziali("tok");
  client.corpo = corpoUso("3", "x");
  limiti.Conserva = [](const nucleo::Punto&) { throw std::runtime_error("disco pieno"); };
  EXPECT_EQ(giro(), 60s);
  EXPECT_EQ(usoPubblicato(foto).Stato, "ok");
  EXPECT_EQ(ciclo().LimitiPerProve().storia.size(), 1u);
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 0);
}

TEST_F(CicloGiro, ProssimoTentativoOraLocaleDopoAttesa) {
  struct Caso {
    const char* nome;
    seconds oraLocale;  // da mezzanotte locale
    int statoHTTP;
    std::optional<std::string> riprova;
    bool cambioOraDopoUnMinuto;
    seconds attesa;
    std::string prossimo;
  };
  const std::vector<Caso> casi = {
      {"oltre mezzanotte", 23h + 58min, 429, std::nullopt, false, 300s, "00:03"},
      {"secondi scartati", 9h + 4min + 59s, 200, std::nullopt, false, 60s, "09:05"},
      {"un'ora dopo troppe richieste", 14h + 20min + 30s, 429, "5000", false, 3600s, "15:20"},
      {"passaggio all'ora legale", 1h + 58min, 429, std::nullopt, true, 300s, "03:03"},
  };
  scriviCredenziali("tok");
  client.corpo = corpoUso("1", "x");
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    client.stato = c.statoHTTP;
    client.riprova = c.riprova;
    // Mezzanotte locale del 30 marzo, a scarto +01:00.
    adesso = utc(std::chrono::year(2025) / 3 / 30, c.oraLocale) - 1h;
    cambioOra = c.cambioOraDopoUnMinuto ? adesso + 60s : Istante::max();
    EXPECT_EQ(giro(), c.attesa);
    EXPECT_EQ(diagnosticaPubblicata(foto).ProssimoTentativo, c.prossimo);
    EXPECT_EQ(diagnosticaPubblicata(foto).Versione, versioneProva);
  }
}

// Senza file credenziali ogni giro fallisce; il motore è uno solo per tutto il ciclo, quindi il
// contatore cresce e le attese con lui, e ogni giro pubblica lo stato e il prossimo tentativo.
TEST_F(CicloGiro, CinqueFallimentiDiFila) {
  adesso = utc(std::chrono::year(2025) / 3 / 30, 9h);  // 10:00 locali
  const std::vector<seconds> attese = {60s, 120s, 240s, 480s, 900s};
  const std::vector<std::string> prossimi = {"10:01", "10:03", "10:07", "10:15", "10:30"};
  for (std::size_t i = 0; i < attese.size(); ++i) {
    SCOPED_TRACE(i + 1);
    lavorando = i % 2 == 0;
    const std::chrono::nanoseconds attesa = giro();
    EXPECT_EQ(attesa, attese[i]);
    adesso += std::chrono::duration_cast<Istante::duration>(attesa);  // il sonno del ciclo

    nucleo::Uso atteso;
    atteso.Lavorando = lavorando;
    atteso.Stato = "errore";
    EXPECT_EQ(usoPubblicato(foto), atteso);
    EXPECT_EQ(diagnosticaPubblicata(foto),
              (nucleo::Diagnostica{true, "192.168.1.20", "http://192.168.1.20:8787/uso.json",
                                   versioneProva, prossimi[i]}));
  }
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 5);
  EXPECT_TRUE(client.ricevute.empty());
}

// Un'eccezione in un collaboratore non esce dal giro: la memoria finita durante la lettura della
// chiave, o un errore qualsiasi nella sonda, fanno un giro fallito pubblicato come gli altri
// (numeri del giro buono, parola "errore", attesa che raddoppia), e il giro dopo va.
TEST_F(CicloGiro, UnEccezioneFaUnGiroFallitoEIlProssimoVa) {
  const auto leggiChiave = motore.Chiave;
  int lanci = 0;
  motore.Chiave = [&]() -> nucleo::Esito<std::string> {
    if (lanci-- > 0) throw std::bad_alloc();
    return leggiChiave();
  };
  bool sondaRotta = false;
  sonda = [&] {
    if (sondaRotta) {
      sondaRotta = false;
      throw std::runtime_error("sonda rotta");
    }
    return stato;
  };

  scriviCredenziali("tok");
  client.corpo = corpoUso("10", "a");
  adesso = utc(std::chrono::year(2025) / 3 / 30, 9h);  // 10:00 locali
  ASSERT_EQ(giro(), 60s);
  const nucleo::Uso buono = usoPubblicato(foto);
  ASSERT_EQ(buono.Stato, "ok");
  struct Caso {
    const char* nome;
    int lanci;
    bool sondaRotta;
    std::string riga;
  };
  const std::vector<Caso> casi = {
      // La richiesta è andata, ma il giro non si è pubblicato: conta come fallito.
      {"un'eccezione qualsiasi nella sonda", 0, true,
       "errore, prossimo giro fra 60 s: errore imprevisto durante il giro"},
      {"memoria finita nella chiave: l'attesa raddoppia", 1, false,
       "errore, prossimo giro fra 120 s: memoria esaurita durante il giro"},
      {"di nuovo", 1, false, "errore, prossimo giro fra 240 s: memoria esaurita durante il giro"},
  };
  lavorando = false;  // l'attività non si rilegge in un giro interrotto
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    lanci = c.lanci;
    sondaRotta = c.sondaRotta;
    adesso += 60s;
    const nucleo::EsitoGiro esito = ciclo().Giro();
    EXPECT_EQ(RigaDelGiro(esito), c.riga);
    nucleo::Uso atteso = buono;
    atteso.Stato = "errore";
    EXPECT_EQ(usoPubblicato(foto), atteso);
    EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(atteso));
    EXPECT_EQ(diagnosticaPubblicata(foto).ProssimoTentativo,
              nucleo::TestoOraMinuti(oraLocale(adesso + esito.attesa)));
  }
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 3);
  EXPECT_EQ(client.ricevute.size(), 2u)
      << "dopo quella buona, solo quella del giro con la sonda rotta";

  // Il giro dopo, senza guasti, torna ai numeri.
  client.corpo = corpoUso("20", "b");
  adesso += 60s;
  EXPECT_EQ(giro(), 60s);
  EXPECT_EQ(usoPubblicato(foto).Stato, "ok");
  EXPECT_EQ(usoPubblicato(foto).Sessione5h.Percento, 20);
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 0);
}

// La riga di registro di ogni esito, da giri veri: la parola di stato, l'attesa, il perché di un
// giro fallito; il token non c'è mai, neppure quando l'endpoint lo rifiuta.
TEST_F(CicloGiro, RigaDelGiroPerOgniEsito) {
  const std::string token = "sk-ant-oat01-segretissimo";
  EXPECT_EQ(RigaDelGiro(ciclo().Giro()),
            "errore, prossimo giro fra 60 s: file credenziali di Claude Code non trovato");
  scriviCredenziali(token);
  struct Caso {
    int codice;
    std::optional<std::string> riprova;
    std::string corpo;
    std::string riga;
  };
  const std::vector<Caso> casi = {
      {401, std::nullopt, "{}", "chiave_scaduta, prossimo giro fra 120 s: HTTP 401 dall'endpoint"},
      {429, "90", "{}", "troppe_richieste, prossimo giro fra 120 s: HTTP 429 dall'endpoint"},
      {200, std::nullopt, "{\"altro\":1}",
       "errore, prossimo giro fra 480 s: risposta dell'endpoint senza i campi attesi (schema "
       "cambiato?)"},
      {200, std::nullopt, corpoUso("41.5", "a"), "ok, prossimo giro fra 60 s"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.riga);
    client.stato = c.codice;
    client.riprova = c.riprova;
    client.corpo = c.corpo;
    const std::string riga = RigaDelGiro(ciclo().Giro());
    EXPECT_EQ(riga, c.riga);
    EXPECT_EQ(riga.find(token), std::string::npos);
  }
}

// Il piano di un giro sceglie l'attesa che si pubblica e che si restituisce, guardando l'esito
// del motore; la diagnostica ripubblicata fra due giri risonda la macchina e lascia l'uso com'è.
TEST_F(CicloGiro, PianoEDiagnosticaRipubblicata) {
  adesso = utc(std::chrono::year(2025) / 3 / 30, 9h);  // 10:00 locali
  std::chrono::nanoseconds vistaDalPiano{0};
  const nucleo::EsitoGiro esito = ciclo().Giro([&](const nucleo::EsitoGiro& e) {
    vistaDalPiano = e.attesa;
    return std::chrono::nanoseconds(10s);
  });
  EXPECT_EQ(vistaDalPiano, 60s);  // senza file: il primo fallimento
  EXPECT_EQ(esito.attesa, 10s);
  EXPECT_EQ(RigaDelGiro(esito).rfind("errore, prossimo giro fra 10 s", 0), 0u);
  EXPECT_EQ(diagnosticaPubblicata(foto).ProssimoTentativo, "10:00");

  const nucleo::Uso prima = usoPubblicato(foto);
  const std::string limitiPrima = *foto.LeggiDocumentoLimiti();
  stato = StatoIstantaneo{true, "10.0.0.7", "http://10.0.0.7:8787/uso.json"};
  adesso += 30s;
  ciclo().RipubblicaDiagnostica(50min);
  EXPECT_EQ(usoPubblicato(foto), prima);
  EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(prima));
  EXPECT_EQ(*foto.LeggiDocumentoLimiti(), limitiPrima);
  const nucleo::Diagnostica risondata{true, "10.0.0.7", "http://10.0.0.7:8787/uso.json",
                                      versioneProva, "10:50"};
  EXPECT_EQ(diagnosticaPubblicata(foto), risondata);
  EXPECT_EQ(*foto.LeggiDocumentoDiagnostica(), nucleo::DocumentoDiagnostica(risondata));
}

// --- Il ciclo fra i giri: giri, risvegli e orologio finti ---

// Un giro del motore come lo vede il ciclo: la parola di stato (un giro "ok" è riuscito),
// l'attesa del motore e se è rimasto senza risposta.
struct GiroFinto {
  std::string stato;
  int attesa;
  bool senzaRisposta = false;
};

// Un risveglio `dopo` secondi dall'inizio di un'attesa.
struct SvegliaFinta {
  int dopo;
  Risveglio perche;
};

// Il ciclo con `giri` in fila e `sveglie` in fila, finché restano giri; dà i passi: "giro N"
// (l'attesa in programma, che il giro ha pubblicato), "aspetta N: Motivo [dopo M]",
// "ripubblica N" (il prossimo giro fra N secondi). Ogni attesa senza sveglia scade per intero.
std::vector<std::string> passiDelCiclo(const std::vector<GiroFinto>& giri,
                                       std::vector<SvegliaFinta> sveglie, bool chiaveRifiutata) {
  std::vector<std::string> passi;
  std::chrono::nanoseconds tempo = 1000h;
  std::size_t prossimoGiro = 0;
  std::size_t prossimaSveglia = 0;
  auto secondi = [](std::chrono::nanoseconds n) {
    return std::to_string(std::chrono::duration_cast<seconds>(n).count());
  };
  PassiDelCiclo p;
  p.Giro = [&](const PianoDelGiro& piano) {
    const GiroFinto& g = giri.at(prossimoGiro++);
    nucleo::EsitoGiro esito;
    esito.uso.Stato = g.stato;
    esito.attesa = seconds(g.attesa);
    if (g.stato != "ok") esito.errore = nucleo::Errore("fallito");
    esito.senzaRisposta = g.senzaRisposta;
    esito.attesa = piano(esito);
    passi.push_back("giro " + secondi(esito.attesa));
    return esito;
  };
  p.Aspetta = [&](std::chrono::nanoseconds attesa) {
    std::string passo = "aspetta " + secondi(attesa) + ": ";
    if (prossimaSveglia < sveglie.size() && seconds(sveglie[prossimaSveglia].dopo) < attesa) {
      const SvegliaFinta s = sveglie[prossimaSveglia++];
      tempo += seconds(s.dopo);
      passi.push_back(passo + prova::NomeRisveglio(s.perche) + " dopo " + std::to_string(s.dopo));
      return s.perche;
    }
    tempo += attesa;
    passi.push_back(passo + "Scaduta");
    return Risveglio::Scaduta;
  };
  p.Ripubblica = [&](std::chrono::nanoseconds attesa) {
    passi.push_back("ripubblica " + secondi(attesa));
  };
  p.ChiaveAncoraRifiutata = [&] { return chiaveRifiutata; };
  p.Trascorso = [&] { return tempo; };
  GiraIlCiclo(p, [&] { return prossimoGiro < giri.size(); });
  return passi;
}

TEST(CicloFraIGiri, OgniRisveglio) {
  struct Caso {
    const char* nome;
    std::vector<GiroFinto> giri;
    std::vector<SvegliaFinta> sveglie;
    bool chiaveRifiutata;
    std::vector<std::string> passi;
  };
  const GiroFinto ok{"ok", 60};
  const GiroFinto senzaRete{"errore", 60, true};
  const std::vector<Caso> casi = {
      {"nessun risveglio: l'attesa del motore",
       {ok, {"errore", 120}},
       {},
       false,
       {"giro 60", "aspetta 60: Scaduta", "giro 120", "aspetta 120: Scaduta"}},
      {"credenziali cambiate: un giro subito, anche in piena attesa",
       {{"chiave_scaduta", 900}, ok},
       {{30, Risveglio::Credenziali}},
       false,
       {"giro 900", "aspetta 900: Credenziali dopo 30", "giro 60", "aspetta 60: Scaduta"}},
      {"credenziali col token rifiutato: si aspetta il resto",
       {{"chiave_scaduta", 120}, {"chiave_scaduta", 240}},
       {{30, Risveglio::Credenziali}, {40, Risveglio::Credenziali}},
       true,
       {"giro 120", "aspetta 120: Credenziali dopo 30", "aspetta 90: Credenziali dopo 40",
        "aspetta 50: Scaduta", "giro 240", "aspetta 240: Scaduta"}},
      {"rete cambiata dopo un giro riuscito: solo la diagnostica, col giro di prima",
       {ok},
       {{20, Risveglio::Rete}, {15, Risveglio::Rete}},
       false,
       {"giro 60", "aspetta 60: Rete dopo 20", "ripubblica 40", "aspetta 40: Rete dopo 15",
        "ripubblica 25", "aspetta 25: Scaduta"}},
      {"rete cambiata dopo un giro fallito: un giro subito",
       {{"errore", 240}, ok},
       {{100, Risveglio::Rete}},
       false,
       {"giro 240", "aspetta 240: Rete dopo 100", "giro 60", "aspetta 60: Scaduta"}},
      {"rete cambiata durante troppe richieste: l'attesa chiesta resta",
       {{"troppe_richieste", 300}},
       {{50, Risveglio::Rete}},
       false,
       {"giro 300", "aspetta 300: Rete dopo 50", "ripubblica 250", "aspetta 250: Scaduta"}},
      {"rete cambiata dopo un 401, stesso token: l'attesa resta",
       {{"chiave_scaduta", 120}},
       {{10, Risveglio::Rete}},
       true,
       {"giro 120", "aspetta 120: Rete dopo 10", "ripubblica 110", "aspetta 110: Scaduta"}},
      {"ripresa: un giro subito",
       {{"errore", 900}, ok},
       {{5, Risveglio::Ripresa}},
       false,
       {"giro 900", "aspetta 900: Ripresa dopo 5", "giro 60", "aspetta 60: Scaduta"}},
      {"ripresa senza rete: tre tentativi a 10 s, poi l'attesa del motore",
       {ok, senzaRete, senzaRete, senzaRete, {"errore", 480, true}, {"errore", 900, true}},
       {{30, Risveglio::Ripresa}},
       false,
       {"giro 60", "aspetta 60: Ripresa dopo 30", "giro 10", "aspetta 10: Scaduta", "giro 10",
        "aspetta 10: Scaduta", "giro 10", "aspetta 10: Scaduta", "giro 480", "aspetta 480: Scaduta",
        "giro 900", "aspetta 900: Scaduta"}},
      {"ripresa, poi la rete torna: di nuovo l'attesa normale",
       {ok, senzaRete, ok, senzaRete},
       {{30, Risveglio::Ripresa}},
       false,
       {"giro 60", "aspetta 60: Ripresa dopo 30", "giro 10", "aspetta 10: Scaduta", "giro 60",
        "aspetta 60: Scaduta", "giro 60", "aspetta 60: Scaduta"}},
      {"ripresa, e un giro che risponde male: l'attesa del motore",
       {ok, {"errore", 120}},
       {{30, Risveglio::Ripresa}},
       false,
       {"giro 60", "aspetta 60: Ripresa dopo 30", "giro 120", "aspetta 120: Scaduta"}},
      {"ripresa durante troppe richieste: l'attesa chiesta resta",
       {{"troppe_richieste", 300}},
       {{100, Risveglio::Ripresa}},
       false,
       {"giro 300", "aspetta 300: Ripresa dopo 100", "aspetta 200: Scaduta"}},
      {"ripresa dopo un 401, stesso token: l'attesa resta",
       {{"chiave_scaduta", 120}},
       {{100, Risveglio::Ripresa}},
       true,
       {"giro 120", "aspetta 120: Ripresa dopo 100", "aspetta 20: Scaduta"}},
      {"senza risposta fuori da una ripresa: l'attesa del motore",
       {senzaRete, {"errore", 120, true}},
       {},
       false,
       {"giro 60", "aspetta 60: Scaduta", "giro 120", "aspetta 120: Scaduta"}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(passiDelCiclo(c.giri, c.sveglie, c.chiaveRifiutata), c.passi);
  }
}

// --- La fotografia sotto più task ---

// Il giro n pubblica record i cui campi portano tutti n: un lettore che vedesse un record fatto
// di due giri non troverebbe il record atteso per nessun n.
class FotografiaCondivisa : public CicloGiro {
 protected:
  static Istante inizio() { return utc(std::chrono::year(2025) / 3 / 30, 0s); }

  void preparaGiro(int n) {
    adesso = inizio() + std::chrono::hours(n);
    lavorando = n % 2 == 1;
    stato = StatoIstantaneo{n % 2 == 1, "10.0.0." + std::to_string(n),
                            "http://10.0.0." + std::to_string(n) + ":8787/uso.json"};
    client.corpo = corpoUso(std::to_string(n), std::to_string(n));
  }

  // Il record d'uso atteso per il giro `n` (0: il record iniziale).
  static nucleo::Uso usoDelGiro(std::int64_t n) {
    if (n == 0) return nucleo::UsoIniziale();
    nucleo::Uso u;
    u.Sessione5h = {n, "5h-" + std::to_string(n)};
    u.Settimana = {n, "7d-" + std::to_string(n)};
    u.Lavorando = n % 2 == 1;
    u.Aggiornato =
        nucleo::TestoAdesso(nucleo::ScomponiConScarto(inizio() + std::chrono::hours(n), 60));
    u.Stato = "ok";
    return u;
  }
  static nucleo::Diagnostica diagnosticaDelGiro(int n) {
    if (n == 0) return nucleo::Diagnostica{};
    const std::string ip = "10.0.0." + std::to_string(n);
    return {n % 2 == 1, ip, "http://" + ip + ":8787/uso.json", versioneProva,
            nucleo::TestoOraMinuti(
                nucleo::ScomponiConScarto(inizio() + std::chrono::hours(n) + 60s, 60))};
  }
  static int giroDellaDiagnostica(const nucleo::Diagnostica& d) {
    const std::string prefisso = "10.0.0.";
    if (d.IP.rfind(prefisso, 0) != 0) return 0;
    return std::stoi(d.IP.substr(prefisso.size()));
  }
  // Il giro scritto in un documento: il primo numero dopo `chiave`; 0 se non ce n'è.
  static int giroNelDocumento(const std::string& documento, const std::string& chiave) {
    const std::size_t dove = documento.find(chiave);
    if (dove == std::string::npos) return 0;
    const std::size_t cifre = dove + chiave.size();
    if (cifre >= documento.size() || documento[cifre] < '0' || documento[cifre] > '9') return 0;
    return std::stoi(documento.substr(cifre));
  }
};

TEST_F(FotografiaCondivisa, LettoriNonAspettanoIlGiroLentoENonVedonoMescolanze) {
  constexpr int giri = 6;
  constexpr int giroLento = 3;
  constexpr int lettori = 3;
  scriviCredenziali("tok");

  std::promise<void> entrato;
  std::promise<void> sblocca;
  std::shared_future<void> sblocco = sblocca.get_future().share();
  std::atomic<int> giroInCorso{0};
  client.primaDiRispondere = [&] {
    if (giroInCorso.load() != giroLento) return;
    entrato.set_value();
    sblocco.wait();
  };

  // Le verifiche dei lettori si contano e si guardano alla fine, senza inondare l'uscita.
  std::atomic<bool> basta{false};
  std::atomic<int> misti{0};
  std::atomic<int> indietro{0};
  std::vector<std::atomic<long>> letture(lettori);
  std::vector<std::thread> filiLettori;
  for (int i = 0; i < lettori; ++i) {
    filiLettori.emplace_back([&, i] {
      std::int64_t ultimoUso = 0;
      int ultimaDiag = 0;
      while (!basta.load()) {
        const nucleo::Uso u = usoPubblicato(foto);
        const std::int64_t n = u.Sessione5h.Percento.value_or(0);
        if (u != usoDelGiro(n)) misti.fetch_add(1);
        if (n < ultimoUso) indietro.fetch_add(1);
        ultimoUso = n;
        const nucleo::Diagnostica d = diagnosticaPubblicata(foto);
        const int m = giroDellaDiagnostica(d);
        if (d != diagnosticaDelGiro(m)) misti.fetch_add(1);
        if (m < ultimaDiag) indietro.fetch_add(1);
        ultimaDiag = m;
        // I documenti sono sempre quelli di un record intero, mai di due giri.
        const nucleo::Documento du = foto.LeggiDocumentoUso();
        if (*du != nucleo::DocumentoUso(usoDelGiro(giroNelDocumento(*du, "\"percento\":"))))
          misti.fetch_add(1);
        const nucleo::Documento dd = foto.LeggiDocumentoDiagnostica();
        if (*dd != nucleo::DocumentoDiagnostica(
                       diagnosticaDelGiro(giroNelDocumento(*dd, "\"ip\":\"10.0.0."))))
          misti.fetch_add(1);
        letture[static_cast<std::size_t>(i)].fetch_add(1);
      }
    });
  }

  std::thread filoDelCiclo([&] {
    for (int n = 1; n <= giri; ++n) {
      giroInCorso.store(n);
      preparaGiro(n);
      EXPECT_EQ(giro(), 60s);
    }
  });

  // Il giro lento è fermo dentro la domanda all'endpoint: chi legge ha subito il giro prima.
  entrato.get_future().wait();
  EXPECT_EQ(usoPubblicato(foto), usoDelGiro(giroLento - 1));
  EXPECT_EQ(diagnosticaPubblicata(foto), diagnosticaDelGiro(giroLento - 1));
  // Se il giro tenesse il mutex, qui i lettori resterebbero fermi e la prova non finirebbe.
  for (std::atomic<long>& l : letture) {
    const long prima = l.load();
    while (l.load() < prima + 200)
      std::this_thread::yield();
  }
  EXPECT_EQ(usoPubblicato(foto), usoDelGiro(giroLento - 1));
  sblocca.set_value();

  filoDelCiclo.join();
  basta.store(true);
  for (std::thread& f : filiLettori)
    f.join();
  EXPECT_EQ(misti.load(), 0);
  EXPECT_EQ(indietro.load(), 0);
  EXPECT_EQ(usoPubblicato(foto), usoDelGiro(giri));
  EXPECT_EQ(diagnosticaPubblicata(foto), diagnosticaDelGiro(giri));
  EXPECT_EQ(*foto.LeggiDocumentoUso(), nucleo::DocumentoUso(usoDelGiro(giri)));
  EXPECT_EQ(*foto.LeggiDocumentoDiagnostica(),
            nucleo::DocumentoDiagnostica(diagnosticaDelGiro(giri)));
  EXPECT_EQ(ciclo().ErroriDiFilaPerProve(), 0);
}

}  // namespace
}  // namespace programma
