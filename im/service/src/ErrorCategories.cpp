/*
 * Calls each category accessor once, so that the statics behind them are constructed now; the
 * references returned are not needed.
 */
#include "ErrorCategories.h"

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

namespace imservice {

void makeErrorCategories() {
    (void)asio::system_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_ssl_category();
    (void)asio::ssl::error::get_stream_category();
}

}  // namespace imservice
