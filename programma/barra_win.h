// L'icona del programma nell'area di notifica, col suggerimento, i fumetti e il menu di tre voci.
// Uno strato Win32 nostro: una finestra di primo livello nascosta riceve i messaggi dell'icona e
// del menu sul thread che chiama Esegui. Non una finestra solo-messaggi: a quelle non arrivano i
// messaggi mandati a tutte le finestre (TaskbarCreated, WM_POWERBROADCAST, WM_ENDSESSION), e
// FindWindowW non le trova. Le altre operazioni si possono chiamare da ogni thread: passano alla
// finestra come messaggi WM_APP. Quando il PC si risveglia la finestra riceve WM_POWERBROADCAST
// e lo dice al ciclo (SegnalaRipresaDelProcesso).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "nucleo/avviso.h"

namespace programma {

// La classe della finestra della barra e il comando WM_COMMAND della prima voce: la voce
// i-esima (da 0, nell'ordine di AzioniMenu) ha il comando PrimoComandoVoce + i. Chi guida la
// barra da fuori, come le prove dell'eseguibile intero, manda lì i clic e legge il suggerimento
// nel titolo della finestra.
inline constexpr wchar_t ClasseFinestraBarra[] = L"TicchettoBarra";
inline constexpr unsigned PrimoComandoVoce = 100;

// Che cosa fa un clic su ciascuna voce del menu, dall'alto in basso. Ogni clic chiama la sua
// funzione su un thread suo, così un'azione lenta non ferma i messaggi della finestra; una
// funzione vuota non fa nulla.
struct AzioniMenu {
  std::function<void()> ApriPagina;
  std::function<void()> Disinstalla;
  std::function<void()> Esci;
};

class Barra {
 public:
  // Al posto di Shell_NotifyIconW, per le prove: riceve l'azione NIM_* e il NOTIFYICONDATAW.
  using Shell = std::function<bool(std::uint32_t azione, const void* dati)>;

  explicit Barra(Shell shell = {});
  ~Barra();
  Barra(const Barra&) = delete;
  Barra& operator=(const Barra&) = delete;

  // Prepara finestra, icona vuota e il menu delle tre voci, che chiamano `azioni`; chiama
  // `pronto` una volta su un altro thread e smista i messaggi finché la finestra è distrutta.
  // Se l'area di notifica non accetta l'icona (la shell non è ancora partita) la finestra resta:
  // l'icona si riprova a ogni TaskbarCreated e ogni pochi secondi finché entra. Se finestra o
  // menu non si creano `pronto` non arriva mai e si aspetta soltanto Esci.
  void Esegui(AzioniMenu azioni, std::function<void()> pronto, std::function<void()> allUscita);

  // L'icona dai byte di un file ICO, nella misura più adatta all'area di notifica.
  // Icona e suggerimento restano quelli in vigore anche quando la barra delle applicazioni
  // rinasce (TaskbarCreated).
  void ImpostaIcona(std::span<const std::uint8_t> ico);
  void ImpostaSuggerimento(std::string_view testo);

  // Il fumetto sull'icona (su Windows 10 e 11 una notifica), in stile d'avvertimento se l'avviso
  // è grave; titolo e testo tagliati a misura dei loro campi. Senza icona nell'area di notifica
  // nessun fumetto: dà vero solo se la shell l'ha preso.
  bool Avvisa(const nucleo::Avviso& avviso);

  // Una volta sola, da qualunque thread: toglie subito l'icona, chiede alla finestra di
  // chiudersi e chiama `allUscita`. Le chiamate dopo la prima non fanno nulla.
  void Esci();

  // La finestra (HWND) e il menu (HMENU) mentre la barra gira, nullptr altrimenti; e se Esegui
  // ha preso in carico i suoi callback e non è ancora tornata.
  void* FinestraPerProve() const;
  void* MenuPerProve() const;
  bool InEsecuzionePerProve() const;

 private:
  struct Interno;
  std::unique_ptr<Interno> s_;
};

// La barra del processo, quella del menu e del compito d'uscita. Non viene mai distrutta.
Barra& LaBarraDelProcesso();

}  // namespace programma
