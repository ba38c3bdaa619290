#pragma once
// For a name the user misspelt: the nearest of the names that are valid there.
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The candidate closest to the word by edits (insert, delete, change, swap two neighbours),
// letter case ignored; "" when none is close enough to be what the user meant.
std::string NearestName(std::string_view word, const std::vector<std::string>& candidates);
// " (did you mean WLStart?)", or "" when no candidate is near.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace host
