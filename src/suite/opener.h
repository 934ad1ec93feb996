#pragma once

#include <string>

#include "base/result.h"

namespace tallowby::suite {

// Hands a web, mail or telephone address to the default handler. Anything else fails
// with "url not allowed" and nothing is opened.
Result<void> open_url(const std::string& address);

}  // namespace tallowby::suite
