#pragma once

#include <string>

#include "base/result.h"

namespace tallowby::suite {

// Hands a web, mail or telephone address to the default handler. Anything else fails
// with "url not allowed" and nothing is opened, as does an address that reads
// differently from what it is: one over 2,048 bytes, bytes that aren't UTF-8, a control
// character (U+0000-U+001F, U+007F-U+009F), a format character (Unicode's category Cf:
// U+00AD, U+200B-U+200F, U+202A-U+202E, U+2060-U+2064, U+2066-U+206F, U+FEFF and
// others), U+2028 or U+2029, or a web address whose host is empty or has user
// information ("user:pass@") in front of it.
Result<void> open_url(const std::string& address);

}  // namespace tallowby::suite
