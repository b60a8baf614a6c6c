/*
 * Errors carry their message already escaped into one printable line.
 */
#include "plughost/Error.h"

#include "files/FileNames.h"

namespace plughost {

Error::Error(const std::string &message) : std::runtime_error(printable(message)) {}

} // namespace plughost
