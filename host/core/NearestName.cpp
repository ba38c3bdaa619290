#include "host/core/NearestName.h"

#include <algorithm>
#include <cctype>

namespace host {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Optimal string alignment distance: a swap of two neighbouring letters counts one edit.
size_t Distance(std::string_view a, std::string_view b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

}  // namespace

std::string NearestName(std::string_view word, const std::vector<std::string>& candidates) {
    if (word.empty()) return "";
    // A third of the word may be wrong, at least one letter: "Tmp" finds "Temp", "X" finds nothing.
    const size_t allowed = std::max<size_t>(1, word.size() / 3);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const auto& c : candidates) {
        const size_t d = Distance(word, c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    if (!best.empty() || word.size() < 3) return best;
    // A word the user cut short: the one name it begins.
    for (const auto& c : candidates)
        if (c.size() > word.size() && std::equal(word.begin(), word.end(), c.begin(), [](char a, char b) { return Lower(a) == Lower(b); })) {
            if (!best.empty()) return "";
            best = c;
        }
    return best;
}

std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates) {
    const std::string near = NearestName(word, candidates);
    return near.empty() ? "" : " (did you mean " + near + "?)";
}

}  // namespace host
