// The search index behind the entry list: collation of titles and canonically equivalent search text.
#include <gtest/gtest.h>

#include "Keyloft/core/EntryIndex.h"

using keyloft::EntryIndex;

namespace {

std::vector<kdbx::KDBXEntry> titled(const std::vector<std::string>& titles)
{
    std::vector<kdbx::KDBXEntry> entries;
    for (const auto& title : titles) {
        kdbx::KDBXEntry entry;
        entry.title = title;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> titlesOf(const std::vector<kdbx::KDBXEntry>& entries, const std::vector<std::size_t>& order)
{
    std::vector<std::string> out;
    for (std::size_t i : order)
        out.push_back(entries[i].title);
    return out;
}

TEST(EntryIndex, TitlesSortByTheLocaleIgnoringCaseAndKeepTheirOrderWhenEqual)
{
    const auto entries = titled({"Zebra", "\xC3\x84pfel", "apfel", "Bank", "Apfel",
                                 "\xC3\xA9"
                                 "cole",
                                 "Ecole"});
    const EntryIndex index(entries, "de");
    EXPECT_EQ(titlesOf(entries, index.select(entries, std::nullopt, "", kdbx::KDBXSortOrder::title)),
              (std::vector<std::string>{"apfel", "Apfel", "\xC3\x84pfel", "Bank", "Ecole",
                                        "\xC3\xA9"
                                        "cole",
                                        "Zebra"}));
}

TEST(EntryIndex, CanonicallyEquivalentSpellingsFindEachOther)
{
    // "Café" stored decomposed (e + U+0301) and "Crème" stored composed.
    const auto entries = titled({"Cafe\xCC\x81", "Cr\xC3\xA8me", "Cafe"});
    const EntryIndex index(entries, "en");
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    for (const Case& c : {Case{"caf\xC3\xA9", {"Cafe\xCC\x81"}}, Case{"CAFE\xCC\x81", {"Cafe\xCC\x81"}},
                          Case{"cre\xCC\x80me", {"Cr\xC3\xA8me"}}, Case{"cafe", {"Cafe"}}}) {
        EXPECT_EQ(titlesOf(entries, index.select(entries, std::nullopt, c.query, kdbx::KDBXSortOrder::created)),
                  c.found)
            << c.query;
    }
}

// Plain ASCII is folded without ICU: it must still meet text that ICU folds, either way round.
TEST(EntryIndex, AsciiAndUnicodeFoldingMeet)
{
    // The Kelvin sign folds to k and U+0130 to i; folding is one character to one, so ß stays ß.
    const auto entries = titled({"\xE2\x84\xAA"
                                 "elvin",
                                 "STRASSE",
                                 "Stra\xC3\x9F"
                                 "e",
                                 "Istanbul", "\xC4\xB0zmir"});
    const EntryIndex index(entries, "en");
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    for (const Case& c : {Case{"KELVIN",
                               {"\xE2\x84\xAA"
                                "elvin"}},
                          Case{"strasse", {"STRASSE"}},
                          Case{"STRA\xC3\x9F",
                               {"Stra\xC3\x9F"
                                "e"}},
                          Case{"izmir", {"\xC4\xB0zmir"}}, Case{"ISTANBUL", {"Istanbul"}}, Case{"a\tb", {}}}) {
        EXPECT_EQ(titlesOf(entries, index.select(entries, std::nullopt, c.query, kdbx::KDBXSortOrder::created)),
                  c.found)
            << c.query;
    }
}

} // namespace
