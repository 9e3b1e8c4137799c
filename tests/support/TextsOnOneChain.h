// Pairs of short texts that fall into one bucket of a hash table, for the tests of what compares
// text keys: the hash tables and maps, and the line table of the text reader.
#pragma once

#include <string>
#include <vector>

namespace KstTest {

// Two texts of 1 to 9 characters that differ in one character only and still fall into one
// bucket of a table of 31 buckets (HashKey: h * 33 + unit, in 32 bits), so that only the
// comparison of the texts keeps them apart.
template <class TChar>
struct CTextsOnOneChain {
    std::basic_string<TChar> first;
    std::basic_string<TChar> second;
    std::string name;
};

template <class TChar>
unsigned TextHash(const std::basic_string<TChar>& text) {
    unsigned hash = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = static_cast<unsigned>(text[i]) & (sizeof(TChar) > 1 ? 0xFFFFu : 0xFFu);
        hash = i == 0 ? unit : hash * 33 + unit;
    }
    return hash;
}

// Every length from 1 to 9 and every position in it. The character changes in its low byte
// and, for two-byte characters, in its high byte too: the smallest change of that byte that
// keeps the bucket.
template <class TChar>
std::vector<CTextsOnOneChain<TChar>> TextsOnOneChain() {
    std::vector<unsigned> steps = {1};
    if (sizeof(TChar) > 1)
        steps.push_back(0x100);
    std::vector<CTextsOnOneChain<TChar>> rows;
    for (int length = 1; length <= 9; ++length) {
        std::basic_string<TChar> first;
        for (int i = 0; i < length; ++i)
            first += static_cast<TChar>('A' + i);
        for (int position = 0; position < length; ++position) {
            for (unsigned step : steps) {
                std::basic_string<TChar> second = first;
                for (unsigned change = step; change < 0xBF * step; change += step) {
                    second[position] = static_cast<TChar>(first[position] + change);
                    if (TextHash(second) % 31 == TextHash(first) % 31)
                        break;
                }
                rows.push_back({first, second,
                                "length " + std::to_string(length) + ", position " +
                                    std::to_string(position) + ", step " + std::to_string(step)});
            }
        }
    }
    return rows;
}

}  // namespace KstTest
