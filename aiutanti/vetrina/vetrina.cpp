// ticchetto-vetrina --porta N --uso FILE --diagnostica FILE [--errore-disinstalla TESTO]
//
// Serve il router vero sul server vero. I due record si leggono dai file JSON a ogni richiesta,
// così una prova li cambia tra una richiesta e l'altra; un file che non si legge dà il record
// iniziale. I file hanno la forma dei documenti: le chiavi che mancano restano come nel record
// iniziale, una chiave sconosciuta o ripetuta, un tipo sbagliato o un JSON non valido fanno
// scartare tutto il file. La disinstallazione non tocca niente: riesce, o fallisce con il
// testo dato, e scrive "disinstalla" su una riga. Appena in ascolto scrive "pronto <porta>".
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/mux.h"
#include "nucleo/testo.h"
#include "rete/server_http.h"

namespace {

struct Valore;
using Oggetto = std::vector<std::pair<std::string, Valore>>;

// Quanto serve per i due documenti: niente liste e niente numeri con la virgola.
struct Valore {
  std::variant<std::nullptr_t, bool, std::int64_t, std::string, std::shared_ptr<Oggetto>> v;
};

// Un lettore JSON severo, per file scritti a mano nelle prove.
class Lettore {
 public:
  explicit Lettore(std::string_view testo) : t_(testo) {}

  std::optional<Valore> Documento() {
    std::optional<Valore> v = valore(0);
    spazi();
    if (!v || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  void spazi() {
    while (i_ < t_.size() &&
           (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) {
      ++i_;
    }
  }

  bool parola(std::string_view p) {
    if (t_.substr(i_, p.size()) != p) return false;
    i_ += p.size();
    return true;
  }

  std::optional<Valore> valore(int profondita) {
    spazi();
    if (i_ >= t_.size() || profondita > 4) return std::nullopt;
    const char c = t_[i_];
    if (c == '{') return oggetto(profondita);
    if (c == '"') {
      auto s = stringa();
      if (!s) return std::nullopt;
      return Valore{std::move(*s)};
    }
    if (parola("null")) return Valore{nullptr};
    if (parola("true")) return Valore{true};
    if (parola("false")) return Valore{false};
    return intero();
  }

  std::optional<Valore> oggetto(int profondita) {
    ++i_;
    auto o = std::make_shared<Oggetto>();
    spazi();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return Valore{o};
    }
    for (;;) {
      spazi();
      auto chiave = stringa();
      if (!chiave) return std::nullopt;
      for (const auto& [k, v] : *o)
        if (k == *chiave) return std::nullopt;
      spazi();
      if (i_ >= t_.size() || t_[i_] != ':') return std::nullopt;
      ++i_;
      auto v = valore(profondita + 1);
      if (!v) return std::nullopt;
      o->emplace_back(std::move(*chiave), std::move(*v));
      spazi();
      if (i_ < t_.size() && t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < t_.size() && t_[i_] == '}') {
        ++i_;
        return Valore{o};
      }
      return std::nullopt;
    }
  }

  // Solo interi: una frazione o un esponente non stanno in un record.
  std::optional<Valore> intero() {
    const std::size_t inizio = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    const std::size_t cifre = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9')
      ++i_;
    if (i_ == cifre || (t_[cifre] == '0' && i_ - cifre > 1)) return std::nullopt;
    std::int64_t n = 0;
    const auto [fine, ec] = std::from_chars(t_.data() + inizio, t_.data() + i_, n);
    if (ec != std::errc{} || fine != t_.data() + i_) return std::nullopt;
    return Valore{n};
  }

  std::optional<unsigned> quattroCifre() {
    if (t_.size() - i_ < 4) return std::nullopt;
    unsigned n = 0;
    const auto [fine, ec] = std::from_chars(t_.data() + i_, t_.data() + i_ + 4, n, 16);
    if (ec != std::errc{} || fine != t_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return n;
  }

  // I byte oltre ASCII passano come sono, anche se non sono UTF-8: così una prova può
  // mostrare cosa ne fa lo scrittore dei documenti.
  std::optional<std::string> stringa() {
    if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
    ++i_;
    std::string s;
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return s;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      const char e = t_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          s += e;
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          auto alta = quattroCifre();
          if (!alta || (*alta >= 0xDC00 && *alta <= 0xDFFF)) return std::nullopt;
          char32_t c32 = *alta;
          if (*alta >= 0xD800 && *alta <= 0xDBFF) {
            if (!parola("\\u")) return std::nullopt;
            auto bassa = quattroCifre();
            if (!bassa || *bassa < 0xDC00 || *bassa > 0xDFFF) return std::nullopt;
            c32 = 0x10000 + ((*alta - 0xD800) << 10) + (*bassa - 0xDC00);
          }
          nucleo::AggiungiUTF8(s, c32);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Assegna i campi di un oggetto, chiave per chiave; falso per una chiave sconosciuta o un
// tipo sbagliato.
class Campi {
 public:
  explicit Campi(const Valore& v) {
    auto o = std::get_if<std::shared_ptr<Oggetto>>(&v.v);
    if (o) oggetto_ = o->get();
  }
  bool Valido() const { return oggetto_ && ok_; }

  template <class F>
  Campi& Con(std::string_view chiave, F&& assegna) {
    if (!oggetto_) return *this;
    for (const auto& [k, v] : *oggetto_) {
      if (k == chiave) {
        ok_ = ok_ && assegna(v);
        ++usati_;
      }
    }
    return *this;
  }
  bool Tutti() const { return Valido() && usati_ == oggetto_->size(); }

 private:
  const Oggetto* oggetto_ = nullptr;
  bool ok_ = true;
  std::size_t usati_ = 0;
};

template <class T>
auto in(T& campo) {
  return [&campo](const Valore& v) {
    auto p = std::get_if<T>(&v.v);
    if (p) campo = *p;
    return p != nullptr;
  };
}

template <class T>
auto forse(std::optional<T>& campo) {
  return [&campo](const Valore& v) {
    if (std::holds_alternative<std::nullptr_t>(v.v)) {
      campo.reset();
      return true;
    }
    auto p = std::get_if<T>(&v.v);
    if (p) campo = *p;
    return p != nullptr;
  };
}

auto sessione(nucleo::Sessione& s) {
  return [&s](const Valore& v) {
    return Campi(v).Con("percento", forse(s.Percento)).Con("si_azzera", forse(s.SiAzzera)).Tutti();
  };
}

std::optional<Valore> leggiFile(const std::string& percorso) {
  std::ifstream f(percorso, std::ios::binary);
  if (!f) return std::nullopt;
  const std::string testo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return Lettore(testo).Documento();
}

nucleo::Uso leggiUso(const std::string& percorso) {
  const auto v = leggiFile(percorso);
  if (!v) return nucleo::UsoIniziale();
  nucleo::Uso u = nucleo::UsoIniziale();
  const bool ok = Campi(*v)
                      .Con("sessione_5h", sessione(u.Sessione5h))
                      .Con("settimana", sessione(u.Settimana))
                      .Con("lavorando", in(u.Lavorando))
                      .Con("aggiornato", forse(u.Aggiornato))
                      .Con("stato", in(u.Stato))
                      .Tutti();
  return ok ? u : nucleo::UsoIniziale();
}

nucleo::Diagnostica leggiDiagnostica(const std::string& percorso) {
  const auto v = leggiFile(percorso);
  if (!v) return {};
  nucleo::Diagnostica d;
  const bool ok = Campi(*v)
                      .Con("credenziali_trovate", in(d.CredenzialiTrovate))
                      .Con("ip", in(d.IP))
                      .Con("url_gadget", in(d.URLGadget))
                      .Con("versione", in(d.Versione))
                      .Con("prossimo_tentativo", in(d.ProssimoTentativo))
                      .Tutti();
  return ok ? d : nucleo::Diagnostica{};
}

struct Argomenti {
  std::optional<std::uint16_t> porta;
  std::optional<std::string> uso, diagnostica, erroreDisinstalla;
};

std::optional<Argomenti> leggiArgomenti(int argc, char** argv) {
  Argomenti a;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view nome = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string valore = argv[i + 1];
    if (nome == "--porta") {
      unsigned n = 0;
      const auto [fine, ec] = std::from_chars(valore.data(), valore.data() + valore.size(), n);
      if (ec != std::errc{} || fine != valore.data() + valore.size() || n > 65535) {
        return std::nullopt;
      }
      a.porta = static_cast<std::uint16_t>(n);
    } else if (nome == "--uso") {
      a.uso = valore;
    } else if (nome == "--diagnostica") {
      a.diagnostica = valore;
    } else if (nome == "--errore-disinstalla") {
      a.erroreDisinstalla = valore;
    } else {
      return std::nullopt;
    }
  }
  if (!a.porta || !a.uso || !a.diagnostica) return std::nullopt;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Argomenti> a = leggiArgomenti(argc, argv);
  if (!a) {
    std::cerr << "uso: ticchetto-vetrina --porta N --uso FILE --diagnostica FILE "
                 "[--errore-disinstalla TESTO]\n";
    return 2;
  }
  rete::EsitoAscolto esito = rete::ServerHTTP::Ascolta(*a->porta);
  if (esito.errore) {
    std::cerr << esito.errore->Testo() << "\n";
    return 1;
  }
  std::cout << "pronto " << esito.server->Porta() << std::endl;

  // I record si rileggono dai file a ogni richiesta, così una prova li cambia mentre il
  // server gira; il documento si scrive qui, come lo scriverebbe il giro del programma.
  nucleo::Mux mux = nucleo::NuovoMux(
      [f = *a->uso] { return nucleo::Condividi(nucleo::DocumentoUso(leggiUso(f))); },
      [f = *a->diagnostica] {
        return nucleo::Condividi(nucleo::DocumentoDiagnostica(leggiDiagnostica(f)));
      },
                                       [e = a->erroreDisinstalla]() -> nucleo::ForseErrore {
                                         std::cout << "disinstalla" << std::endl;
                                         if (e) return nucleo::Errore(*e);
                                         return std::nullopt;
                                       });
  if (auto errore = esito.server->Servi(std::move(mux))) {
    std::cerr << errore->Testo() << "\n";
    return 1;
  }
  return 0;
}
