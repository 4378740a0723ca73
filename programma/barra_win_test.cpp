#include "programma/barra_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/avviso.h"
#include "programma/avvio.h"
#include "programma/avvio_win.h"
#include "programma/veglia.h"
#include "risorse/icona.h"
#include "sistema/utf16.h"

namespace programma {
namespace {

using namespace std::chrono_literals;

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t i) {
  return b[i] | static_cast<std::uint32_t>(b[i + 1]) << 8;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i) {
  return le16(b, i) | le16(b, i + 2) << 16;
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3];
}

// Il lato in pixel di un'icona di Windows.
int latoIcona(HICON icona) {
  ICONINFO info{};
  if (!GetIconInfo(icona, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// Il colore (r, g, b, a) del pixel a tre quarti del lato, in basso a destra: dove il ragno è
// trasparente e il bollo d'attenzione è rosso.
std::array<int, 4> pixelDelBollo(HICON icona) {
  ICONINFO info{};
  if (!GetIconInfo(icona, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  const int lato = bitmap.bmWidth;
  BITMAPINFO formato{};
  formato.bmiHeader.biSize = sizeof formato.bmiHeader;
  formato.bmiHeader.biWidth = lato;
  formato.bmiHeader.biHeight = -lato;  // dall'alto
  formato.bmiHeader.biPlanes = 1;
  formato.bmiHeader.biBitCount = 32;
  formato.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(lato) * lato * 4);
  HDC dc = GetDC(nullptr);
  const int righe = GetDIBits(dc, info.hbmColor, 0, lato, bgra.data(), &formato, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (righe != lato) return {};
  const std::size_t i = (static_cast<std::size_t>(lato * 3 / 4) * lato + lato * 3 / 4) * 4;
  return {bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]};
}

bool rosso(const std::array<int, 4>& p) {
  return p[0] > 200 && p[1] < 80 && p[2] < 80 && p[3] == 255;
}

TEST(IconaICO, LaVarianteDAttenzioneHaIlBolloRossoAOgniLato) {
  const std::span<const std::uint8_t> normale = risorse::IconaICO();
  const std::span<const std::uint8_t> attenzione = risorse::IconaAttenzioneICO();
  ASSERT_GE(attenzione.size(), 54u);
  ASSERT_EQ(le16(attenzione, 4), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t lato = 16 * (i + 1);
    SCOPED_TRACE(lato);
    for (const std::span<const std::uint8_t> ico : {normale, attenzione}) {
      const std::size_t voce = 6 + 16 * i;
      EXPECT_EQ(ico[voce], lato);
      HICON icona =
          CreateIconFromResourceEx(const_cast<BYTE*>(ico.data() + le32(ico, voce + 12)),
                                   le32(ico, voce + 8), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
      ASSERT_NE(icona, nullptr);
      EXPECT_EQ(latoIcona(icona), static_cast<int>(lato));
      EXPECT_EQ(rosso(pixelDelBollo(icona)), ico.data() == attenzione.data());
      DestroyIcon(icona);
    }
  }
}

TEST(IconaICO, TrePNGDa16_32_48NellOrdineEConLeVociDovute) {
  const std::span<const std::uint8_t> ico = risorse::IconaICO();
  ASSERT_GE(ico.size(), 54u);
  EXPECT_EQ(le16(ico, 0), 0u);  // riservato
  EXPECT_EQ(le16(ico, 2), 1u);  // icona
  ASSERT_EQ(le16(ico, 4), 3u);
  const std::array<std::uint8_t, 8> firma = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::uint32_t attesa = 54;  // le immagini seguono la directory, una dopo l'altra
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t lato = 16 * (i + 1);
    SCOPED_TRACE(lato);
    const std::size_t voce = 6 + 16 * i;
    EXPECT_EQ(ico[voce], lato);
    EXPECT_EQ(ico[voce + 1], lato);
    EXPECT_EQ(ico[voce + 2], 0u);         // colori
    EXPECT_EQ(ico[voce + 3], 0u);         // riservato
    EXPECT_EQ(le16(ico, voce + 4), 0u);   // piani
    EXPECT_EQ(le16(ico, voce + 6), 32u);  // bit per pixel
    const std::uint32_t dimensione = le32(ico, voce + 8);
    const std::uint32_t posizione = le32(ico, voce + 12);
    EXPECT_EQ(posizione, attesa);
    ASSERT_LE(posizione + dimensione, ico.size());
    const std::span<const std::uint8_t> png = ico.subspan(posizione, dimensione);
    ASSERT_GE(png.size(), 33u);
    EXPECT_TRUE(std::equal(firma.begin(), firma.end(), png.begin()));
    EXPECT_EQ(be32(png, 8), 13u);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), lato);
    EXPECT_EQ(be32(png, 20), lato);
    EXPECT_EQ(png[24], 8u);  // 8 bit per canale
    EXPECT_EQ(png[25], 6u);  // RGBA
    // E Windows la sa leggere.
    HICON icona = CreateIconFromResourceEx(const_cast<BYTE*>(png.data()), dimensione, TRUE,
                                           0x00030000, 0, 0, LR_DEFAULTCOLOR);
    ASSERT_NE(icona, nullptr);
    EXPECT_EQ(latoIcona(icona), static_cast<int>(lato));
    DestroyIcon(icona);
    attesa = posizione + dimensione;
  }
  EXPECT_EQ(attesa, ico.size());
}

// Le chiamate che la barra fa alla shell, annotate al posto di Shell_NotifyIconW.
struct Chiamata {
  std::uint32_t azione = 0;
  UINT flag = 0;
  HWND finestra = nullptr;
  UINT id = 0;
  UINT messaggio = 0;
  HICON icona = nullptr;
  std::wstring suggerimento;
  bool riuscita = false;
  // Il fumetto, con NIF_INFO.
  std::wstring titoloFumetto;
  std::wstring testoFumetto;
  DWORD stileFumetto = 0;
};

class ShellFinta {
 public:
  explicit ShellFinta(bool riesce) : riesce_(riesce) {}

  // Da qui in poi ogni chiamata riesce (la shell è su) o fallisce.
  void Riesci(bool riesce) { riesce_ = riesce; }
  // NIM_ADD aggiunge l'icona ma dice di no, come una shell occupata che risponde tardi.
  void AggiungeMaDiceDiNo() { aggiuntaMuta_ = true; }

  Barra::Shell Funzione() {
    return [this](std::uint32_t azione, const void* dati) {
      const auto* d = static_cast<const NOTIFYICONDATAW*>(dati);
      std::lock_guard<std::mutex> lk(mu_);
      const bool riesce = riesce_ && !(azione == NIM_ADD && aggiuntaMuta_);
      const bool fumetto = (d->uFlags & NIF_INFO) != 0;
      chiamate_.push_back({azione, d->uFlags, d->hWnd, d->uID, d->uCallbackMessage,
                           (d->uFlags & NIF_ICON) != 0 ? d->hIcon : nullptr,
                           (d->uFlags & NIF_TIP) != 0 ? d->szTip : L"", riesce,
                           fumetto ? d->szInfoTitle : L"", fumetto ? d->szInfo : L"",
                           fumetto ? d->dwInfoFlags : 0});
      return riesce;
    };
  }

  std::vector<Chiamata> Chiamate() {
    std::lock_guard<std::mutex> lk(mu_);
    return chiamate_;
  }

  std::size_t Quante(std::uint32_t azione) {
    std::size_t n = 0;
    for (const Chiamata& c : Chiamate())
      n += c.azione == azione ? 1 : 0;
    return n;
  }

 private:
  std::atomic<bool> riesce_;
  std::atomic<bool> aggiuntaMuta_{false};
  std::mutex mu_;
  std::vector<Chiamata> chiamate_;
};

// Si possono creare finestre? Sotto Wine serve un display (xvfb-run); senza, le prove della
// barra che gira si saltano e restano quelle senza finestra.
bool desktopDisponibile() {
  static const bool disponibile = [] {
    WNDCLASSEXW classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = DefWindowProcW;
    classe.hInstance = GetModuleHandleW(nullptr);
    classe.lpszClassName = L"TicchettoProvaDesktop";
    RegisterClassExW(&classe);
    HWND f = CreateWindowExW(0, classe.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, classe.hInstance, nullptr);
    if (f == nullptr) return false;
    DestroyWindow(f);
    return true;
  }();
  return disponibile;
}

// Aspetta che `fatto` diventi vero, dando tempo ai messaggi; falso se non succede mai.
template <typename F>
bool finche(F fatto) {
  for (int i = 0; i < 3000; ++i) {
    if (fatto()) return true;
    Sleep(10);
  }
  return fatto();
}

// Una barra con la shell finta che gira su un thread suo, pronta.
class BarraInCorso : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktopDisponibile()) {
      GTEST_SKIP() << "niente desktop: xvfb-run -a wine programma_test.exe --gtest_filter='Barra*'";
    }
    barra_ = std::make_unique<Barra>(shell_.Funzione());
    auto pronto = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> futuro = pronto->get_future();
    // Ogni voce conta i suoi clic e il thread su cui arrivano; la prima si trattiene a
    // richiesta, come un browser che tarda a partire.
    AzioniMenu azioni;
    azioni.ApriPagina = [this] {
      filoAzione_ = GetCurrentThreadId();
      while (trattieni_)
        Sleep(5);
      ++clic_[0];
    };
    azioni.Disinstalla = [this] { ++clic_[1]; };
    azioni.Esci = [this] { ++clic_[2]; };
    filo_ = std::thread([this, pronto, azioni] {
      barra_->Esegui(
          azioni,
          [this, pronto] {
            ++pronti_;
            pronto->set_value(std::this_thread::get_id());
          },
          [this] {
            // L'icona deve essere già andata quando la barra chiama l'uscita.
            iconaTolta_ = shell_.Quante(NIM_DELETE) == 1;
            ++uscite_;
          });
    });
    ASSERT_EQ(futuro.wait_for(30s), std::future_status::ready);
    idPronto_ = futuro.get();
  }

  void TearDown() override {
    trattieni_ = false;
    if (!barra_) return;
    barra_->Esci();
    if (filo_.joinable()) filo_.join();
  }

  HWND finestra() const { return static_cast<HWND>(barra_->FinestraPerProve()); }

  // I clic arrivati finora, voce per voce.
  std::array<int, 3> clic() const { return {clic_[0], clic_[1], clic_[2]}; }

  ShellFinta shell_{true};
  std::unique_ptr<Barra> barra_;
  std::thread filo_;
  std::thread::id idPronto_;
  std::atomic<int> pronti_{0};
  std::atomic<int> uscite_{0};
  std::atomic<bool> iconaTolta_{false};
  std::array<std::atomic<int>, 3> clic_{};
  std::atomic<DWORD> filoAzione_{0};
  std::atomic<bool> trattieni_{false};
};

TEST_F(BarraInCorso, FinestraNascostaDiPrimoLivelloIconaVuotaEProntoAltrove) {
  const HWND f = finestra();
  ASSERT_NE(f, nullptr);
  wchar_t classe[64] = {};
  GetClassNameW(f, classe, 64);
  EXPECT_STREQ(classe, ClasseFinestraBarra);
  EXPECT_EQ(FindWindowW(ClasseFinestraBarra, nullptr), f);
  // Di primo livello (TaskbarCreated arriva solo a quelle) e mai visibile.
  EXPECT_EQ(GetAncestor(f, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(f));

  const std::vector<Chiamata> chiamate = shell_.Chiamate();
  ASSERT_FALSE(chiamate.empty());
  EXPECT_EQ(chiamate[0].azione, static_cast<std::uint32_t>(NIM_ADD));
  EXPECT_EQ(chiamate[0].finestra, f);
  EXPECT_NE(chiamate[0].flag & NIF_MESSAGE, 0u);
  EXPECT_NE(chiamate[0].messaggio, 0u);

  EXPECT_NE(idPronto_, filo_.get_id());
  EXPECT_EQ(pronti_, 1);
  EXPECT_TRUE(barra_->InEsecuzionePerProve());
}

TEST_F(BarraInCorso, IconaDaICOESuggerimento) {
  barra_->ImpostaIcona(risorse::IconaICO());
  std::vector<Chiamata> chiamate = shell_.Chiamate();
  ASSERT_EQ(chiamate.back().azione, static_cast<std::uint32_t>(NIM_MODIFY));
  const HICON icona = chiamate.back().icona;
  ASSERT_NE(icona, nullptr);
  EXPECT_EQ(latoIcona(icona), GetSystemMetrics(SM_CXSMICON));

  barra_->ImpostaSuggerimento("Ticchetto");
  chiamate = shell_.Chiamate();
  EXPECT_EQ(chiamate.back().suggerimento, L"Ticchetto");
  EXPECT_EQ(chiamate.back().icona, icona);  // l'icona resta

  // Troppo lungo: tagliato a 127 caratteri, ma non a metà della coppia surrogata finale.
  barra_->ImpostaSuggerimento(std::string(126, 'a') + "\xF0\x9F\x95\xB7");  // U+1F577
  EXPECT_EQ(shell_.Chiamate().back().suggerimento, std::wstring(126, L'a'));

  // Byte che non sono un ICO non cambiano nulla.
  const std::size_t prima = shell_.Chiamate().size();
  const std::vector<std::uint8_t> rotti = {0, 0, 1, 0, 9, 0, 1, 2, 3};
  barra_->ImpostaIcona(rotti);
  barra_->ImpostaIcona(risorse::IconaICO().first(40));
  EXPECT_EQ(shell_.Chiamate().size(), prima);
}

TEST_F(BarraInCorso, TreVociInOrdineEOgniClicChiamaLaSuaAzione) {
  const HMENU menu = static_cast<HMENU>(barra_->MenuPerProve());
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  const std::vector<std::wstring> attesi = {L"Apri pagina di stato", L"Disinstalla\u2026", L"Esci"};
  for (UINT i = 0; i < 3; ++i) {
    wchar_t testo[64] = {};
    GetMenuStringW(menu, i, testo, 64, MF_BYPOSITION);
    EXPECT_EQ(testo, attesi[i]);
    EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(i)), PrimoComandoVoce + i);
  }

  // I comandi accanto a quelli delle voci non chiamano nulla.
  SendMessageW(finestra(), WM_COMMAND, PrimoComandoVoce - 1, 0);
  SendMessageW(finestra(), WM_COMMAND, PrimoComandoVoce + 3, 0);
  struct Passo {
    UINT voce;
    std::array<int, 3> clic;  // i clic di ogni voce dopo questo
  };
  for (const Passo p : {Passo{2, {0, 0, 1}}, Passo{0, {1, 0, 1}}, Passo{1, {1, 1, 1}}}) {
    SCOPED_TRACE(p.voce);
    SendMessageW(finestra(), WM_COMMAND, PrimoComandoVoce + p.voce, 0);
    EXPECT_TRUE(finche([&] { return clic() == p.clic; }));
    Sleep(50);  // e nessun'altra azione dopo
    EXPECT_EQ(clic(), p.clic);
  }
  // Ogni clic conta: due clic di fila, due azioni.
  SendMessageW(finestra(), WM_COMMAND, PrimoComandoVoce + 1, 0);
  SendMessageW(finestra(), WM_COMMAND, PrimoComandoVoce + 1, 0);
  EXPECT_TRUE(finche([&] { return clic()[1] == 3; }));
}

// Un'azione che tarda (il browser che non parte) non ferma la finestra: fuori dal suo thread,
// e intanto la finestra risponde ai messaggi.
TEST_F(BarraInCorso, UnAzioneLentaNonFermaLaFinestra) {
  trattieni_ = true;
  PostMessageW(finestra(), WM_COMMAND, PrimoComandoVoce, 0);
  ASSERT_TRUE(finche([&] { return filoAzione_ != 0; }));
  EXPECT_NE(filoAzione_.load(), GetWindowThreadProcessId(finestra(), nullptr));
  DWORD_PTR risposta = 0;
  EXPECT_NE(SendMessageTimeoutW(finestra(), WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0,
                                SMTO_ABORTIFHUNG, 5000, &risposta),
            0)
      << "la finestra non risponde mentre l'azione gira";
  EXPECT_EQ(risposta, static_cast<DWORD_PTR>(TRUE));
  EXPECT_EQ(clic()[0], 0);
  trattieni_ = false;
  EXPECT_TRUE(finche([&] { return clic()[0] == 1; }));
}

TEST_F(BarraInCorso, TaskbarCreatedRimetteLIconaConTutto) {
  barra_->ImpostaIcona(risorse::IconaICO());
  barra_->ImpostaSuggerimento("Ticchetto");
  const HICON icona = shell_.Chiamate().back().icona;

  SendMessageW(finestra(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);

  const Chiamata ultima = shell_.Chiamate().back();
  EXPECT_EQ(ultima.azione, static_cast<std::uint32_t>(NIM_ADD));
  EXPECT_EQ(shell_.Quante(NIM_ADD), 2u);
  EXPECT_EQ(ultima.finestra, finestra());
  EXPECT_NE(ultima.flag & NIF_MESSAGE, 0u);
  EXPECT_EQ(ultima.icona, icona);
  EXPECT_EQ(ultima.suggerimento, L"Ticchetto");
}

TEST_F(BarraInCorso, EsciAgisceUnaVoltaDaOgniThreadEEseguiTorna) {
  std::vector<std::thread> fili;
  for (int i = 0; i < 8; ++i)
    fili.emplace_back([this] { barra_->Esci(); });
  fili.emplace_back([this] { SendMessageW(finestra(), WM_ENDSESSION, TRUE, 0); });
  for (std::thread& f : fili)
    f.join();

  EXPECT_EQ(uscite_, 1);
  EXPECT_TRUE(iconaTolta_);
  filo_.join();  // la finestra chiusa fa tornare Esegui
  EXPECT_EQ(shell_.Quante(NIM_DELETE), 1u);
  EXPECT_FALSE(barra_->InEsecuzionePerProve());
  EXPECT_EQ(barra_->FinestraPerProve(), nullptr);

  barra_->Esci();
  EXPECT_EQ(uscite_, 1);
}

TEST_F(BarraInCorso, FineDellaSessioneTogliIconaEChiamaLUscita) {
  SendMessageW(finestra(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(uscite_, 1);
  EXPECT_TRUE(iconaTolta_);
  filo_.join();
}

TEST_F(BarraInCorso, IlMenuSiApreColClicSinistroEDestro) {
  const UINT messaggio = shell_.Chiamate().front().messaggio;
  const DWORD thread = GetWindowThreadProcessId(finestra(), nullptr);
  auto inMenu = [&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMENUMODE) != 0;
  };
  for (const LPARAM evento : {WM_LBUTTONUP, WM_RBUTTONUP}) {
    SCOPED_TRACE(evento);
    PostMessageW(finestra(), messaggio, 1, evento);
    EXPECT_TRUE(finche(inMenu));
    PostMessageW(finestra(), WM_CANCELMODE, 0, 0);
    EXPECT_TRUE(finche([&] { return !inMenu(); }));
  }
}

// Il PC che si risveglia lo dice alla finestra della barra, e la barra alla veglia del ciclo:
// solo i due avvisi di ripresa, e a ogni avviso la finestra risponde TRUE.
TEST_F(BarraInCorso, IlRisveglioDelPCFinisceLAttesaDelCiclo) {
  wchar_t tmp[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, tmp), 0u);
  const std::wstring credenziali = std::wstring(tmp) + L"ticchetto-nessuno\\.credentials.json";
  Veglia veglia(sistema::Utf8DaUtf16(credenziali), {});
  struct Avviso {
    WPARAM evento;
    bool ripresa;
  };
  for (const Avviso a :
       {Avviso{PBT_APMSUSPEND, false}, Avviso{PBT_APMRESUMEAUTOMATIC, true},
        Avviso{PBT_APMRESUMESUSPEND, true}, Avviso{PBT_APMPOWERSTATUSCHANGE, false},
        Avviso{PBT_POWERSETTINGCHANGE, false}}) {
    SCOPED_TRACE(a.evento);
    EXPECT_EQ(SendMessageW(finestra(), WM_POWERBROADCAST, a.evento, 0), TRUE);
    EXPECT_EQ(veglia.Aspetta(a.ripresa ? 10s : 500ms),
              a.ripresa ? Risveglio::Ripresa : Risveglio::Scaduta);
  }
  // Mandato dall'esterno, come fa Windows, arriva per la coda dei messaggi.
  PostMessageW(finestra(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ(veglia.Aspetta(10s), Risveglio::Ripresa);
}

// All'accesso il programma può partire prima della shell: l'area di notifica rifiuta l'icona.
// La finestra resta, `pronto` arriva lo stesso e l'icona si riprova da sola finché entra, con
// tutto quel che le è stato dato nel frattempo; poi non si riprova più.
class BarraSenzaArea : public BarraInCorso {
 protected:
  BarraSenzaArea() { shell_.Riesci(false); }

  std::size_t aggiunteRiuscite() {
    std::size_t n = 0;
    for (const Chiamata& c : shell_.Chiamate())
      n += c.azione == NIM_ADD && c.riuscita ? 1 : 0;
    return n;
  }
};

TEST_F(BarraSenzaArea, LaFinestraRestaELIconaSiRiprovaFinoAEntrare) {
  ASSERT_NE(finestra(), nullptr);
  EXPECT_TRUE(barra_->InEsecuzionePerProve());
  barra_->ImpostaIcona(risorse::IconaICO());
  barra_->ImpostaSuggerimento("porta non ancora libera");
  EXPECT_EQ(shell_.Quante(NIM_MODIFY), 0u) << "nessuna icona da modificare";
  wchar_t titolo[128] = {};
  GetWindowTextW(finestra(), titolo, 128);
  EXPECT_STREQ(titolo, L"porta non ancora libera");

  // Senza TaskbarCreated: il timer riprova da solo.
  ASSERT_TRUE(finche([&] { return shell_.Quante(NIM_ADD) >= 2; }));
  EXPECT_TRUE(barra_->InEsecuzionePerProve());
  shell_.Riesci(true);
  ASSERT_TRUE(finche([&] { return aggiunteRiuscite() == 1; }));
  Chiamata aggiunta;
  for (const Chiamata& c : shell_.Chiamate()) {
    if (c.azione == NIM_ADD && c.riuscita) aggiunta = c;
  }
  EXPECT_EQ(aggiunta.finestra, finestra());
  EXPECT_NE(aggiunta.flag & NIF_MESSAGE, 0u);
  EXPECT_NE(aggiunta.icona, nullptr);
  EXPECT_EQ(aggiunta.suggerimento, L"porta non ancora libera");

  // Entrata l'icona, il timer tace; le modifiche tornano ad arrivare.
  const std::size_t prima = shell_.Chiamate().size();
  Sleep(4000);
  EXPECT_EQ(shell_.Chiamate().size(), prima);
  barra_->ImpostaSuggerimento("Ticchetto");
  EXPECT_EQ(shell_.Chiamate().back().azione, static_cast<std::uint32_t>(NIM_MODIFY));
  EXPECT_EQ(shell_.Chiamate().back().suggerimento, L"Ticchetto");
}

// Un NIM_ADD che ha detto di no ma ha messo l'icona: riprovarlo fallirebbe per sempre. Se un
// NIM_MODIFY riesce, l'icona c'è e si smette; all'uscita la si toglie.
TEST_F(BarraSenzaArea, UnAggiuntaCheDiceDiNoMaCeSiRiconosce) {
  shell_.AggiungeMaDiceDiNo();
  shell_.Riesci(true);
  ASSERT_TRUE(finche([&] { return shell_.Quante(NIM_MODIFY) >= 1; }));
  const std::size_t prima = shell_.Chiamate().size();
  Sleep(4000);
  EXPECT_EQ(shell_.Chiamate().size(), prima) << "riprova ancora un'icona che c'è";
  barra_->Esci();
  filo_.join();
  EXPECT_EQ(shell_.Quante(NIM_DELETE), 1u);
}

TEST_F(BarraSenzaArea, TaskbarCreatedAggiungeSubitoLIcona) {
  barra_->ImpostaIcona(risorse::IconaICO());
  shell_.Riesci(true);
  SendMessageW(finestra(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(aggiunteRiuscite(), 1u);
  EXPECT_NE(shell_.Chiamate().back().icona, nullptr);
}

TEST_F(BarraSenzaArea, SenzaIconaNessunFumetto) {
  EXPECT_FALSE(barra_->Avvisa({"Chiave di Claude scaduta", "Apri Claude Code.", true}));
  for (const Chiamata& c : shell_.Chiamate())
    EXPECT_EQ(c.flag & NIF_INFO, 0u);
  // Quando l'icona entra, il fumetto di prima non arriva da solo.
  shell_.Riesci(true);
  SendMessageW(finestra(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  for (const Chiamata& c : shell_.Chiamate())
    EXPECT_EQ(c.flag & NIF_INFO, 0u);
}

// Se la finestra della barra non si crea, il programma va avanti senza: Esegui non chiama
// `pronto` e aspetta soltanto Esci, che agisce una volta sola. Solo senza desktop (con un
// desktop la finestra si crea).
TEST(BarraNonPreparata, EsciAgisceUnaVoltaESblocca) {
  if (desktopDisponibile()) GTEST_SKIP() << "con un desktop la finestra si crea sempre";
  ShellFinta shell(false);
  Barra barra(shell.Funzione());
  std::atomic<int> pronti{0}, uscite{0};
  std::thread filo([&] {
    barra.Esegui(
        {}, [&] { ++pronti; }, [&] { ++uscite; });
  });
  ASSERT_TRUE(finche([&] { return barra.InEsecuzionePerProve(); }));

  std::vector<std::thread> fili;
  for (int i = 0; i < 8; ++i)
    fili.emplace_back([&] { barra.Esci(); });
  for (std::thread& f : fili)
    f.join();
  filo.join();

  EXPECT_EQ(uscite, 1);
  EXPECT_EQ(pronti, 0);
  EXPECT_EQ(shell.Quante(NIM_DELETE), 0u);  // nessuna icona da togliere
  EXPECT_EQ(barra.FinestraPerProve(), nullptr);
  // Le operazioni su una barra che non c'è non fanno nulla e non si bloccano.
  barra.ImpostaIcona(risorse::IconaICO());
  barra.ImpostaSuggerimento("Ticchetto");
  EXPECT_EQ(shell.Quante(NIM_MODIFY), 0u);
}

TEST(BarraNonPreparata, EsciPrimaDiEseguiLoFaTornareSubito) {
  ShellFinta shell(true);
  Barra barra(shell.Funzione());
  int uscite = 0;
  barra.Esci();
  barra.Esegui(
      {}, [] {}, [&] { ++uscite; });
  EXPECT_EQ(uscite, 0);
  EXPECT_TRUE(shell.Chiamate().empty());
}

// La shell vera: sotto Wine solo con un display, dove explorer tiene l'area di notifica.
TEST_F(BarraInCorso, IlFumettoSullIconaNonRestaNeiDati) {
  barra_->ImpostaIcona(risorse::IconaICO());
  barra_->ImpostaSuggerimento("Ticchetto");
  const HICON icona = shell_.Chiamate().back().icona;

  struct Caso {
    nucleo::Avviso avviso;
    std::wstring titolo;
    std::wstring testo;
    DWORD stile;
  };
  const Caso casi[] = {
      {{"Sessione: al 95%", "Si azzera oggi alle 18:00.", true},
       L"Sessione: al 95%",
       L"Si azzera oggi alle 18:00.",
       NIIF_WARNING},
      {{"Settimana: all'80%", "Si azzera domani alle 09:00.", false},
       L"Settimana: all'80%",
       L"Si azzera domani alle 09:00.",
       NIIF_INFO},
      // Troppo lunghi per i campi (64 e 256 col terminatore): tagliati coi puntini, e il ragno
      // U+1F577 (una coppia surrogata) non si spezza.
      {{std::string(62, 't') + "\xF0\x9F\x95\xB7", std::string(300, 'c'), false},
       std::wstring(62, L't') + L"\u2026",
       std::wstring(254, L'c') + L"\u2026",
       NIIF_INFO},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.avviso.titolo);
    EXPECT_TRUE(barra_->Avvisa(c.avviso));
    const Chiamata ultima = shell_.Chiamate().back();
    EXPECT_EQ(ultima.azione, static_cast<std::uint32_t>(NIM_MODIFY));
    EXPECT_EQ(ultima.flag, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(ultima.finestra, finestra());
    EXPECT_EQ(ultima.titoloFumetto, c.titolo);
    EXPECT_EQ(ultima.testoFumetto, c.testo);
    EXPECT_EQ(ultima.stileFumetto, c.stile);
  }

  // Un suggerimento nuovo e una barra delle applicazioni rinata non rimostrano il fumetto.
  barra_->ImpostaSuggerimento("dopo");
  EXPECT_EQ(shell_.Chiamate().back().flag & NIF_INFO, 0u);
  SendMessageW(finestra(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const Chiamata rimessa = shell_.Chiamate().back();
  EXPECT_EQ(rimessa.azione, static_cast<std::uint32_t>(NIM_ADD));
  EXPECT_EQ(rimessa.flag & NIF_INFO, 0u);
  EXPECT_EQ(rimessa.icona, icona);
  EXPECT_EQ(rimessa.suggerimento, L"dopo");
}

// Lo stato dell'icona sopra la barra: il suggerimento che la shell riceve a ogni passo, il
// cambio d'icona solo quando l'attenzione cambia, e quel che TaskbarCreated rimette.
TEST_F(BarraInCorso, LoStatoDellIconaSeguePortaEGiri) {
  std::atomic<bool> credenziali{true};
  StatoDellIcona stato(*barra_, [&] { return credenziali.load(); });
  const auto ultimoSuggerimento = [&] {
    std::wstring s;
    for (const Chiamata& c : shell_.Chiamate()) {
      if ((c.flag & NIF_TIP) != 0) s = c.suggerimento;
    }
    return sistema::Utf8DaUtf16(s);
  };
  const auto cambiIcona = [&] {
    std::vector<HICON> icone;
    for (const Chiamata& c : shell_.Chiamate()) {
      if (c.icona != nullptr && (icone.empty() || icone.back() != c.icona))
        icone.push_back(c.icona);
    }
    return icone;
  };
  const auto uso = [](std::string_view parola, std::int64_t sessione, std::int64_t settimana) {
    nucleo::Uso u;
    u.Stato = parola;
    u.Sessione5h.Percento = sessione;
    u.Settimana.Percento = settimana;
    return u;
  };
  nucleo::Limiti limiti;
  limiti.Elenco.resize(2);
  limiti.Elenco[0].Percento = 19;
  limiti.Elenco[1].Percento = 45;

  // Prima che l'icona sia pronta non arriva nulla alla shell.
  const std::size_t prima = shell_.Chiamate().size();
  stato.MostraPorta(true);
  EXPECT_EQ(shell_.Chiamate().size(), prima);
  stato.Pronta(risorse::IconaICO(), risorse::IconaAttenzioneICO());
  EXPECT_EQ(ultimoSuggerimento(), "Ticchetto \u2014 Sto partendo\u2026");
  ASSERT_EQ(cambiIcona().size(), 1u);
  EXPECT_FALSE(rosso(pixelDelBollo(cambiIcona().back())));

  stato.DopoIlGiro(uso("ok", 19, 45), limiti);
  EXPECT_EQ(ultimoSuggerimento(), "Ticchetto \u2014 sessione 19%, settimana 45%");
  EXPECT_EQ(cambiIcona().size(), 1u) << "l'icona non cambia senza motivo";

  // Un limite al 95%: il bollo; gli stessi numeri al giro dopo non toccano più la shell.
  limiti.Elenco[1].Percento = 95;
  stato.DopoIlGiro(uso("ok", 19, 95), limiti);
  EXPECT_EQ(ultimoSuggerimento(), "Ticchetto \u2014 sessione 19%, settimana 95%");
  ASSERT_EQ(cambiIcona().size(), 2u);
  EXPECT_TRUE(rosso(pixelDelBollo(cambiIcona().back())));
  const std::size_t fermo = shell_.Chiamate().size();
  stato.DopoIlGiro(uso("ok", 19, 95), limiti);
  EXPECT_EQ(shell_.Chiamate().size(), fermo);

  limiti.Elenco[1].Percento = 45;
  stato.DopoIlGiro(uso("chiave_scaduta", 19, 45), limiti);
  EXPECT_EQ(ultimoSuggerimento(),
            "Ticchetto \u2014 Chiave di Claude scaduta (ultimi numeri: 19%, 45%)");
  EXPECT_EQ(cambiIcona().size(), 2u) << "resta il bollo";
  stato.DopoIlGiro(uso("ok", 20, 45), limiti);
  ASSERT_EQ(cambiIcona().size(), 3u);
  EXPECT_FALSE(rosso(pixelDelBollo(cambiIcona().back())));
  credenziali = false;
  stato.DopoIlGiro(uso("errore", 20, 45), limiti);
  EXPECT_EQ(ultimoSuggerimento(),
            "Ticchetto \u2014 Non trovo Claude Code su questo PC (ultimi numeri: 20%, 45%)");

  // La porta persa vince sul giro, e quando torna nostra torna il giro.
  stato.MostraPorta(false);
  EXPECT_EQ(ultimoSuggerimento(), SuggerimentoPortaOccupata());
  stato.MostraPorta(true);
  EXPECT_EQ(ultimoSuggerimento(),
            "Ticchetto \u2014 Non trovo Claude Code su questo PC (ultimi numeri: 20%, 45%)");

  // La barra delle applicazioni rinata riceve icona col bollo e suggerimento in vigore.
  SendMessageW(finestra(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const Chiamata rimessa = shell_.Chiamate().back();
  EXPECT_EQ(rimessa.azione, static_cast<std::uint32_t>(NIM_ADD));
  EXPECT_EQ(rimessa.icona, cambiIcona().back());
  EXPECT_TRUE(rosso(pixelDelBollo(rimessa.icona)));
  EXPECT_EQ(sistema::Utf8DaUtf16(rimessa.suggerimento),
            "Ticchetto \u2014 Non trovo Claude Code su questo PC (ultimi numeri: 20%, 45%)");
  // E il titolo della finestra, da cui lo legge chi guida da fuori.
  wchar_t titolo[128] = {};
  GetWindowTextW(finestra(), titolo, 128);
  EXPECT_EQ(rimessa.suggerimento, titolo);
}

TEST(BarraVera, LIconaCEPoiSparisceSubitoAllUscita) {
  if (!desktopDisponibile()) GTEST_SKIP() << "niente desktop";
  Barra barra;
  auto pronto = std::make_shared<std::promise<void>>();
  std::future<void> futuro = pronto->get_future();
  std::thread filo([&] {
    barra.Esegui(
        {}, [pronto] { pronto->set_value(); }, [] {});
  });
  const bool aggiunta = futuro.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(aggiunta) << "Shell_NotifyIconW non ha aggiunto l'icona";
  if (aggiunta) {
    barra.ImpostaIcona(risorse::IconaICO());
    barra.ImpostaSuggerimento("Ticchetto");
    // L'icona 1 della finestra della barra c'è finché la barra non esce.
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = static_cast<HWND>(barra.FinestraPerProve());
    d.uID = 1;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &d));
    barra.Esci();
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &d));
  } else {
    barra.Esci();
  }
  filo.join();
}

// Una PNG RGB con deflate senza compressione (blocchi "stored"): basta per guardarla.
void scriviPNG(const char* percorso, int largo, int alto, const std::vector<std::uint8_t>& rgb) {
  std::array<std::uint32_t, 256> tavola{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tavola[n] = c;
  }
  const auto be = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
      s += static_cast<char>(v >> (8 * i));
  };
  std::string file = "\x89PNG\r\n\x1a\n";
  const auto pezzo = [&](const char* tipo, const std::string& dati) {
    be(file, static_cast<std::uint32_t>(dati.size()));
    const std::string corpo = tipo + dati;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : corpo)
      crc = tavola[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    file += corpo;
    be(file, crc ^ 0xFFFFFFFFu);
  };
  std::string testa;
  be(testa, static_cast<std::uint32_t>(largo));
  be(testa, static_cast<std::uint32_t>(alto));
  testa += std::string("\x08\x02\x00\x00\x00", 5);
  pezzo("IHDR", testa);
  std::string grezzi;
  for (int y = 0; y < alto; ++y) {
    grezzi += '\0';
    grezzi.append(
        reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * largo * 3,
        static_cast<std::size_t>(largo) * 3);
  }
  std::string z = "\x78\x01";
  for (std::size_t i = 0; i < grezzi.size(); i += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, grezzi.size() - i);
    z += static_cast<char>(i + n == grezzi.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(grezzi, i, n);
  }
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : grezzi) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  be(z, b << 16 | a);
  pezzo("IDAT", z);
  pezzo("IEND", "");
  std::ofstream(percorso, std::ios::binary) << file;
}

// Tutto lo schermo, in RGB dall'alto.
std::vector<std::uint8_t> schermo(int& largo, int& alto) {
  largo = GetSystemMetrics(SM_CXSCREEN);
  alto = GetSystemMetrics(SM_CYSCREEN);
  HDC dc = GetDC(nullptr);
  HDC memoria = CreateCompatibleDC(dc);
  HBITMAP tela = CreateCompatibleBitmap(dc, largo, alto);
  HGDIOBJ prima = SelectObject(memoria, tela);
  BitBlt(memoria, 0, 0, largo, alto, dc, 0, 0, SRCCOPY);
  SelectObject(memoria, prima);
  BITMAPINFO formato{};
  formato.bmiHeader.biSize = sizeof formato.bmiHeader;
  formato.bmiHeader.biWidth = largo;
  formato.bmiHeader.biHeight = -alto;
  formato.bmiHeader.biPlanes = 1;
  formato.bmiHeader.biBitCount = 32;
  formato.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(largo) * alto * 4);
  GetDIBits(memoria, tela, 0, alto, bgra.data(), &formato, DIB_RGB_COLORS);
  DeleteObject(tela);
  DeleteDC(memoria);
  ReleaseDC(nullptr, dc);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(largo) * alto * 3);
  for (std::size_t i = 0, j = 0; i < bgra.size(); i += 4, j += 3) {
    rgb[j] = bgra[i + 2];
    rgb[j + 1] = bgra[i + 1];
    rgb[j + 2] = bgra[i];
  }
  return rgb;
}

// Le finestre dei fumetti visibili: i tooltip di un altro processo, l'area di notifica.
std::vector<HWND> fumettiVisibili() {
  std::vector<HWND> trovati;
  EnumWindows(
      [](HWND f, LPARAM l) -> BOOL {
        wchar_t classe[64] = {};
        GetClassNameW(f, classe, 64);
        DWORD processo = 0;
        GetWindowThreadProcessId(f, &processo);
        if (IsWindowVisible(f) && std::wstring(classe) == L"tooltips_class32" &&
            processo != GetCurrentProcessId()) {
          reinterpret_cast<std::vector<HWND>*>(l)->push_back(f);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&trovati));
  return trovati;
}

// Il fumetto vero: l'area di notifica (sotto Wine quella di explorer.exe) lo mostra, e lo
// schermo resta in fumetto.png nella cartella della prova.
TEST(BarraVera, IlFumettoSiVede) {
  if (!desktopDisponibile()) GTEST_SKIP() << "niente desktop";
  Barra barra;
  auto pronto = std::make_shared<std::promise<void>>();
  std::future<void> futuro = pronto->get_future();
  std::thread filo([&] {
    barra.Esegui(
        {}, [pronto] { pronto->set_value(); }, [] {});
  });
  if (futuro.wait_for(30s) == std::future_status::ready) {
    barra.ImpostaIcona(risorse::IconaAttenzioneICO());
    barra.ImpostaSuggerimento("Ticchetto \u2014 Chiave di Claude scaduta");
    EXPECT_TRUE(fumettiVisibili().empty());
    EXPECT_TRUE(barra.Avvisa({"Chiave di Claude scaduta",
                              "Apri Claude Code e fagli una domanda qualsiasi: la chiave si "
                              "rinnova da sola.",
                              true}));
    EXPECT_TRUE(finche([] { return !fumettiVisibili().empty(); })) << "nessun fumetto visibile";
    int largo = 0;
    int alto = 0;
    const std::vector<std::uint8_t> rgb = schermo(largo, alto);
    scriviPNG("fumetto.png", largo, alto, rgb);
  } else {
    ADD_FAILURE() << "Shell_NotifyIconW non ha aggiunto l'icona";
  }
  barra.Esci();
  filo.join();
}

}  // namespace
}  // namespace programma
