#include "nucleo/json_lettore.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "nucleo/ascii.h"
#include "nucleo/testo.h"

namespace nucleo {

namespace {

struct campo;

// Un record annidato: i suoi campi e, se serve saperlo, dove annotare che la chiave c'era
// (anche col valore null).
struct record {
  std::span<const campo> campi;
  bool* visto = nullptr;
};

// Un oggetto di interi con chiavi qualunque, nell'ordine del testo.
using interiPerChiave = std::vector<std::pair<std::string, std::int64_t>>;

// Dove finisce il valore di una chiave: un testo, un numero, un vero o falso, un intero, un
// record con i suoi campi o un oggetto di interi. Null lascia il bersaglio com'era.
using bersaglio =
    std::variant<std::string*, double*, record, bool*, std::optional<std::string>*,
                 std::optional<std::int64_t>*, std::optional<double>*, interiPerChiave*>;

// Le chiavi che nessun campo nomina, ciascuna col testo esatto del suo valore (già controllato),
// nell'ordine della risposta.
using altreChiavi = std::vector<std::pair<std::string, std::string_view>>;

struct campo {
  std::string_view nome;
  bersaglio dove;
};

constexpr bool bianco(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr char32_t sostituto = 0xFFFD;

// Vero se il numero JSON (già valido) sta oltre il double più grande: from_chars dà
// "fuori scala" anche per i numeri troppo piccoli, che invece diventano zero.
bool troppoGrande(std::string_view numero) {
  std::size_t i = numero.front() == '-' ? 1 : 0;
  std::int64_t cifreIntere = 0;
  std::int64_t primaSignificativa = 0;  // esponente decimale della prima cifra non zero
  bool trovata = false;
  for (; i < numero.size() && CifraASCII(numero[i]); ++i, ++cifreIntere) {
    if (!trovata && numero[i] != '0') {
      trovata = true;
      primaSignificativa = -cifreIntere;  // corretto sotto, quando si sa quante cifre intere
    }
  }
  if (trovata) {
    primaSignificativa += cifreIntere - 1;
  }
  if (i < numero.size() && numero[i] == '.') {
    ++i;
    for (std::int64_t k = 1; i < numero.size() && CifraASCII(numero[i]); ++i, ++k) {
      if (!trovata && numero[i] != '0') {
        trovata = true;
        primaSignificativa = -k;
      }
    }
  }
  if (!trovata) return false;
  std::int64_t esponente = 0;
  if (i < numero.size()) {
    ++i;  // 'e' o 'E'
    const bool meno = numero[i] == '-';
    if (numero[i] == '+' || numero[i] == '-') ++i;
    for (; i < numero.size(); ++i) {
      if (esponente < 1'000'000'000'000'000) esponente = esponente * 10 + (numero[i] - '0');
    }
    if (meno) esponente = -esponente;
  }
  return primaSignificativa + esponente > 0;
}

class lettoreJSON {
 public:
  explicit lettoreJSON(std::string_view testo) : t_(testo) {}

  const ForseErrore& ErroreTrovato() const { return errore_; }
  bool Finito() const { return p_ == t_.size(); }

  void SaltaBianco() {
    while (p_ < t_.size() && bianco(t_[p_]))
      ++p_;
  }

  // Un record al livello corrente: un oggetto o null. La ricorsione segue solo lo schema.
  bool Record(std::span<const campo> campi, std::string_view chiave, altreChiavi* altre = nullptr) {
    SaltaBianco();
    if (prendiNull()) return true;
    if (!prendi('{')) return erroreTipo("un oggetto", chiave);
    SaltaBianco();
    if (prendi('}')) return true;
    for (;;) {
      std::string nome;
      if (!chiaveEDuePunti(&nome)) return false;
      const campo* c = trova(campi, nome);
      if (c == nullptr) {
        SaltaBianco();
        const std::size_t inizio = p_;
        if (!salta()) return false;
        if (altre != nullptr) altre->emplace_back(std::move(nome), t_.substr(inizio, p_ - inizio));
      } else if (!valore(*c, nome)) {
        return false;
      }
      SaltaBianco();
      if (prendi(',')) continue;
      if (prendi('}')) return true;
      return erroreSintassi("atteso ',' o '}'");
    }
  }

  // Un testo al livello corrente, decodificato.
  bool Testo(std::string& esce) {
    SaltaBianco();
    if (!prendi('"')) return erroreTipo("un testo", "");
    return stringa(&esce);
  }

  // Un array al livello corrente: il testo esatto di ciascun elemento, nell'ordine.
  bool Elementi(std::vector<std::string_view>& elementi) {
    SaltaBianco();
    if (!prendi('[')) return erroreTipo("un array", "");
    SaltaBianco();
    if (prendi(']')) return true;
    for (;;) {
      SaltaBianco();
      const std::size_t inizio = p_;
      if (!salta()) return false;
      elementi.push_back(t_.substr(inizio, p_ - inizio));
      SaltaBianco();
      if (prendi(',')) continue;
      if (prendi(']')) return true;
      return erroreSintassi("atteso ',' o ']'");
    }
  }

 private:
  static const campo* trova(std::span<const campo> campi, const std::string& nome) {
    for (const campo& c : campi) {
      if (c.nome == nome) return &c;
    }
    const std::string minuscolo = Minuscolo(nome);
    for (const campo& c : campi) {
      if (Minuscolo(c.nome) == minuscolo) return &c;
    }
    return nullptr;
  }

  bool valore(const campo& c, std::string_view chiave) {
    SaltaBianco();
    if (auto* testo = std::get_if<std::string*>(&c.dove)) {
      if (prendiNull()) return true;
      if (!prendi('"')) return erroreTipo("un testo", chiave);
      std::string s;
      if (!stringa(&s)) return false;
      **testo = std::move(s);
      return true;
    }
    if (auto* numero = std::get_if<double*>(&c.dove)) {
      if (prendiNull()) return true;
      if (p_ == t_.size() || (t_[p_] != '-' && !CifraASCII(t_[p_])))
        return erroreTipo("un numero", chiave);
      return leggiNumero(*numero);
    }
    if (auto* testo = std::get_if<std::optional<std::string>*>(&c.dove)) {
      if (prendiNull()) return true;
      if (!prendi('"')) return erroreTipo("un testo", chiave);
      std::string s;
      if (!stringa(&s)) return false;
      **testo = std::move(s);
      return true;
    }
    if (auto* vero = std::get_if<bool*>(&c.dove)) {
      if (prendiNull()) return true;
      if (prendiParola("true")) {
        **vero = true;
      } else if (prendiParola("false")) {
        **vero = false;
      } else {
        return erroreTipo("true o false", chiave);
      }
      return true;
    }
    if (auto* forse = std::get_if<std::optional<double>*>(&c.dove)) {
      if (prendiNull()) return true;
      if (p_ == t_.size() || (t_[p_] != '-' && !CifraASCII(t_[p_])))
        return erroreTipo("un numero", chiave);
      double v = 0;
      if (!leggiNumero(&v)) return false;
      **forse = v;
      return true;
    }
    if (auto* intero = std::get_if<std::optional<std::int64_t>*>(&c.dove)) {
      if (prendiNull()) return true;
      return leggiIntero(**intero, chiave);
    }
    if (auto* interi = std::get_if<interiPerChiave*>(&c.dove)) {
      if (prendiNull()) return true;
      return leggiInteri(**interi, chiave);
    }
    const record& r = std::get<record>(c.dove);
    if (r.visto != nullptr) *r.visto = true;
    return Record(r.campi, chiave);
  }

  // Un oggetto i cui valori sono tutti interi; una chiave ripetuta prende l'ultimo valore e
  // resta al suo primo posto.
  bool leggiInteri(interiPerChiave& esce, std::string_view chiave) {
    if (!prendi('{')) return erroreTipo("un oggetto", chiave);
    SaltaBianco();
    if (prendi('}')) return true;
    for (;;) {
      std::string nome;
      if (!chiaveEDuePunti(&nome)) return false;
      SaltaBianco();
      std::optional<std::int64_t> v;
      if (!leggiIntero(v, nome)) return false;
      bool ripetuta = false;
      for (auto& [nota, valore] : esce) {
        if (nota == nome) {
          valore = *v;
          ripetuta = true;
          break;
        }
      }
      if (!ripetuta) esce.emplace_back(std::move(nome), *v);
      SaltaBianco();
      if (prendi(',')) continue;
      if (prendi('}')) return true;
      return erroreSintassi("atteso ',' o '}'");
    }
  }

  // Un numero JSON senza frazione né esponente che stia in 64 bit.
  bool leggiIntero(std::optional<std::int64_t>& esce, std::string_view chiave) {
    const std::size_t inizio = p_;
    if (p_ == t_.size() || (t_[p_] != '-' && !CifraASCII(t_[p_])))
      return erroreTipo("un numero intero", chiave);
    if (!leggiNumero(nullptr)) return false;
    const std::string_view numero = t_.substr(inizio, p_ - inizio);
    std::int64_t v = 0;
    const auto [fine, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), v);
    if (ec != std::errc() || fine != numero.data() + numero.size()) {
      p_ = inizio;
      return erroreTipo("un numero intero", chiave);
    }
    esce = v;
    return true;
  }

  // Salta un valore qualunque senza ricorsione: la pila dei contenitori aperti sta sul heap,
  // così anche un milione di '[' non consuma la pila del task.
  bool salta() {
    std::vector<bool> dentroOggetto;
    for (;;) {
      // Qui comincia un valore.
      SaltaBianco();
      if (p_ == t_.size()) return erroreSintassi("atteso un valore");
      const char c = t_[p_];
      bool chiuso = true;  // il valore è già finito?
      if (c == '{' || c == '[') {
        ++p_;
        SaltaBianco();
        if (!prendi(c == '{' ? '}' : ']')) {
          dentroOggetto.push_back(c == '{');
          chiuso = false;
        }
      } else if (c == '"') {
        ++p_;
        if (!stringa(nullptr)) return false;
      } else if (c == '-' || CifraASCII(c)) {
        if (!leggiNumero(nullptr)) return false;
      } else if (!prendiParola("null") && !prendiParola("true") && !prendiParola("false")) {
        return erroreSintassi("atteso un valore");
      }
      // Dopo un valore finito si chiudono i contenitori finché ne serve un altro.
      while (chiuso) {
        if (dentroOggetto.empty()) return true;
        SaltaBianco();
        if (prendi(',')) {
          chiuso = false;
        } else if (prendi(dentroOggetto.back() ? '}' : ']')) {
          dentroOggetto.pop_back();
        } else {
          return erroreSintassi(dentroOggetto.back() ? "atteso ',' o '}'" : "atteso ',' o ']'");
        }
      }
      if (dentroOggetto.back()) {
        if (!chiaveEDuePunti(nullptr)) return false;
      }
    }
  }

  // La chiave di un membro d'oggetto e i due punti che la seguono, spazi compresi; `nome` nullo
  // se la chiave va solo controllata.
  bool chiaveEDuePunti(std::string* nome) {
    SaltaBianco();
    if (!prendi('"')) return erroreSintassi("attesa una chiave tra virgolette");
    if (!stringa(nome)) return false;
    SaltaBianco();
    if (!prendi(':')) return erroreSintassi("atteso ':'");
    return true;
  }

  // Il resto di una stringa dopo la virgoletta d'apertura; `esce` nullo se va solo controllata.
  bool stringa(std::string* esce) {
    for (;;) {
      if (p_ == t_.size()) return erroreSintassi("stringa non chiusa");
      const unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return erroreSintassi("carattere di controllo in una stringa");
      if (c == '\\') {
        if (!sequenza(esce)) return false;
        continue;
      }
      const std::size_t n = DecodificaUTF8(t_, p_).lunghezza;
      if (n == 0) {
        if (esce) AggiungiUTF8(*esce, sostituto);
        ++p_;
      } else {
        if (esce) esce->append(t_.substr(p_, n));
        p_ += n;
      }
    }
  }

  bool sequenza(std::string* esce) {
    ++p_;  // la barra rovescia
    if (p_ == t_.size()) return erroreSintassi("stringa non chiusa");
    const char c = t_[p_++];
    char semplice = 0;
    switch (c) {
      case '"':
        semplice = '"';
        break;
      case '\\':
        semplice = '\\';
        break;
      case '/':
        semplice = '/';
        break;
      case 'b':
        semplice = '\b';
        break;
      case 'f':
        semplice = '\f';
        break;
      case 'n':
        semplice = '\n';
        break;
      case 'r':
        semplice = '\r';
        break;
      case 't':
        semplice = '\t';
        break;
      case 'u':
        break;
      default:
        return erroreSintassi("sequenza di escape non valida");
    }
    if (c != 'u') {
      if (esce) *esce += semplice;
      return true;
    }
    char32_t u = 0;
    if (!quattroCifre(p_, u)) return erroreSintassi("\\u senza quattro cifre esadecimali");
    p_ += 4;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Un surrogato alto vale solo se lo segue subito un \u basso; se no il seguente si legge
      // per conto suo.
      char32_t basso = 0;
      if (p_ + 1 < t_.size() && t_[p_] == '\\' && t_[p_ + 1] == 'u' &&
          quattroCifre(p_ + 2, basso) && basso >= 0xDC00 && basso <= 0xDFFF) {
        p_ += 6;
        u = 0x10000 + ((u - 0xD800) << 10) + (basso - 0xDC00);
      } else {
        u = sostituto;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = sostituto;
    }
    if (esce) AggiungiUTF8(*esce, u);
    return true;
  }

  bool quattroCifre(std::size_t da, char32_t& u) const {
    if (t_.size() - da < 4) return false;
    u = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = ValoreEsadecimale(t_[da + k]);
      if (v < 0) return false;
      u = u * 16 + static_cast<char32_t>(v);
    }
    return true;
  }

  // Prima la grammatica di RFC 8259, poi from_chars, che non dipende dalla localizzazione.
  bool leggiNumero(double* esce) {
    const std::size_t inizio = p_;
    prendi('-');
    if (prendi('0')) {
      // niente zeri in testa
    } else if (p_ < t_.size() && CifraASCII(t_[p_])) {
      while (p_ < t_.size() && CifraASCII(t_[p_]))
        ++p_;
    } else {
      return erroreSintassi("numero non valido");
    }
    if (prendi('.')) {
      if (!almenoUnaCifra()) return erroreSintassi("numero non valido");
    }
    if (prendi('e') || prendi('E')) {
      if (!prendi('+')) prendi('-');
      if (!almenoUnaCifra()) return erroreSintassi("numero non valido");
    }
    if (esce == nullptr) return true;
    const std::string_view numero = t_.substr(inizio, p_ - inizio);
    double v = 0;
    const auto [fine, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), v);
    if (ec == std::errc::result_out_of_range) {
      if (troppoGrande(numero)) return errore("numero troppo grande per un double", inizio);
      v = numero.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || fine != numero.data() + numero.size()) {
      return errore("numero non leggibile", inizio);
    }
    *esce = v;
    return true;
  }

  bool almenoUnaCifra() {
    if (p_ == t_.size() || !CifraASCII(t_[p_])) return false;
    while (p_ < t_.size() && CifraASCII(t_[p_]))
      ++p_;
    return true;
  }

  bool prendi(char c) {
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool prendiParola(std::string_view parola) {
    if (t_.substr(p_, parola.size()) != parola) return false;
    p_ += parola.size();
    return true;
  }

  bool prendiNull() { return prendiParola("null"); }

  bool errore(std::string_view cosa, std::size_t dove) {
    errore_ = nucleo::Errore("JSON non valido: " + std::string(cosa) + " (byte " +
                             std::to_string(dove) + ")");
    return false;
  }

  bool erroreSintassi(std::string_view cosa) {
    if (p_ == t_.size()) return errore(std::string(cosa) + ", testo finito", p_);
    return errore(cosa, p_);
  }

  bool erroreTipo(std::string_view atteso, std::string_view chiave) {
    if (chiave.empty()) return errore("atteso " + std::string(atteso) + " in cima", p_);
    return errore("atteso " + std::string(atteso) + " per \"" + std::string(chiave) + "\"", p_);
  }

  std::string_view t_;
  std::size_t p_ = 0;
  ForseErrore errore_;
};

// Il primo valore del testo come record; con `tutto`, dopo il valore solo spazio bianco.
ForseErrore decodifica(std::string_view testo, std::span<const campo> campi, bool tutto,
                       altreChiavi* altre = nullptr) {
  lettoreJSON l(testo);
  l.SaltaBianco();
  if (l.Finito()) return Errore("JSON non valido: nessun valore");
  if (!l.Record(campi, "", altre)) return l.ErroreTrovato();
  if (tutto) {
    l.SaltaBianco();
    if (!l.Finito()) return Errore("JSON non valido: altro testo dopo il valore");
  }
  return std::nullopt;
}

constexpr std::string_view prefissoSettimana = "seven_day_";

// Un'altra finestra settimanale: un oggetto con `utilization` numero e `resets_at` testo o null.
// Una chiave ripetuta sostituisce la sua finestra al suo posto.
void leggiAltraSettimana(std::vector<FinestraNominata>& altre, const std::string& chiave,
                         std::string_view testo) {
  std::optional<double> utilizzo;
  std::optional<std::string> azzeramento;
  const campo campi[] = {{"utilization", &utilizzo}, {"resets_at", &azzeramento}};
  lettoreJSON l(testo);
  const bool letta = l.Record(campi, chiave);
  auto trovata = std::find_if(altre.begin(), altre.end(),
                              [&](const FinestraNominata& f) { return f.Chiave == chiave; });
  if (!letta || !utilizzo) {
    if (trovata != altre.end()) altre.erase(trovata);
    return;
  }
  FinestraNominata f{chiave, {*utilizzo, azzeramento.value_or(""), true}};
  if (trovata != altre.end()) {
    *trovata = std::move(f);
  } else {
    altre.push_back(std::move(f));
  }
}

// Il testo di un numero JSON, null o assente (vuoto); nullopt per ogni altra forma.
std::optional<std::string> testoDelNumero(const altreChiavi& campi, std::string_view nome) {
  std::string_view trovato;
  for (const auto& [chiave, testo] : campi) {
    if (UgualiSenzaMaiuscole(chiave, nome)) trovato = testo;
  }
  if (trovato.empty() || trovato == "null") return std::string();
  if (trovato.front() == '-' || CifraASCII(trovato.front())) return std::string(trovato);
  return std::nullopt;
}

// L'uso extra: solo con `is_enabled` true; un campo d'altra forma fa saltare la parte intera.
std::optional<UsoExtra> leggiExtra(std::string_view testo) {
  bool acceso = false;
  UsoExtra extra;
  const campo campi[] = {{"is_enabled", &acceso}, {"utilization", &extra.Utilization}};
  altreChiavi importi;
  lettoreJSON l(testo);
  if (!l.Record(campi, "extra_usage", &importi) || !acceso) return std::nullopt;
  std::optional<std::string> usati = testoDelNumero(importi, "used_credits");
  std::optional<std::string> tetto = testoDelNumero(importi, "monthly_limit");
  if (!usati || !tetto) return std::nullopt;
  extra.UsedCredits = std::move(*usati);
  extra.MonthlyLimit = std::move(*tetto);
  return extra;
}

// Una voce della lista `limits`; un elemento d'altra forma si salta.
struct voceLimite {
  std::string kind;
  std::optional<double> percent;
  std::optional<std::string> resetsAt;
  std::optional<std::string> nome;
  std::optional<std::string> superficie;
  std::optional<std::string> gravita;
};

// La gravità passa solo se è una parola breve di lettere, cifre, '_' o '-': un testo che poi
// diventa una classe o un confronto nella pagina non ha bisogno d'altro. Il valore si legge a
// parte, così una gravità d'altro tipo vale nessuna senza far saltare la voce.
std::optional<std::string> gravitaDi(const altreChiavi& campi) {
  std::string_view trovato;
  for (const auto& [chiave, testo] : campi) {
    if (UgualiSenzaMaiuscole(chiave, "severity")) trovato = testo;
  }
  std::string parola;
  lettoreJSON l(trovato);
  if (trovato.empty() || !l.Testo(parola)) return std::nullopt;
  constexpr std::size_t piuLunga = 32;
  const bool semplice = !parola.empty() && parola.size() <= piuLunga &&
                        std::all_of(parola.begin(), parola.end(), [](char c) {
                          return LetteraASCII(c) || CifraASCII(c) || c == '_' || c == '-';
                        });
  if (!semplice) return std::nullopt;
  return parola;
}

std::optional<voceLimite> leggiVoce(std::string_view testo) {
  voceLimite v;
  const campo modello[] = {{"display_name", &v.nome}};
  const campo ambito[] = {{"model", record{modello}}, {"surface", &v.superficie}};
  const campo campi[] = {{"kind", &v.kind},
                         {"percent", &v.percent},
                         {"resets_at", &v.resetsAt},
                         {"scope", record{ambito}}};
  altreChiavi altre;
  lettoreJSON l(testo);
  if (!l.Record(campi, "limits", &altre)) return std::nullopt;
  v.gravita = gravitaDi(altre);
  return v;
}

// Dalla lista `limits`: le due finestre, se la risposta non ne nomina nessuna, la loro gravità e
// i limiti d'un solo modello o, senza modello, d'una sola superficie. Un tipo sconosciuto si
// salta.
void leggiLimiti(Risposta& r, const std::vector<std::string_view>& elementi) {
  const bool senzaFinestre = !r.FiveHour.Presente && !r.SevenDay.Presente;
  for (const std::string_view testo : elementi) {
    const std::optional<voceLimite> v = leggiVoce(testo);
    if (!v || !v->percent) continue;
    if (v->kind == "session" || v->kind == "weekly_all") {
      const bool sessione = v->kind == "session";
      (sessione ? r.GravitaSessione : r.GravitaSettimana) = v->gravita;
      if (senzaFinestre) {
        Finestra& f = sessione ? r.FiveHour : r.SevenDay;
        f = Finestra{*v->percent, v->resetsAt.value_or(""), true};
      }
    } else if (v->kind == "weekly_scoped") {
      const bool modello = v->nome && !v->nome->empty();
      if (!modello && (!v->superficie || v->superficie->empty())) continue;
      r.PerModello.push_back({modello ? *v->nome : *v->superficie, *v->percent,
                              v->resetsAt.value_or(""), !modello, v->gravita});
    }
  }
}
}  // namespace

Esito<Credenziali> DecodificaCredenziali(std::string_view testo) {
  Credenziali nuovo;
  const campo oauth[] = {{"accessToken", &nuovo.ClaudeAiOauth.AccessToken}};
  const campo cima[] = {{"claudeAiOauth", record{oauth}}};
  if (auto e = decodifica(testo, cima, true)) return *e;
  return nuovo;
}

Esito<Risposta> DecodificaRisposta(std::string_view corpo) {
  Risposta nuova;
  const campo cinqueOre[] = {{"utilization", &nuova.FiveHour.Utilization},
                             {"resets_at", &nuova.FiveHour.ResetsAt}};
  const campo setteGiorni[] = {{"utilization", &nuova.SevenDay.Utilization},
                               {"resets_at", &nuova.SevenDay.ResetsAt}};
  const campo cima[] = {{"five_hour", record{cinqueOre, &nuova.FiveHour.Presente}},
                        {"seven_day", record{setteGiorni, &nuova.SevenDay.Presente}}};
  altreChiavi altre;
  if (auto e = decodifica(corpo, cima, false, &altre)) return *e;
  // Le parti in più si leggono una per una dal loro testo: una che manca, vale null o ha una
  // forma inattesa si salta, senza far fallire il giro.
  std::vector<std::string_view> limiti;
  for (const auto& [nome, testo] : altre) {
    const std::string chiave = Minuscolo(nome);
    if (chiave.starts_with(prefissoSettimana) && chiave.size() > prefissoSettimana.size()) {
      leggiAltraSettimana(nuova.AltreSettimane, chiave, testo);
    } else if (chiave == "extra_usage") {
      nuova.Extra = leggiExtra(testo);
    } else if (chiave == "limits") {
      limiti.clear();
      lettoreJSON l(testo);
      if (!l.Elementi(limiti)) limiti.clear();
    }
  }
  leggiLimiti(nuova, limiti);
  return nuova;
}

Esito<Uso> DecodificaDocumentoUso(std::string_view testo) {
  Uso uso = UsoIniziale();
  const campo cinqueOre[] = {{"percento", &uso.Sessione5h.Percento},
                             {"si_azzera", &uso.Sessione5h.SiAzzera}};
  const campo settimana[] = {{"percento", &uso.Settimana.Percento},
                             {"si_azzera", &uso.Settimana.SiAzzera}};
  const campo cima[] = {{"sessione_5h", record{cinqueOre}},
                        {"settimana", record{settimana}},
                        {"lavorando", &uso.Lavorando},
                        {"aggiornato", &uso.Aggiornato},
                        {"stato", &uso.Stato}};
  if (auto e = decodifica(testo, cima, true)) return *e;
  return uso;
}

Esito<Diagnostica> DecodificaDocumentoDiagnostica(std::string_view testo) {
  Diagnostica diagnostica;
  const campo cima[] = {{"credenziali_trovate", &diagnostica.CredenzialiTrovate},
                        {"ip", &diagnostica.IP},
                        {"url_gadget", &diagnostica.URLGadget},
                        {"versione", &diagnostica.Versione},
                        {"prossimo_tentativo", &diagnostica.ProssimoTentativo}};
  if (auto e = decodifica(testo, cima, true)) return *e;
  return diagnostica;
}

Esito<Punto> DecodificaRigaStorico(std::string_view riga) {
  std::optional<std::int64_t> ora;
  Punto punto;
  const campo cima[] = {{"ora", &ora}, {"percento", &punto.Percento}};
  if (auto e = decodifica(riga, cima, true)) return *e;
  if (!ora) return Errore("riga dello storico senza \"ora\"");
  punto.Ora = *ora;
  return punto;
}

}  // namespace nucleo
