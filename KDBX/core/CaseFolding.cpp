#include "KDBX/core/CaseFolding.h"

#include <locale.h>
#include <wctype.h>

namespace kdbx {

namespace {

// A UTF-8 character-type locale: in the "C" locale a process starts with,
// towlower changes ASCII letters only, and "É" would sort apart from "é".
locale_t unicodeCaseLocale()
{
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

// The user's locale decides first (it may fold differently, as Turkish does);
// characters it leaves alone get the locale-independent Unicode mapping.
char32_t foldCase(char32_t cp)
{
    const auto wide = static_cast<wint_t>(cp);
    wint_t lower = towlower(wide);
    if (lower == wide) {
        if (locale_t unicode = unicodeCaseLocale()) lower = towlower_l(wide, unicode);
    }
    return static_cast<char32_t>(lower);
}

} // namespace

std::u32string CaseFolding::folded(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        if (i + len > text.size()) len = text.size() - i;
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(foldCase(cp));
        i += len;
    }
    return out;
}

} // namespace kdbx
