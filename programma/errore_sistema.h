// Il testo che il sistema dà per un valore di errno, come errore del programma: le cause che i
// passi falliti avvolgono ("prefisso: causa"). Solo fuori da Windows, che ha i suoi codici.
#pragma once

#include "nucleo/errore.h"

namespace programma {

// Il messaggio di strerror per `numero`, senza toccare lo stato condiviso (si chiama da più
// thread); "errore di sistema N" se il sistema non ne ha uno.
nucleo::Errore ErroreDiSistema(int numero);

}  // namespace programma
