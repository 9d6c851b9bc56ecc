#pragma once
#include <map>
#include <string>
#include <string_view>

namespace lunvo {

// A URL query decoded as form data ("+" is a blank), once, for every field a
// handler reads. Malformed pairs (a bad escape, a ";", a blank or a control
// character) are skipped; of a key given twice the first value counts.
struct form {
  std::map<std::string, std::string, std::less<>> fields;

  // The field's value; "" when there is none.
  std::string get(std::string_view key) const;
};

form decodeForm(std::string_view query);

}  // namespace lunvo
