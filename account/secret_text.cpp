#include "account/secret_text.h"

#include <string.h>

// explicit_bzero is kept although the buffer is about to be reused or freed.
void WipeText(std::u16string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

void WipeText(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}
