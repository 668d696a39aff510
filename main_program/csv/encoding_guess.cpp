#include "main_program/csv/encoding_guess.h"

namespace csv {

namespace {

bool GbkTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }
bool Big5Trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

// GB2312's punctuation rows and its hanzi rows.
bool GbkCommon(unsigned char lead, unsigned char trail) {
  return ((lead >= 0xA1 && lead <= 0xA3) || (lead >= 0xB0 && lead <= 0xF7)) && trail >= 0xA1;
}
// Big5's symbol rows and its frequent hanzi (A440-C67E).
bool Big5Common(unsigned char lead, unsigned char trail) {
  return (lead >= 0xA1 && lead <= 0xC5) || (lead == 0xC6 && trail <= 0x7E);
}

bool WesternUndefined(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

}  // namespace

void EncodingGuess::Walk(DoubleByte* page, std::string_view bytes, bool (*isCommon)(unsigned char, unsigned char),
                         bool (*isTrail)(unsigned char), uint64_t* westernBad) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (page->lead != 0) {
      if (isTrail(b)) {
        ++(isCommon(page->lead, b) ? page->common : page->other);
        if (westernBad && WesternUndefined(b)) ++*westernBad;
        ++i;
      } else {
        ++page->bad;  // the byte is looked at again as a start
      }
      page->lead = 0;
      continue;
    }
    // ASCII eight bytes at a time.
    if (AsciiWordAt(bytes, i)) {
      i += 8;
      continue;
    }
    ++i;
    if (b < 0x80) continue;
    if (westernBad && WesternUndefined(b)) ++*westernBad;
    if (b >= 0x81 && b <= 0xFE) page->lead = b;
    else ++page->bad;
  }
}

void EncodingGuess::Feed(std::string_view bytes) {
  m_utf8.Feed(bytes);
  Walk(&m_gbk, bytes, &GbkCommon, &GbkTrail, &m_cWesternBad);
  Walk(&m_big5, bytes, &Big5Common, &Big5Trail, nullptr);
}

std::optional<UINT> EncodingGuess::CodePage() const {
  if (m_utf8.ReadAsUtf8()) return platform::CP_UTF8;
  if (platform::AnsiCodePage() != 936) return platform::CP_ACP;
  // A lead byte the end cuts is a bad place of its page.
  DoubleByte gbk = m_gbk, big5 = m_big5;
  gbk.bad += gbk.lead != 0 ? 1 : 0;
  big5.bad += big5.lead != 0 ? 1 : 0;
  if (gbk.LooksLikeText()) return platform::CP_ACP;
  if (big5.LooksLikeText()) return kBig5;
  if (m_cWesternBad == 0) return kWestern;
  return std::nullopt;
}

}  // namespace csv
