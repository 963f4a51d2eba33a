// Asio's and Beast's compiled parts, once for the whole build: every other source sees
// only their declarations (the SEPARATE_COMPILATION definitions of hub_asio_beast).

#include "hub/asio.h"

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
