// ticchetto-vetrina --porta N --uso FILE --diagnostica FILE [--errore-disinstalla TESTO]
//
// Serve il router vero sul server vero. I due record si leggono dai file JSON a ogni richiesta,
// così una prova li cambia tra una richiesta e l'altra. I file hanno la forma dei documenti e si
// leggono col lettore JSON del programma: le chiavi che mancano restano come nel record iniziale,
// un tipo sbagliato o un JSON non valido fanno scartare tutto il file, che dà il record iniziale.
// La disinstallazione non tocca niente: riesce, o fallisce con il testo dato, e scrive
// "disinstalla" su una riga. Appena in ascolto scrive "pronto <porta>".
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nucleo/documenti.h"
#include "nucleo/errore.h"
#include "nucleo/json_lettore.h"
#include "nucleo/limiti.h"
#include "nucleo/metriche.h"
#include "nucleo/mux.h"
#include "nucleo/pagine.h"
#include "rete/server_http.h"

namespace {

std::optional<std::string> leggiFile(const std::string& percorso) {
  std::ifstream f(percorso, std::ios::binary);
  if (!f) return std::nullopt;
  std::string testo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return testo;
}

// I record si leggono col lettore JSON del programma; un file che manca o non si decodifica
// dà il record iniziale.
nucleo::Uso leggiUso(const std::string& percorso) {
  const auto testo = leggiFile(percorso);
  if (!testo) return nucleo::UsoIniziale();
  const auto uso = nucleo::DecodificaDocumentoUso(*testo);
  const auto* letto = std::get_if<nucleo::Uso>(&uso);
  return letto ? *letto : nucleo::UsoIniziale();
}

nucleo::Diagnostica leggiDiagnostica(const std::string& percorso) {
  const auto testo = leggiFile(percorso);
  if (!testo) return {};
  const auto diagnostica = nucleo::DecodificaDocumentoDiagnostica(*testo);
  const auto* letta = std::get_if<nucleo::Diagnostica>(&diagnostica);
  return letta ? *letta : nucleo::Diagnostica{};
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
  auto esito = rete::ServerHTTP::Ascolta(*a->porta);
  if (const nucleo::Errore* e = nucleo::ErroreDi(esito)) {
    std::cerr << e->Testo() << "\n";
    return 1;
  }
  rete::ServerHTTP& server = *std::get<0>(esito);
  std::cout << "pronto " << server.Porta() << std::endl;

  // I record si rileggono dai file a ogni richiesta, così una prova li cambia mentre il
  // server gira; il documento si scrive qui, come lo scriverebbe il giro del programma.
  nucleo::Mux mux = nucleo::NuovoMux({
      .Uso = [f = *a->uso] { return nucleo::Condividi(nucleo::DocumentoUso(leggiUso(f))); },
      .Diagnostica =
          [f = *a->diagnostica] {
            return nucleo::Condividi(nucleo::DocumentoDiagnostica(leggiDiagnostica(f)));
          },
      .Limiti =
          [f = *a->uso] { return nucleo::Condividi(nucleo::DocumentoLimiti({}, leggiUso(f))); },
      .Metriche =
          [f = *a->uso] { return nucleo::Condividi(nucleo::DocumentoMetriche({}, leggiUso(f))); },
      .Disinstalla = [e = a->erroreDisinstalla]() -> nucleo::ForseErrore {
        std::cout << "disinstalla" << std::endl;
        if (e) return nucleo::Errore(*e);
        return std::nullopt;
      },
      .Pagine = nucleo::ComponiPagine(nucleo::ParoleWindows()),
  });
  if (auto errore = server.Servi(std::move(mux))) {
    std::cerr << errore->Testo() << "\n";
    return 1;
  }
  return 0;
}
