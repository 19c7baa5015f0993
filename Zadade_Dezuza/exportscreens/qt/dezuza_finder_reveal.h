// The desktop side of handing exports over: selecting files in the file
// manager (or saying why not in an application-modal alert), and the
// clipboard, browser and file types the post hand-off uses.
#pragma once

#include "exportscreens/dezuza_finder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza::DezuzaFinder {

// Selects the existing files in the file manager; when none exists, shows
// "Couldn't show it in the file manager" with `missingMessage` (else the
// built text of the first file). Nothing for an empty list without a text.
// When no file manager showed them, nor their folder opened, the same
// alert says so once the desktop has answered.
void reveal(const std::vector<std::filesystem::path>& urls, const std::optional<std::string>& missingMessage = {});
// reveal in the shape of the session model's neighbour (revealFiles).
std::function<void(const std::vector<std::filesystem::path>&, const std::optional<std::string>&)> revealNeighbour();
// An application-modal alert with one default button.
void alert(std::string_view title, const std::string& text);
// Whether the file name's extension names a movie ("video/*").
bool isMovie(const std::filesystem::path& file);
// The clipboard, the file manager, the default browser and alerts.
DezuzaPostHandoff::Desktop desktop();

}  // namespace dedava::dezuza::DezuzaFinder
