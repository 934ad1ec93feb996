#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tallowby::base {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A finite double as sign, significant digits d1 d2 ... dn and decimal exponent E,
// meaning d1.d2...dn x 10^E.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// std::to_chars in scientific form with no precision gives the shortest digit string
// that reads back as the same double; only its layout is changed below.
Decimal shortest_decimal(double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // 64 bytes always hold a double's shortest form; the check keeps a surprise harmless.
  if (error != std::errc{}) return Decimal{std::signbit(value), "0", 0};
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  Decimal decimal;
  std::size_t position = 0;
  if (text[position] == '-') {
    decimal.negative = true;
    ++position;
  }
  const std::size_t e_at = text.find('e', position);
  for (std::size_t i = position; i < e_at; ++i) {
    if (text[i] != '.') decimal.digits.push_back(text[i]);
  }
  std::string_view exponent_text = text.substr(e_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                  decimal.exponent);
  return decimal;
}

std::string plain_notation(const Decimal& decimal) {
  std::string out = decimal.negative ? "-" : "";
  const int digit_count = static_cast<int>(decimal.digits.size());
  if (decimal.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
    out += decimal.digits;
  } else if (decimal.exponent + 1 >= digit_count) {
    out += decimal.digits;
    out.append(static_cast<std::size_t>(decimal.exponent + 1 - digit_count), '0');
    out += ".0";
  } else {
    const auto whole = static_cast<std::size_t>(decimal.exponent + 1);
    out += decimal.digits.substr(0, whole);
    out += '.';
    out += decimal.digits.substr(whole);
  }
  return out;
}

std::string exponent_notation(const Decimal& decimal) {
  std::string out = decimal.negative ? "-" : "";
  out += decimal.digits.front();
  if (decimal.digits.size() > 1) {
    out += '.';
    out += decimal.digits.substr(1);
  }
  out += decimal.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(decimal.exponent));
  return out;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0x0f];
        } else {
          // Everything else, DEL and multi-byte UTF-8 included, passes through as is.
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  const Decimal decimal = shortest_decimal(value);
  // Zero and magnitudes in [1e-5, 1e16) read best as plain decimals. Deciding on the
  // shortest form's exponent equals comparing the value, since that form reads back
  // as the same double.
  const bool plain = value == 0.0 || (decimal.exponent >= -5 && decimal.exponent < 16);
  return plain ? plain_notation(decimal) : exponent_notation(decimal);
}

}  // namespace tallowby::base
