// winsock2 prima di windows.h; ws2ipdef prima di iphlpapi.h, senza il quale netioapi.h non
// dichiara gli avvisi degli indirizzi.
#include <winsock2.h>

#include <windows.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "nucleo/ascii.h"
#include "nucleo/firewall.h"
#include "nucleo/ondata.h"
#include "nucleo/schede.h"
#include "programma/avvio_automatico_win.h"
#include "programma/firewall.h"
#include "programma/firewall_win.h"
#include "programma/sonde_win.h"
#include "sistema/utf16.h"

namespace programma {

namespace {

using Orologio = std::chrono::steady_clock;

// HNetCfg.FwPolicy2, che le intestazioni di MinGW non dichiarano; e il gestore delle reti, qui
// accanto per non legare libuuid per un GUID solo.
constexpr GUID ClsidPoliticaFirewall = {
    0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
constexpr GUID ClsidGestoreReti = {
    0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};

// Un'interfaccia COM tenuta: rilasciata alla fine o quando la si chiede di nuovo.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { Lascia(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  // Releases what is held before exposing the slot, so one object can serve several COM calls in a
  // row without leaking a reference. The callee stores a pointer already counted for us, which
  // Lascia later gives back.
  T** Indirizzo() {
    Lascia();
    return &p_;
  }
  // Neither this nor operator* checks for null: callers look at the HRESULT or the bool conversion
  // first.
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void Lascia() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

// Owns one BSTR handed over by COM. SysFreeString accepts null, so an empty holder needs no test
// before freeing.
class Bstr {
 public:
  Bstr() = default;
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  // Frees the previous text first, since leggiRegola passes the same Bstr to several getters. The
  // pointer is nulled so that a getter that fails without writing leaves an empty string, not a
  // freed one.
  BSTR* Indirizzo() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  // The length comes from SysStringLen and not from a terminator, so a null character inside the
  // text does not cut it. By COM convention a null BSTR is the empty string, and it gives one here
  // too.
  std::string Utf8() const {
    return b_ == nullptr ? std::string() : sistema::Utf8DaUtf16({b_, SysStringLen(b_)});
  }

 private:
  BSTR b_ = nullptr;
};

// A failed question becomes an empty optional, kept apart from a real "no". Any value other than
// VARIANT_FALSE is a yes.
std::optional<bool> siNo(HRESULT esito, VARIANT_BOOL valore) {
  if (FAILED(esito)) return std::nullopt;
  return valore != VARIANT_FALSE;
}

nucleo::ProfiloFirewall leggiProfilo(INetFwPolicy2& politica, NET_FW_PROFILE_TYPE2 tipo) {
  nucleo::ProfiloFirewall p;
  p.tipo = tipo;
  VARIANT_BOOL v = VARIANT_FALSE;
  p.acceso = siNo(politica.get_FirewallEnabled(tipo, &v), v);
  v = VARIANT_FALSE;
  p.bloccaTutto = siNo(politica.get_BlockAllInboundTraffic(tipo, &v), v);
  NET_FW_ACTION azione = NET_FW_ACTION_BLOCK;
  // On failure entrataPermessa stays empty; the initial value of azione must not pass for an
  // answer.
  if (SUCCEEDED(politica.get_DefaultInboundAction(tipo, &azione))) {
    p.entrataPermessa = azione == NET_FW_ACTION_ALLOW;
  }
  return p;
}

// Aggiunge a `elenco` la regola se è in entrata e riguarda il servizio; falso se una domanda
// che serviva al verdetto non ha avuto risposta.
bool leggiRegola(const VARIANT& voce, const nucleo::FattiFirewall& fatti,
                 std::vector<nucleo::RegolaFirewall>& elenco) {
  // False here makes leggiRegole give up the whole list, so it is kept for questions left
  // unanswered, not for rules that are of no interest.
  if (voce.vt != VT_DISPATCH || voce.pdispVal == nullptr) return false;
  Com<INetFwRule> regola;
  if (FAILED(voce.pdispVal->QueryInterface(IID_PPV_ARGS(regola.Indirizzo())))) return false;
  NET_FW_RULE_DIRECTION verso = NET_FW_RULE_DIR_OUT;
  if (FAILED(regola->get_Direction(&verso))) return false;
  // An outbound rule was read successfully and adds nothing: true lets the enumeration go on.
  if (verso != NET_FW_RULE_DIR_IN) return true;

  nucleo::RegolaFirewall r;
  Bstr testo;
  LONG numero = 0;
  // Only what is set before the relevance test is asked for now. The four getters further down are
  // spared for rules that do not concern the service, the saving that counts when the PC has
  // hundreds of them.
  if (FAILED(regola->get_ApplicationName(testo.Indirizzo()))) return false;
  r.applicazione = testo.Utf8();
  if (FAILED(regola->get_ServiceName(testo.Indirizzo()))) return false;
  r.servizio = testo.Utf8();
  if (FAILED(regola->get_Protocol(&numero))) return false;
  r.protocollo = numero;
  // Le porte ci sono solo per TCP e UDP.
  if (r.protocollo == nucleo::ProtocolloTCP) {
    if (FAILED(regola->get_LocalPorts(testo.Indirizzo()))) return false;
    r.porteLocali = testo.Utf8();
  }
  if (!nucleo::RegolaRiguardaIlServizio(r, fatti)) return true;

  VARIANT_BOOL abilitata = VARIANT_FALSE;
  NET_FW_ACTION azione = NET_FW_ACTION_BLOCK;
  // A relevant rule with one of these answers missing is not added half filled: the reading fails
  // as a whole.
  if (FAILED(regola->get_Enabled(&abilitata)) || FAILED(regola->get_Action(&azione)) ||
      FAILED(regola->get_Profiles(&numero)) ||
      FAILED(regola->get_RemoteAddresses(testo.Indirizzo()))) {
    return false;
  }
  r.abilitata = abilitata != VARIANT_FALSE;
  r.permette = azione == NET_FW_ACTION_ALLOW;
  r.profili = numero;
  r.indirizziRemoti = testo.Utf8();
  elenco.push_back(std::move(r));
  return true;
}

// All or nothing: a partial list could lack the very rule that decides. An empty optional means
// the rules could not be read, while an empty vector means they were read and none in entry
// concerns the service.
std::optional<std::vector<nucleo::RegolaFirewall>> leggiRegole(INetFwPolicy2& politica,
                                                               const nucleo::FattiFirewall& fatti) {
  Com<INetFwRules> regole;
  Com<IUnknown> elenco;
  Com<IEnumVARIANT> scorre;
  // The order matters, because each step uses the pointer filled by the one before and || stops at
  // the first failure. get__NewEnum gives a bare IUnknown, so the enumerator has to be asked for
  // with QueryInterface.
  if (FAILED(politica.get_Rules(regole.Indirizzo())) || !regole ||
      FAILED(regole->get__NewEnum(elenco.Indirizzo())) || !elenco ||
      FAILED(elenco->QueryInterface(IID_PPV_ARGS(scorre.Indirizzo())))) {
    return std::nullopt;
  }
  std::vector<nucleo::RegolaFirewall> nostre;
  for (;;) {
    VARIANT voce;
    VariantInit(&voce);
    ULONG quante = 0;
    const HRESULT esito = scorre->Next(1, &voce, &quante);
    // An error loses the list, whereas the end of the enumeration is S_FALSE, a success code, and
    // is caught by the next test.
    if (FAILED(esito)) return std::nullopt;
    if (esito != S_OK || quante == 0) break;
    const bool letta = leggiRegola(voce, fatti, nostre);
    // Cleared before looking at letta, so the reference held by the variant is given back on both
    // paths. leggiRegola works on a reference of its own.
    VariantClear(&voce);
    if (!letta) return std::nullopt;
  }
  return nostre;
}

// Una rete di cui la categoria non si sa resta fuori.
void aggiungiCategoria(INetwork& rete, std::vector<nucleo::CategoriaRete>& categorie) {
  NLM_NETWORK_CATEGORY categoria = NLM_NETWORK_CATEGORY_PUBLIC;
  if (FAILED(rete.GetCategory(&categoria))) return;
  // Whatever is neither private nor domain counts as public.
  categorie.push_back(categoria == NLM_NETWORK_CATEGORY_PRIVATE ? nucleo::CategoriaRete::Privata
                      : categoria == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED
                          ? nucleo::CategoriaRete::Dominio
                          : nucleo::CategoriaRete::Pubblica);
}

// Le schede che il gadget non usa: virtuali (WSL, Hyper-V, VPN...) o di loopback, per GUID
// ("{...}", come GetAdaptersAddresses le nomina).
std::vector<std::string> schedeDaSaltare() {
  // The adapters are a chain of structures inside this one buffer, which must therefore outlive
  // the walk. The address lists are skipped because only the type and the names are used.
  const std::vector<std::uint64_t> memoria =
      LeggiSchedeDiRete(GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_DNS_SERVER);
  std::vector<std::string> saltare;
  // With no list nothing is skipped, so the networks of virtual adapters are counted too.
  if (memoria.empty()) return saltare;
  for (auto a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(memoria.data()); a != nullptr;
       a = a->Next) {
    const std::string nome =
        a->FriendlyName == nullptr ? std::string() : sistema::Utf8DaUtf16(a->FriendlyName);
    if ((a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || nucleo::SembraVirtuale(nome)) &&
        a->AdapterName != nullptr) {
      saltare.emplace_back(a->AdapterName);
    }
  }
  return saltare;
}

// A GUID in braces takes 38 characters plus the terminator, 39 in all, so 40 are enough. If the
// conversion fails the adapter is not skipped. Case is ignored because the two sources may write
// the hexadecimal digits differently.
bool daSaltare(const GUID& scheda, const std::vector<std::string>& saltare) {
  std::array<wchar_t, 40> testo{};
  if (StringFromGUID2(scheda, testo.data(), static_cast<int>(testo.size())) == 0) return false;
  const std::string guid = sistema::Utf8DaUtf16(testo.data());
  return std::any_of(saltare.begin(), saltare.end(),
                     [&](const std::string& s) { return nucleo::UgualiSenzaMaiuscole(s, guid); });
}

// Le categorie delle reti collegate, per connessione: quelle delle schede virtuali restano
// fuori. Se le connessioni non si elencano, le reti collegate tutte.
std::vector<nucleo::CategoriaRete> leggiReti() {
  std::vector<nucleo::CategoriaRete> categorie;
  Com<INetworkListManager> gestore;
  if (FAILED(CoCreateInstance(ClsidGestoreReti, nullptr, CLSCTX_ALL,
                              IID_PPV_ARGS(gestore.Indirizzo())))) {
    return categorie;
  }
  Com<IEnumNetworkConnections> connessioni;
  // Once the enumerator is obtained this path is final, even when it yields no category. Falling
  // through to GetNetworks would bring back the networks of the virtual adapters just left out.
  if (SUCCEEDED(gestore->GetNetworkConnections(connessioni.Indirizzo())) && connessioni) {
    const std::vector<std::string> saltare = schedeDaSaltare();
    for (;;) {
      Com<INetworkConnection> connessione;
      ULONG quante = 0;
      // Unlike in leggiRegole, an error halfway simply ends the list and keeps the categories
      // gathered so far.
      if (connessioni->Next(1, connessione.Indirizzo(), &quante) != S_OK || quante == 0 ||
          !connessione) {
        break;
      }
      VARIANT_BOOL collegata = VARIANT_FALSE;
      GUID scheda{};
      Com<INetwork> rete;
      if (FAILED(connessione->get_IsConnected(&collegata)) || collegata == VARIANT_FALSE) continue;
      // A connection whose adapter cannot be identified stays in: only a positive match excludes
      // it.
      if (SUCCEEDED(connessione->GetAdapterId(&scheda)) && daSaltare(scheda, saltare)) continue;
      if (FAILED(connessione->GetNetwork(rete.Indirizzo())) || !rete) continue;
      // One entry per connection: two adapters on the same network add its category twice.
      aggiungiCategoria(*rete, categorie);
    }
    return categorie;
  }
  Com<IEnumNetworks> reti;
  // There is no adapter to compare here, so virtual networks are not filtered out.
  if (FAILED(gestore->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, reti.Indirizzo())) || !reti) {
    return categorie;
  }
  for (;;) {
    Com<INetwork> rete;
    ULONG quante = 0;
    if (reti->Next(1, rete.Indirizzo(), &quante) != S_OK || quante == 0 || !rete) break;
    aggiungiCategoria(*rete, categorie);
  }
  return categorie;
}

nucleo::AmbienteFirewall ambiente() {
  nucleo::AmbienteFirewall variabili;
  wchar_t* blocco = GetEnvironmentStringsW();
  if (blocco == nullptr) return variabili;
  // The block is a run of terminated strings closed by an empty one: each step jumps over the text
  // and its terminator.
  for (const wchar_t* v = blocco; *v != L'\0'; v += std::wcslen(v) + 1) {
    const std::wstring_view voce(v);
    // Le voci che cominciano con "=" sono le cartelle correnti dei dischi, non variabili.
    const std::size_t uguale = voce.find(L'=', 1);
    if (uguale == std::wstring_view::npos) continue;
    // The search for "=" starts from index 1, so "=C:=C:\Temp" splits at index 3 into "=C:" and
    // "C:\Temp", while "TEMP=x" splits at 4. Both halves are copied into strings, which outlive
    // the block freed below.
    variabili.emplace_back(sistema::Utf8DaUtf16(voce.substr(0, uguale)),
                           sistema::Utf8DaUtf16(voce.substr(uguale + 1)));
  }
  FreeEnvironmentStringsW(blocco);
  return variabili;
}

// COM must already be initialised on this thread. The interfaces are all released by the time this
// returns, which lets the caller close the apartment right afterwards.
void leggiCon(nucleo::FattiFirewall& fatti) {
  // The networks come first and do not depend on the policy, so they are kept even when the policy
  // object cannot be created.
  fatti.reti = leggiReti();
  Com<INetFwPolicy2> politica;
  if (FAILED(CoCreateInstance(ClsidPoliticaFirewall, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(politica.Indirizzo()))) ||
      !politica) {
    return;
  }
  LONG correnti = 0;
  if (SUCCEEDED(politica->get_CurrentProfileTypes(&correnti))) fatti.profiliCorrenti = correnti;
  // Tutti e tre, anche quando i correnti non si sanno: costa poco e dice che cosa risponde.
  for (const NET_FW_PROFILE_TYPE2 tipo :
       {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
    fatti.profili.push_back(leggiProfilo(*politica, tipo));
  }
  // Senza il nostro percorso una regola che ci nomina non si riconoscerebbe.
  if (fatti.programma.empty()) return;
  fatti.regole = leggiRegole(*politica, fatti);
}

// Gli avvisi degli indirizzi arrivano da un thread del sistema: si alza l'evento e basta.
void CALLBACK indirizzoCambiato(PVOID evento, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
  // evento is the rete handle of Interno, which stays open until the notification has been
  // cancelled.
  SetEvent(static_cast<HANDLE>(evento));
}

// Rounds up: 0.4 ms cut to 0 would make the wait return before its deadline and spin, while ceil
// gives 1. A deadline already past gives 0, that is, no wait. The five minutes of the default
// become 300000.
DWORD millisecondi(Orologio::duration d) {
  if (d <= Orologio::duration::zero()) return 0;
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

}  // namespace

// State shared by the guard thread and its callers. Control comes in through three events: fine to
// stop, richiesta to ask for a reading, rete for address changes. The result goes out through
// ultima, under mu.
struct GuardiaFirewall::Interno {
  Interno(std::function<nucleo::StatoFirewall()> l, std::function<bool()> g, TempiGuardiaFirewall t)
      : leggi(std::move(l)), giaLettoDaUnGadget(std::move(g)), tempi(t) {
    // The handles have their initialisers in the class, so rete already exists when this body
    // runs. FALSE asks for no initial notification, since Guarda reads at the start anyway. If
    // registration fails the guard goes on without address changes, and a null avviso tells Guarda
    // to leave rete out of its waits.
    if (rete != nullptr && NotifyUnicastIpAddressChange(AF_UNSPEC, indirizzoCambiato, rete, FALSE,
                                                        &avviso) != NO_ERROR) {
      avviso = nullptr;
    }
  }

  ~Interno() {
    // Aspetta che un avviso in corso sia finito: dopo, nessuno tocca più l'evento.
    if (avviso != nullptr) CancelMibChangeNotify2(avviso);
    // By now the guard thread has been joined by ~GuardiaFirewall, so no wait is using these
    // handles.
    for (HANDLE h : {fine, richiesta, rete}) {
      if (h != nullptr) CloseHandle(h);
    }
  }

  Interno(const Interno&) = delete;
  Interno& operator=(const Interno&) = delete;

  // The slow part runs without the mutex, so Ultima waits at most for an assignment. letta is
  // taken when the reading ends, and the pause between rereads counts from there.
  void Leggi() {
    nucleo::StatoFirewall stato = leggi();
    std::lock_guard<std::mutex> lk(mu);
    ultima = std::move(stato);
    letta = Orologio::now();
  }

  // Un'ondata di cambi (un Wi-Fi che si ricollega ne dà parecchi) vale una lettura, alla sua
  // fine. Falso se intanto è stata chiesta la fine.
  bool AspettaLaQuiete() const {
    nucleo::Ondata ondata;
    // When both are raised WaitForMultipleObjects reports the lowest index, so a request to stop
    // wins over a stream of changes.
    const std::array<HANDLE, 2> attese{fine, rete};
    for (;;) {
      // rete stays raised until lowered by hand, and the wait below would return at once. Lowering
      // it before the wait loses nothing: a change that comes later raises it again and goes round
      // once more.
      ResetEvent(rete);
      ondata.Avviso(nucleo::Risveglio::Rete, Orologio::now());
      const DWORD esito = WaitForMultipleObjects(2, attese.data(), FALSE,
                                                 millisecondi(*ondata.Fine() - Orologio::now()));
      if (esito == WAIT_TIMEOUT) return true;
      // Index 1 is a further change. Anything else is the stop event or a failed wait, and both
      // end the guard.
      if (esito != WAIT_OBJECT_0 + 1) return false;
    }
  }

  void Guarda() {
    // L'appartamento del thread, per tutta la sua vita: le letture non lo aprono ogni volta.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Leggi();
    const Orologio::time_point controllo = Orologio::now() + tempi.primoGadget;
    bool controllato = false;
    // Index of an event that is not there. At most three handles are waited on, so no wait returns
    // WAIT_OBJECT_0 + 64 and the comparisons below cannot match by mistake.
    constexpr DWORD Nessuno = MAXIMUM_WAIT_OBJECTS;
    std::array<HANDLE, 3> attese{fine};
    DWORD quante = 1;
    DWORD perRichiesta = Nessuno;
    DWORD perRete = Nessuno;
    // The positions depend on which events exist: with all of them fine is 0, richiesta 1 and rete
    // 2; without richiesta, rete moves to 1.
    if (richiesta != nullptr) {
      perRichiesta = quante;
      attese[quante++] = richiesta;
    }
    if (avviso != nullptr) {
      perRete = quante;
      attese[quante++] = rete;
    }
    // Without a stop event the thread makes its first reading and ends, otherwise the join in the
    // destructor would never return.
    while (fine != nullptr) {
      // The remaining time is worked out again at each turn, so other events do not push the check
      // back. Once it is done the wait has no limit.
      const DWORD attesa = controllato ? INFINITE : millisecondi(controllo - Orologio::now());
      const DWORD esito = WaitForMultipleObjects(quante, attese.data(), FALSE, attesa);
      if (esito == WAIT_TIMEOUT) {
        controllato = true;
        if (!giaLettoDaUnGadget || !giaLettoDaUnGadget()) Leggi();
      } else if (esito == WAIT_OBJECT_0 + perRete) {
        if (!AspettaLaQuiete()) break;
        Leggi();
      } else if (esito == WAIT_OBJECT_0 + perRichiesta) {
        // A request that comes too early is dropped, not postponed: whoever still wants a fresh
        // reading has to ask again.
        if (Orologio::now() - letta >= tempi.pausaRiletture) Leggi();
      } else {
        break;
      }
    }
    // Only a successful CoInitializeEx, S_FALSE included, has to be balanced.
    if (SUCCEEDED(com)) CoUninitialize();
  }

  std::function<nucleo::StatoFirewall()> leggi;
  std::function<bool()> giaLettoDaUnGadget;
  TempiGuardiaFirewall tempi;
  // Manual reset: once raised it stays up, so the thread finds it in whichever wait it enters
  // next.
  HANDLE fine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Automatic reset: requests made while a reading is running merge into one wake-up.
  HANDLE richiesta = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE rete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE avviso = nullptr;
  mutable std::mutex mu;
  std::optional<nucleo::StatoFirewall> ultima;
  Orologio::time_point letta{};  // solo il thread della guardia la scrive e la legge
  std::thread filo;
};

GuardiaFirewall::GuardiaFirewall(std::function<nucleo::StatoFirewall()> leggi,
                                 std::function<bool()> giaLettoDaUnGadget,
                                 TempiGuardiaFirewall tempi)
    : interno_(std::make_unique<Interno>(std::move(leggi), std::move(giaLettoDaUnGadget), tempi)) {
  // The thread starts only when Interno is complete. It holds a bare pointer, valid because the
  // destructor joins it before interno_ is released.
  Interno* i = interno_.get();
  interno_->filo = std::thread([i] { i->Guarda(); });
}

GuardiaFirewall::~GuardiaFirewall() {
  // A reading in progress is not interrupted: join waits for it to finish, then the handles are
  // closed. With no stop event the thread ends on its own after the first reading.
  if (interno_->fine != nullptr) SetEvent(interno_->fine);
  interno_->filo.join();
}

std::optional<nucleo::StatoFirewall> GuardiaFirewall::Ultima() const {
  std::lock_guard<std::mutex> lk(interno_->mu);
  return interno_->ultima;
}

void GuardiaFirewall::Rileggi() {
  if (interno_->richiesta != nullptr) SetEvent(interno_->richiesta);
}

nucleo::FattiFirewall LeggiFattiFirewall() {
  nucleo::FattiFirewall fatti;
  const PercorsoEseguibile eseguibile = TrovaEseguibileDelProcesso();
  // If the path is not found programma stays empty, and leggiCon then leaves the rules unread.
  if (const std::wstring* percorso = std::get_if<std::wstring>(&eseguibile)) {
    fatti.programma = sistema::Utf8DaUtf16(*percorso);
  }
  fatti.ambiente = ambiente();
  // Un thread già in un appartamento a thread singolo (RPC_E_CHANGED_MODE) va bene lo stesso.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return fatti;
  leggiCon(fatti);
  // With RPC_E_CHANGED_MODE this call added nothing to the count, and closing here would take away
  // the caller's own apartment.
  if (SUCCEEDED(com)) CoUninitialize();
  return fatti;
}

nucleo::StatoFirewall LeggiFirewall() {
  return nucleo::GiudicaFirewall(LeggiFattiFirewall());
}

namespace {

// Creata una volta e mai distrutta: vive quanto il processo.
std::atomic<GuardiaFirewall*> guardiaDelProcesso{nullptr};

}  // namespace

void AvviaGuardiaFirewallDelProcesso(std::function<bool()> giaLettoDaUnGadget) {
  static std::once_flag una;
  // Calls after the first do nothing, and their callback is ignored. The pointer is stored after
  // construction, so other threads see either null or a complete guard.
  std::call_once(una, [&] {
    guardiaDelProcesso.store(new GuardiaFirewall(LeggiFirewall, std::move(giaLettoDaUnGadget)));
  });
}

std::optional<nucleo::StatoFirewall> FirewallDelProcesso() {
  GuardiaFirewall* guardia = guardiaDelProcesso.load();
  return guardia == nullptr ? std::nullopt : guardia->Ultima();
}

void RileggiFirewallDelProcesso() {
  if (GuardiaFirewall* guardia = guardiaDelProcesso.load()) guardia->Rileggi();
}

}  // namespace programma
