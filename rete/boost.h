// Asio e Beast per il server e per chi gli parla: chi usa Boost lo include da qui. <utility>
// viene prima: awaitable.hpp di Boost 1.74 usa std::exchange senza includerlo, e l'ordine
// alfabetico delle inclusioni lo metterebbe dopo.
#pragma once

// clang-format off
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
