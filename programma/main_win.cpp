// L'ingresso dell'eseguibile Windows: sottosistema GUI, nessuna console, nessun argomento.
#include <windows.h>

#include "programma/avvio.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  programma::AvviaDelProcesso({TICCHETTO_URL_ENDPOINT, {}});
  // Si esce senza distruggere nulla: gli altri compiti (server, ciclo, menu) girano ancora e
  // non devono vedere sparire gli oggetti statici sotto di loro.
  ExitProcess(0);
}
