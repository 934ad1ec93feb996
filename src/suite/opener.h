#pragma once

#include <string>

#include "base/result.h"

namespace tallowby::suite {

// Hands a web, mail or telephone address to the default handler. Anything else, and an
// address holding a control character (U+0000-U+001F, U+007F-U+009F), a bidirectional
// control (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) or bytes that aren't UTF-8,
// fails with "url not allowed" and nothing is opened.
Result<void> open_url(const std::string& address);

}  // namespace tallowby::suite
