// L'icona del programma nell'area di notifica, col suggerimento e il menu. Uno strato Win32
// nostro: una finestra di primo livello nascosta (il messaggio TaskbarCreated arriva solo a
// quelle) riceve i messaggi dell'icona e del menu sul thread che chiama Esegui. Le altre
// operazioni si possono chiamare da ogni thread: passano alla finestra come messaggi WM_APP.
// Quando il PC si risveglia la finestra riceve WM_POWERBROADCAST e lo dice al ciclo
// (SegnalaRipresaDelProcesso).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace programma {

// La classe della finestra della barra e il comando WM_COMMAND della prima voce: la voce
// aggiunta per i-esima (da 0) ha il comando PrimoComandoVoce + i. Chi guida la barra da fuori,
// come le prove dell'eseguibile intero, manda lì i clic e legge il suggerimento nel titolo
// della finestra.
inline constexpr wchar_t ClasseFinestraBarra[] = L"TicchettoBarra";
inline constexpr unsigned PrimoComandoVoce = 100;

struct SmistatoreClic;

// I clic di una voce del menu. Ogni clic è offerto una volta sola a un compito che in quel
// momento aspetta su questa voce; se nessuno aspetta, va perso.
class Clic {
 public:
  // Aspetta il prossimo clic su questa voce.
  void Aspetta() const;

 private:
  friend class Barra;
  friend std::size_t AspettaClic(std::span<const Clic> voci);
  Clic(std::shared_ptr<SmistatoreClic> smistatore, int voce);

  std::shared_ptr<SmistatoreClic> smistatore_;
  int voce_;
};

// Aspetta il primo clic su una delle voci, tutte della stessa barra e almeno una, e dà la sua
// posizione in `voci`.
std::size_t AspettaClic(std::span<const Clic> voci);

class Barra {
 public:
  // Al posto di Shell_NotifyIconW, per le prove: riceve l'azione NIM_* e il NOTIFYICONDATAW.
  using Shell = std::function<bool(std::uint32_t azione, const void* dati)>;

  explicit Barra(Shell shell = {});
  ~Barra();
  Barra(const Barra&) = delete;
  Barra& operator=(const Barra&) = delete;

  // Prepara finestra, icona vuota e menu vuoto, chiama `pronto` una volta su un altro thread e
  // smista i messaggi finché la finestra è distrutta. Se l'area di notifica non accetta l'icona
  // (la shell non è ancora partita) la finestra resta: l'icona si riprova a ogni TaskbarCreated
  // e ogni pochi secondi finché entra. Se finestra o menu non si creano `pronto` non arriva mai
  // e si aspetta soltanto Esci.
  void Esegui(std::function<void()> pronto, std::function<void()> allUscita);

  // L'icona dai byte di un file ICO, nella misura più adatta all'area di notifica.
  void ImpostaIcona(std::span<const std::uint8_t> ico);
  void ImpostaSuggerimento(std::string_view testo);
  // Una voce sotto le altre. Windows non mostra suggerimenti nei menu: `suggerimento` si tiene
  // soltanto.
  Clic AggiungiVoce(std::string_view titolo, std::string_view suggerimento);

  // Una volta sola, da qualunque thread: toglie subito l'icona, chiede alla finestra di
  // chiudersi e chiama `allUscita`. Le chiamate dopo la prima non fanno nulla.
  void Esci();

  // La finestra (HWND) e il menu (HMENU) mentre la barra gira, nullptr altrimenti; e se Esegui
  // ha preso in carico i suoi callback e non è ancora tornata. Per le prove.
  void* Finestra() const;
  void* Menu() const;
  bool InEsecuzione() const;

 private:
  struct Interno;
  std::unique_ptr<Interno> s_;
};

// La barra del processo, quella del menu e del compito d'uscita. Non viene mai distrutta.
Barra& LaBarra();

}  // namespace programma
