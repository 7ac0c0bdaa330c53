// Byte strings from outside in the JSON records (run.json, the checkpoint's header, chains.json,
// sbc.json), read back to the same bytes.
//
// JSON text is UTF-8, a Linux file name any bytes but NUL. A string that is UTF-8 is written
// under its key as it is. One that is not is written under its key in its readable form
// (utf8_readable: U+FFFD for each stray byte), for people and for tools that read only the key,
// and exactly, as the hexadecimal of its bytes, under key + "_hex". Readers take key + "_hex"
// when it is there (docs/run-record.md, "Names are bytes").
#pragma once

#include <string>
#include <vector>

#include "base/bytes_text.h"
#include "base/error.h"

namespace mrb {

// obj[key] = s as above, with obj[key + "_hex"] when s is not UTF-8. Json is an nlohmann type.
template <class Json>
void put_bytes(Json& obj, const std::string& key, const std::string& s) {
  if (is_utf8(s)) {
    obj[key] = s;
    return;
  }
  obj[key] = utf8_readable(s);
  obj[key + "_hex"] = to_hex(s);
}

// When obj holds key + "_hex", its bytes into *out, and true; false, *out unchanged, when it does
// not (the reader keeps what it read under key). A "_hex" that is not hexadecimal throws
// Error("mrbridge:record:parse", "<where>: ...").
template <class Json>
bool take_hex(const Json& obj, const std::string& key, std::string* out, const std::string& where) {
  const auto h = obj.find(key + "_hex");
  if (h == obj.end()) return false;
  if (!h->is_string() || !from_hex(h->template get<std::string>(), out))
    fail("mrbridge:record:parse", where + ": \"" + key + "_hex\" is not a string of hexadecimal byte pairs");
  return true;
}

// A list of strings (command-line arguments): obj[key] their readable forms, and when one is not
// UTF-8, obj[key + "_hex"] every one's bytes as hexadecimal, in the same order.
template <class Json>
void put_bytes_list(Json& obj, const std::string& key, const std::vector<std::string>& list) {
  Json text = Json::array(), hex = Json::array();
  bool all_utf8 = true;
  for (const std::string& s : list) {
    text.push_back(utf8_readable(s));
    hex.push_back(to_hex(s));
    all_utf8 = all_utf8 && is_utf8(s);
  }
  obj[key] = text;
  if (!all_utf8) obj[key + "_hex"] = hex;
}

// When obj holds key + "_hex", its entries' bytes replace *list (read from obj[key] before, and
// as long); false when it does not. Anything else throws Error("mrbridge:record:parse", ...).
template <class Json>
bool take_hex_list(const Json& obj, const std::string& key, std::vector<std::string>* list, const std::string& where) {
  const auto h = obj.find(key + "_hex");
  if (h == obj.end()) return false;
  auto refuse = [&] {
    fail("mrbridge:record:parse", where + ": \"" + key + "_hex\" is not a list of hexadecimal byte strings as long as \"" +
                                      key + "\"");
  };
  if (!h->is_array() || h->size() != list->size()) refuse();
  for (std::size_t k = 0; k < list->size(); ++k) {
    const auto& e = (*h)[k];
    if (!e.is_string() || !from_hex(e.template get<std::string>(), &(*list)[k])) refuse();
  }
  return true;
}

}  // namespace mrb
