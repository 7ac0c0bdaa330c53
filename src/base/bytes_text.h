// Byte strings from outside (file names, paths, messages that quote them) as UTF-8 text: the
// check, a readable form and an exact hexadecimal form, for records that must hold any bytes.
#pragma once

#include <string>

namespace mrb {

// True when s is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF), the text a JSON document may hold as it is.
bool is_utf8(const std::string& s);

// s with every byte that does not begin a well-formed sequence replaced by U+FFFD: readable, and
// s itself when s is UTF-8.
std::string utf8_readable(const std::string& s);

// The bytes of s as lower-case hexadecimal, two digits a byte.
std::string to_hex(const std::string& s);

// The bytes hex spells (an even count of hexadecimal digits, either case) into *out; false,
// leaving *out unchanged, when hex is anything else.
bool from_hex(const std::string& hex, std::string* out);

}  // namespace mrb
