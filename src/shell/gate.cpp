/*
 * Checks the sender's address before decoding, so text from any other page is never parsed.
 */
#include "shell/gate.h"

#include "shell/policy.h"

namespace tallowby::shell {

Result<PageMessage> gate_message(std::string_view page_address, std::string_view message) {
  if (!is_page_address(page_address)) {
    return Failure{"calls are only accepted from the Tallowby page"};
  }
  return decode_message(message);
}

}  // namespace tallowby::shell
